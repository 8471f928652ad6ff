/*
 * Serves a small in-memory messaging service whose state is one map from account id to stored
 * messages, guarded by one mutex. Install binds the routes and puts the authorization check in
 * front of them, so the handlers behind it deal only with the message itself. A send appends one
 * message per recipient, and later listings, reads and deletes of that recipient's inbox work on
 * the same entries. Put and InboxOf reach the same map directly, without a request.
 */
#include "InboxBackend.h"

#include <nlohmann/json.hpp>

namespace JixTest::Inbox
{
namespace
{
const char* const AccountPattern = "/api/messaging/{id}";

FFakeResponse Unauthorized()
{
	return ErrorResponse(401, "errors.com.teskworks.common.authentication.authentication_failed",
	                     "No authorization was sent");
}
} // namespace

std::string InboxPath(const std::string& AccountId)
{
	return "/api/messaging/" + AccountId + "/inbox";
}

std::string MessagePath(const std::string& AccountId, const std::string& MessageId)
{
	return InboxPath(AccountId) + "/" + MessageId;
}

std::string OutboxPath(const std::string& AccountId)
{
	return "/api/messaging/" + AccountId + "/outbox";
}

FFakeResponse ErrorResponse(int Status, const std::string& Code, const std::string& Message)
{
	nlohmann::ordered_json Json;
	Json["errorCode"] = Code;
	Json["errorMessage"] = Message;
	// Derived from the HTTP status, so a 404 carries 1404 and a 401 carries 1401.
	Json["numericErrorCode"] = 1000 + Status;
	return FFakeResponse::Json(Status, Json.dump());
}

std::string FStoredMessage::HeaderJson() const
{
	nlohmann::ordered_json Json;
	Json["fromTeskId"] = FromId;
	Json["fromName"] = FromName;
	Json["messageId"] = MessageId;
	Json["messageType"] = Type;
	Json["timestamp"] = TimeStamp;
	return Json.dump();
}

std::string FStoredMessage::MessageJson() const
{
	nlohmann::ordered_json Json;
	Json["messageId"] = MessageId;
	Json["body"] = Body;
	return Json.dump();
}

void FInboxServer::Install()
{
	const std::string Account = AccountPattern;
	// Every route asks for an authorization first.
	const auto Route =
	    [this](const char* Verb, const std::string& Path, FFakeResponse (FInboxServer::*Answer)(const FFakeRequest&))
	{
		// The handler keeps this object's address, so the server must outlive the backend's use of
		// the routes. Only the presence of the header is checked, not its value.
		Backend.SetHandler(Verb, Path,
		                   [this, Answer](const FFakeRequest& Request)
		                   { return Request.HasHeader("Authorization") ? (this->*Answer)(Request) : Unauthorized(); });
	};
	Route("GET", Account + "/inbox", &FInboxServer::List);
	Route("GET", Account + "/inbox/{messageId}", &FInboxServer::Read);
	Route("POST", Account + "/outbox", &FInboxServer::Send);
	Route("DELETE", Account + "/inbox/{messageId}", &FInboxServer::Delete);
}

void FInboxServer::Put(const std::string& AccountId, const FStoredMessage& Message)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	Inboxes[AccountId].push_back(Message);
}

std::vector<FStoredMessage> FInboxServer::InboxOf(const std::string& AccountId) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	const auto Found = Inboxes.find(AccountId);
	// Returns a copy made under the lock, so the caller can walk it while other requests change
	// the inbox. An unknown account gives an empty list and no map entry.
	return Found == Inboxes.end() ? std::vector<FStoredMessage>() : Found->second;
}

FFakeResponse FInboxServer::List(const FFakeRequest& Request)
{
	std::string Body = "[";
	// InboxOf takes the mutex itself, and std::mutex is not recursive, so this method must not
	// hold it here.
	for (const FStoredMessage& Message : InboxOf(Request.GetPathParam("id")))
	{
		// The body starts as "[" with size 1, so the first header gets no comma and later ones do:
		// "[{..}", then "[{..},{..}". An empty inbox answers "[]".
		Body += (Body.size() > 1 ? "," : "") + Message.HeaderJson();
	}
	return FFakeResponse::Json(200, Body + "]");
}

FFakeResponse FInboxServer::Read(const FFakeRequest& Request)
{
	return AnswerMessage(Request, false);
}

FFakeResponse FInboxServer::Delete(const FFakeRequest& Request)
{
	return AnswerMessage(Request, true);
}

FFakeResponse FInboxServer::AnswerMessage(const FFakeRequest& Request, bool bErase)
{
	// Held from the search to the erase, so of two deletes of one message the first answers 204
	// and the second 404.
	std::lock_guard<std::mutex> Lock(Mutex);
	std::vector<FStoredMessage>& Inbox = Inboxes[Request.GetPathParam("id")];
	const std::string MessageId = Request.GetPathParam("messageId");
	auto Found = Inbox.begin();
	while (Found != Inbox.end() && Found->MessageId != MessageId)
	{
		++Found;
	}
	if (Found == Inbox.end())
	{
		return ErrorResponse(404, "errors.com.teskworks.messaging.message_not_found", "No such message");
	}
	if (!bErase)
	{
		return FFakeResponse::Json(200, Found->MessageJson());
	}
	Inbox.erase(Found);
	return FFakeResponse::Json(204, "");
}

FFakeResponse FInboxServer::Send(const FFakeRequest& Request)
{
	// With exceptions switched off, unreadable text yields a discarded value, which is no object
	// and so ends in the 400 below.
	const nlohmann::json Json = nlohmann::json::parse(Request.Body, nullptr, false);
	if (!Json.is_object() || !Json.contains("toAccountIds") || !Json["toAccountIds"].is_array())
	{
		return ErrorResponse(400, "errors.com.teskworks.common.json_mapping_error", "Unreadable send");
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	for (const nlohmann::json& Recipient : Json["toAccountIds"])
	{
		FStoredMessage Message;
		// The id is drawn per recipient: a first send to two accounts stores msg-1 and msg-2.
		// NextId changes only under the mutex.
		Message.MessageId = "msg-" + std::to_string(NextId++);
		Message.FromId = Request.GetPathParam("id");
		Message.FromName = Json.value("fromName", "");
		Message.Type = Json.value("type", "");
		// A constant time keeps listings the same from run to run.
		Message.TimeStamp = "2030-01-01T00:00:00.000Z";
		Message.Body = Json.value("body", "");
		Inboxes[Recipient.is_string() ? Recipient.get<std::string>() : std::string()].push_back(Message);
	}
	return FFakeResponse::Json(204, "");
}
} // namespace JixTest::Inbox
