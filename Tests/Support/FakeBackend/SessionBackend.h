// The matchmaking service's session routes on the test fake backend: a small session store that creates, updates,
// keeps alive, starts, stops, invites to and deletes sessions, registers players, finds sessions and lets players
// join, answering with the session document.
//
// Contract: the routes run on the backend's worker threads; every public method is thread-safe. An unknown session
// id is answered 404 with a matchmaking error code.
#pragma once

#include "FakeBackend.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace JixTest::Sessions
{
inline constexpr const char* SessionPath = "/api/matchmaking/session";

class FSessionRoutes
{
public:
	// Sets the routes on the backend; the object must outlive the backend's serving.
	explicit FSessionRoutes(FFakeBackend& InBackend);

	// The id the next created session gets: "sess-1", "sess-2", ... unless set.
	void SetNextId(const std::string& Id);
	// The address text the store gives a created session whose document names none.
	void SetDefaultAddress(const std::string& Address);
	// The stored document of a session, or empty when there is none.
	std::string GetDocument(const std::string& Id) const;
	// The players the store holds as registered, public first.
	std::vector<std::string> GetPlayers(const std::string& Id) const;
	bool HasSession(const std::string& Id) const;
	// Stamps the session's document with the backend's last-update time text.
	void SetLastUpdated(const std::string& Id, const std::string& LastUpdated);

private:
	struct FStored
	{
		std::string Document;
		std::vector<std::string> PublicPlayers;
		std::vector<std::string> PrivatePlayers;
	};

	FFakeResponse Create(const FFakeRequest& Request);
	FFakeResponse Update(const FFakeRequest& Request);
	FFakeResponse Delete(const FFakeRequest& Request);
	FFakeResponse Touch(const FFakeRequest& Request);
	FFakeResponse RegisterPlayers(const FFakeRequest& Request);
	FFakeResponse UnregisterPlayers(const FFakeRequest& Request);
	// Every stored session, in id order (the store filters nothing).
	FFakeResponse Search(const FFakeRequest& Request);
	// The sessions that hold the player, public or private.
	FFakeResponse FindPlayer(const FFakeRequest& Request);
	FFakeResponse Get(const FFakeRequest& Request);
	// Adds the "accountId" query value to the session's public players.
	FFakeResponse Join(const FFakeRequest& Request);
	// The stored document with its player lists and open counts, as the store answers.
	std::string Answer(const FStored& Stored) const;

	FFakeBackend& Backend;
	mutable std::mutex Mutex;
	std::map<std::string, FStored> Stored;
	std::string NextId;
	std::string DefaultAddress = "2130706433";
	int Counter = 0;
};

// A matchmaking error answer: {"errorCode", "errorMessage", "numericErrorCode"}.
FFakeResponse ErrorResponse(int Status, const std::string& ErrorCode);
} // namespace JixTest::Sessions
