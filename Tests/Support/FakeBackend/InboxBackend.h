// Inbox endpoints on the test fake backend: an inbox per account kept by the server, so that what one test sends
// can be listed, read and deleted again, and the bodies and paths of the default URL templates.
//
// Contract: handlers run on the fake backend's worker threads; every public method is thread-safe. Ids are
// compared and stored as the server sees them in paths (decoded). A request without an "Authorization" header is
// answered 401, an unknown message 404, a send whose body is no JSON object 400; each with the backend's error body.
#pragma once

#include "FakeBackend.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace JixTest::Inbox
{
// "/api/messaging/<AccountId>/inbox", its message "/.../inbox/<MessageId>" and "/api/messaging/<AccountId>/outbox".
std::string InboxPath(const std::string& AccountId);
std::string MessagePath(const std::string& AccountId, const std::string& MessageId);
std::string OutboxPath(const std::string& AccountId);

// The backend's error body {"errorCode", "errorMessage", "numericErrorCode"}.
FFakeResponse ErrorResponse(int Status, const std::string& Code, const std::string& Message);

struct FStoredMessage
{
	std::string MessageId;
	std::string FromId;
	std::string FromName;
	std::string Type;
	std::string TimeStamp;
	// The payload as the sender wrote it (Base64).
	std::string Body;

	// {"fromTeskId", "fromName", "messageId", "messageType", "timestamp"}, as a listing holds it.
	std::string HeaderJson() const;
	// {"messageId", "body"}, as a read answers.
	std::string MessageJson() const;
};

class FInboxServer
{
public:
	explicit FInboxServer(FFakeBackend& InBackend) : Backend(InBackend) {}

	// Sets the four routes; a test may override one path with an exact route afterwards.
	void Install();
	void Put(const std::string& AccountId, const FStoredMessage& Message);
	std::vector<FStoredMessage> InboxOf(const std::string& AccountId) const;

private:
	FFakeResponse List(const FFakeRequest& Request);
	FFakeResponse Read(const FFakeRequest& Request);
	FFakeResponse Send(const FFakeRequest& Request);
	FFakeResponse Delete(const FFakeRequest& Request);
	// Answers with the message of the request's path, erasing it for a delete; 404 when there is none.
	FFakeResponse AnswerMessage(const FFakeRequest& Request, bool bErase);

	FFakeBackend& Backend;
	mutable std::mutex Mutex;
	std::map<std::string, std::vector<FStoredMessage>> Inboxes;
	int NextId = 1;
};
} // namespace JixTest::Inbox
