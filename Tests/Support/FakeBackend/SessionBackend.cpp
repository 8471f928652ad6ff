/*
 * Holds sessions in one in-memory map, where an entry is a JSON text plus two player lists, and
 * binds a handler per route to it in the constructor. A handler takes the single mutex, finds the
 * entry by the path id where the route has one, changes or reads it and replies. Replies that
 * carry a session go through Answer, which writes the current lists and open counts over the
 * stored text, so registering or removing players never rewrites the document itself. The setters
 * and getters for tests lock the same mutex, so they see whole changes only.
 */
#include "SessionBackend.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace JixTest::Sessions
{
namespace
{
// With exceptions turned off, malformed text parses to a discarded value, which is not an object.
// Bad JSON, arrays and plain values therefore all become {}, and callers can index by key without
// a type error.
nlohmann::ordered_json ParseObject(const std::string& Body)
{
	nlohmann::ordered_json Json = nlohmann::ordered_json::parse(Body, nullptr, false);
	return Json.is_object() ? Json : nlohmann::ordered_json::object();
}

// Builds a route pattern; "{id}" is the part the handlers read back with GetPathParam("id").
// IdPath("/join") gives "/api/matchmaking/session/{id}/join".
std::string IdPath(const char* Suffix)
{
	return std::string(SessionPath) + "/{id}" + Suffix;
}

FFakeResponse NoContent()
{
	FFakeResponse Response;
	Response.Status = 204;
	// A 204 answer has no body, so it names no content type either.
	Response.ContentType.clear();
	return Response;
}
} // namespace

FFakeResponse ErrorResponse(int Status, const std::string& ErrorCode)
{
	nlohmann::ordered_json Json;
	Json["errorCode"] = ErrorCode;
	Json["errorMessage"] = "Refused: " + ErrorCode;
	// The number follows the status: 404 gives 12404 and 400 gives 12400.
	Json["numericErrorCode"] = 12000 + Status;
	return FFakeResponse::Json(Status, Json.dump());
}

namespace
{
FFakeResponse UnknownSession()
{
	return ErrorResponse(404, "errors.com.teskworks.modules.matchmaking.unknown_session");
}
} // namespace

FSessionRoutes::FSessionRoutes(FFakeBackend& InBackend) : Backend(InBackend)
{
	Backend.SetHandler("POST", SessionPath, [this](const FFakeRequest& Request) { return Create(Request); });
	Backend.SetHandler("PUT", IdPath(""), [this](const FFakeRequest& Request) { return Update(Request); });
	Backend.SetHandler("DELETE", IdPath(""), [this](const FFakeRequest& Request) { return Delete(Request); });
	// These four routes share Touch because they change nothing in the store; they differ only in
	// path.
	for (const char* Suffix : {"/heartbeat", "/start", "/stop", "/invite"})
	{
		Backend.SetHandler("POST", IdPath(Suffix), [this](const FFakeRequest& Request) { return Touch(Request); });
	}
	Backend.SetHandler("POST", IdPath("/players"),
	                   [this](const FFakeRequest& Request) { return RegisterPlayers(Request); });
	Backend.SetHandler("DELETE", IdPath("/players"),
	                   [this](const FFakeRequest& Request) { return UnregisterPlayers(Request); });
	Backend.SetHandler("POST", std::string(SessionPath) + "/matchMakingRequest",
	                   [this](const FFakeRequest& Request) { return Search(Request); });
	Backend.SetHandler("GET", std::string(SessionPath) + "/findPlayer/{id}",
	                   [this](const FFakeRequest& Request) { return FindPlayer(Request); });
	Backend.SetHandler("GET", IdPath(""), [this](const FFakeRequest& Request) { return Get(Request); });
	Backend.SetHandler("POST", IdPath("/join"), [this](const FFakeRequest& Request) { return Join(Request); });
}

// The id serves one creation: Create clears it, and later sessions go back to counted ids. Setting
// an empty id is the same as setting none.
void FSessionRoutes::SetNextId(const std::string& Id)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	NextId = Id;
}

void FSessionRoutes::SetDefaultAddress(const std::string& Address)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	DefaultAddress = Address;
}

// Gives the text as stored, not as answered: the open counts and the registered players that
// Answer adds are absent. The result is a copy, so it stays valid after the lock is released.
std::string FSessionRoutes::GetDocument(const std::string& Id) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Id);
	return Found == Stored.end() ? std::string() : Found->second.Document;
}

// An unknown session and a session without players both give an empty list; HasSession tells them
// apart.
std::vector<std::string> FSessionRoutes::GetPlayers(const std::string& Id) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Id);
	if (Found == Stored.end())
	{
		return {};
	}
	std::vector<std::string> Players = Found->second.PublicPlayers;
	Players.insert(Players.end(), Found->second.PrivatePlayers.begin(), Found->second.PrivatePlayers.end());
	return Players;
}

bool FSessionRoutes::HasSession(const std::string& Id) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Stored.count(Id) > 0;
}

// An unknown id is ignored. The stamp lives in the document, so the next Update drops it unless
// the request body carries its own "lastUpdated".
void FSessionRoutes::SetLastUpdated(const std::string& Id, const std::string& LastUpdated)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Id);
	if (Found != Stored.end())
	{
		nlohmann::ordered_json Json = ParseObject(Found->second.Document);
		Json["lastUpdated"] = LastUpdated;
		Found->second.Document = Json.dump();
	}
}

// Call with Mutex held. It takes no lock itself, because its callers already hold the mutex and
// std::mutex can't be locked twice by one thread.
std::string FSessionRoutes::Answer(const FStored& Entry) const
{
	nlohmann::ordered_json Json = ParseObject(Entry.Document);
	// A document without a limit counts as having a limit of 0, so its open count is 0 as well.
	const int MaxPublic = Json.value("maxPublicPlayers", 0);
	const int MaxPrivate = Json.value("maxPrivatePlayers", 0);
	Json["publicPlayers"] = Entry.PublicPlayers;
	Json["privatePlayers"] = Entry.PrivatePlayers;
	// Registration doesn't check the limit, so a list can be longer than it: limit 4 with 5
	// players gives -1, raised to 0. The cast to int keeps the subtraction signed; in size_t it
	// would wrap to a huge number.
	Json["openPublicPlayers"] = std::max(0, MaxPublic - int(Entry.PublicPlayers.size()));
	Json["openPrivatePlayers"] = std::max(0, MaxPrivate - int(Entry.PrivatePlayers.size()));
	return Json.dump();
}

// A body that is no JSON object still creates a session, whose document then holds just the id and
// the address.
FFakeResponse FSessionRoutes::Create(const FFakeRequest& Request)
{
	nlohmann::ordered_json Json = ParseObject(Request.Body);
	std::lock_guard<std::mutex> Lock(Mutex);
	// The counter moves only when it supplies the id. Creating one session, then one with a set id
	// "abc", then another gives "sess-1", "abc", "sess-2".
	const std::string Id = NextId.empty() ? "sess-" + std::to_string(++Counter) : NextId;
	NextId.clear();
	Json["id"] = Id;
	if (!Json.contains("serverAddress"))
	{
		Json["serverAddress"] = DefaultAddress;
	}
	// Makes a new entry, or reuses the one already under this id; then the document is replaced
	// but its player lists stay. Player lists sent in the body remain in the stored text, while
	// the answer shows the entry's own lists.
	FStored& Entry = Stored[Id];
	Entry.Document = Json.dump();
	return FFakeResponse::Json(200, Answer(Entry));
}

// Replaces the document instead of merging into it, so a key the body omits is lost. The
// exceptions are the id, which is forced to the path's value, and the server address, which is
// carried over when the body has none. Registered players are kept apart from the document and
// survive.
FFakeResponse FSessionRoutes::Update(const FFakeRequest& Request)
{
	const std::string Id = Request.GetPathParam("id");
	nlohmann::ordered_json Json = ParseObject(Request.Body);
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Id);
	if (Found == Stored.end())
	{
		return UnknownSession();
	}
	nlohmann::ordered_json Previous = ParseObject(Found->second.Document);
	Json["id"] = Id;
	if (!Json.contains("serverAddress") && Previous.contains("serverAddress"))
	{
		Json["serverAddress"] = Previous["serverAddress"];
	}
	Found->second.Document = Json.dump();
	return FFakeResponse::Json(200, Answer(Found->second));
}

FFakeResponse FSessionRoutes::Delete(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// erase returns the number of entries removed, so 0 means the id was unknown. The player lists
	// go with the entry.
	if (Stored.erase(Request.GetPathParam("id")) == 0)
	{
		return UnknownSession();
	}
	return NoContent();
}

FFakeResponse FSessionRoutes::Touch(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	if (Stored.count(Request.GetPathParam("id")) == 0)
	{
		return UnknownSession();
	}
	return NoContent();
}

// Appends to the lists without looking for duplicates or limits, so a player sent twice is held
// twice and takes two open places. A key that is missing or not an array is skipped, as is an
// element that is not a string.
FFakeResponse FSessionRoutes::RegisterPlayers(const FFakeRequest& Request)
{
	nlohmann::ordered_json Json = ParseObject(Request.Body);
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Request.GetPathParam("id"));
	if (Found == Stored.end())
	{
		return UnknownSession();
	}
	for (const char* Key : {"publicPlayers", "privatePlayers"})
	{
		std::vector<std::string>& List =
		    std::string(Key) == "publicPlayers" ? Found->second.PublicPlayers : Found->second.PrivatePlayers;
		if (Json.contains(Key) && Json[Key].is_array())
		{
			for (const auto& Player : Json[Key])
			{
				if (Player.is_string())
				{
					List.push_back(Player.get<std::string>());
				}
			}
		}
	}
	return FFakeResponse::Json(200, Answer(Found->second));
}

FFakeResponse FSessionRoutes::UnregisterPlayers(const FFakeRequest& Request)
{
	// The body here is a bare array of player ids, such as ["a","b"], which ParseObject would turn
	// into {}. Any other body removes nobody and is still answered 200 with the session.
	nlohmann::ordered_json Json = nlohmann::ordered_json::parse(Request.Body, nullptr, false);
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Request.GetPathParam("id"));
	if (Found == Stored.end())
	{
		return UnknownSession();
	}
	if (Json.is_array())
	{
		for (const auto& Player : Json)
		{
			// The request doesn't say which list a player is in, so both are searched.
			for (std::vector<std::string>* List : {&Found->second.PublicPlayers, &Found->second.PrivatePlayers})
			{
				if (Player.is_string())
				{
					// std::remove moves the kept names to the front and erase cuts off the rest.
					// Every copy goes, so one request undoes repeated registrations.
					List->erase(std::remove(List->begin(), List->end(), Player.get<std::string>()), List->end());
				}
			}
		}
	}
	return FFakeResponse::Json(200, Answer(Found->second));
}
FFakeResponse FSessionRoutes::Search(const FFakeRequest& Request)
{
	(void)Request;
	std::lock_guard<std::mutex> Lock(Mutex);
	nlohmann::ordered_json Found = nlohmann::ordered_json::array();
	for (const auto& [Id, Entry] : Stored)
	{
		// Answer returns text, so it is parsed back to be nested as an object; pushed as it is, it
		// would appear as a quoted string. An empty store answers [].
		Found.push_back(nlohmann::ordered_json::parse(Answer(Entry)));
	}
	return FFakeResponse::Json(200, Found.dump());
}

// Finding nobody is no error: the answer is 200 with [].
FFakeResponse FSessionRoutes::FindPlayer(const FFakeRequest& Request)
{
	const std::string Player = Request.GetPathParam("id");
	std::lock_guard<std::mutex> Lock(Mutex);
	nlohmann::ordered_json Found = nlohmann::ordered_json::array();
	for (const auto& [Id, Entry] : Stored)
	{
		for (const std::vector<std::string>* List : {&Entry.PublicPlayers, &Entry.PrivatePlayers})
		{
			if (std::find(List->begin(), List->end(), Player) != List->end())
			{
				Found.push_back(nlohmann::ordered_json::parse(Answer(Entry)));
				// Leaves the loop over the two lists, so a session that holds the player in both
				// is reported once.
				break;
			}
		}
	}
	return FFakeResponse::Json(200, Found.dump());
}

FFakeResponse FSessionRoutes::Get(const FFakeRequest& Request)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Request.GetPathParam("id"));
	if (Found == Stored.end())
	{
		return UnknownSession();
	}
	return FFakeResponse::Json(200, Answer(Found->second));
}

FFakeResponse FSessionRoutes::Join(const FFakeRequest& Request)
{
	const std::vector<std::string> Accounts = Request.GetQueryValues("accountId");
	std::lock_guard<std::mutex> Lock(Mutex);
	auto Found = Stored.find(Request.GetPathParam("id"));
	if (Found == Stored.end())
	{
		return UnknownSession();
	}
	// Checked after the session, so an unknown session gives 404 even when the account is missing
	// too. Only the first "accountId" value counts; further ones are ignored.
	if (Accounts.empty() || Accounts[0].empty())
	{
		return ErrorResponse(400, "errors.com.teskworks.modules.matchmaking.invalid_account");
	}
	// Joining neither checks for free places nor for a player already present, so joining twice
	// adds the name twice.
	Found->second.PublicPlayers.push_back(Accounts[0]);
	return NoContent();
}
} // namespace JixTest::Sessions
