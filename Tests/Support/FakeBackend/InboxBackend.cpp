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
	Backend.SetHandler("GET", Account + "/inbox", [this](const FFakeRequest& Request) { return List(Request); });
	Backend.SetHandler("GET", Account + "/inbox/{messageId}",
	                   [this](const FFakeRequest& Request) { return Read(Request); });
	Backend.SetHandler("POST", Account + "/outbox", [this](const FFakeRequest& Request) { return Send(Request); });
	Backend.SetHandler("DELETE", Account + "/inbox/{messageId}",
	                   [this](const FFakeRequest& Request) { return Delete(Request); });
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
	return Found == Inboxes.end() ? std::vector<FStoredMessage>() : Found->second;
}

FFakeResponse FInboxServer::List(const FFakeRequest& Request)
{
	if (!Request.HasHeader("Authorization"))
	{
		return Unauthorized();
	}
	std::string Body = "[";
	for (const FStoredMessage& Message : InboxOf(Request.GetPathParam("id")))
	{
		Body += (Body.size() > 1 ? "," : "") + Message.HeaderJson();
	}
	return FFakeResponse::Json(200, Body + "]");
}

std::vector<FStoredMessage>::iterator FInboxServer::Find(const FFakeRequest& Request, bool& bOutFound)
{
	std::vector<FStoredMessage>& Inbox = Inboxes[Request.GetPathParam("id")];
	const std::string MessageId = Request.GetPathParam("messageId");
	auto Found = Inbox.begin();
	while (Found != Inbox.end() && Found->MessageId != MessageId)
	{
		++Found;
	}
	bOutFound = Found != Inbox.end();
	return Found;
}

FFakeResponse FInboxServer::Read(const FFakeRequest& Request)
{
	if (!Request.HasHeader("Authorization"))
	{
		return Unauthorized();
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	bool bFound = false;
	const auto Found = Find(Request, bFound);
	if (!bFound)
	{
		return ErrorResponse(404, "errors.com.teskworks.messaging.message_not_found", "No such message");
	}
	return FFakeResponse::Json(200, Found->MessageJson());
}

FFakeResponse FInboxServer::Send(const FFakeRequest& Request)
{
	if (!Request.HasHeader("Authorization"))
	{
		return Unauthorized();
	}
	const nlohmann::json Json = nlohmann::json::parse(Request.Body, nullptr, false);
	if (!Json.is_object() || !Json.contains("toAccountIds") || !Json["toAccountIds"].is_array())
	{
		return ErrorResponse(400, "errors.com.teskworks.common.json_mapping_error", "Unreadable send");
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	for (const nlohmann::json& Recipient : Json["toAccountIds"])
	{
		FStoredMessage Message;
		Message.MessageId = "msg-" + std::to_string(NextId++);
		Message.FromId = Request.GetPathParam("id");
		Message.FromName = Json.value("fromName", "");
		Message.Type = Json.value("type", "");
		Message.TimeStamp = "2030-01-01T00:00:00.000Z";
		Message.Body = Json.value("body", "");
		Inboxes[Recipient.is_string() ? Recipient.get<std::string>() : std::string()].push_back(Message);
	}
	return FFakeResponse::Json(204, "");
}

FFakeResponse FInboxServer::Delete(const FFakeRequest& Request)
{
	if (!Request.HasHeader("Authorization"))
	{
		return Unauthorized();
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	bool bFound = false;
	const auto Found = Find(Request, bFound);
	if (!bFound)
	{
		return ErrorResponse(404, "errors.com.teskworks.messaging.message_not_found", "No such message");
	}
	Inboxes[Request.GetPathParam("id")].erase(Found);
	return FFakeResponse::Json(204, "");
}
} // namespace JixTest::Inbox
