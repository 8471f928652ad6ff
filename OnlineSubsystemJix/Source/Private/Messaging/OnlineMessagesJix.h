// The inbox of messages over the backend's REST messaging service: listing, reading, sending and deleting, with
// the last listing and the messages read cached per user.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Only local user 0 is served, with one inbox request of any kind in flight at a time.
// - A start that fails fires its completion with false before it returns (reads and deletes then pass an empty
//   message id); otherwise the completion fires once, later, from the request's completion.
// - Ids go into their URL segment percent-encoded; an id that would be an empty, "." or ".." segment is refused.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineMessageInterface.h"

// A listed message header and its JSON keys.
class FOnlineMessageHeaderJix : public FOnlineMessageHeader, public FOnlineJsonSerializable
{
public:
	FOnlineMessageHeaderJix(const FString& InFromUserId, const FString& InMessageId);

	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

// A message that was read; MessageBody holds the payload's bytes in Base64 until they are taken into the payload.
class FOnlineMessageJix : public FOnlineMessage, public FOnlineJsonSerializable
{
public:
	explicit FOnlineMessageJix(const FString& InMessageId);

	FString MessageBody;

	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

// The body of a send.
struct FSendMessageInfo : public FOnlineJsonSerializable
{
	FString Type;
	TArray<FString> RecipientIds;
	FString FromName;
	FString ValidUntilDate;
	FString PushMessage;
	FString Body;

	FSendMessageInfo(const FString& InType, const FString& InFromName, const FString& InValidUntilDate,
	                 const FString& InPushMessage, const TArray<uint8>& InPayloadBytes);

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("type", Type);
	ONLINE_JSON_SERIALIZE_ARRAY("toAccountIds", RecipientIds);
	ONLINE_JSON_SERIALIZE("fromName", FromName);
	ONLINE_JSON_SERIALIZE("validUntil", ValidUntilDate);
	ONLINE_JSON_SERIALIZE("pushMessage", PushMessage);
	ONLINE_JSON_SERIALIZE("body", Body);
	END_ONLINE_JSON_SERIALIZER
};

using FOnlineMessageHeaderJixMap = TMap<FString, TArray<TSharedRef<FOnlineMessageHeaderJix>>>;
using FOnlineMessageJixMap = TMap<FString, TArray<TSharedRef<FOnlineMessageJix>>>;

class FOnlineMessagesJix : public IOnlineMessage, public FGameServiceJix, public TSharedFromThis<FOnlineMessagesJix>
{
public:
	explicit FOnlineMessagesJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineMessagesJix() override;

	// IOnlineMessage
	bool EnumerateMessages(int32 LocalUserNum) override;
	bool GetMessageHeaders(int32 LocalUserNum, TArray<TSharedRef<FOnlineMessageHeader>>& OutHeaders) override;
	bool ClearMessageHeaders(int32 LocalUserNum) override;
	bool ReadMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) override;
	TSharedPtr<FOnlineMessage> GetMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) override;
	bool ClearMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) override;
	bool ClearMessages(int32 LocalUserNum) override;
	bool SendMessage(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& RecipientIds,
	                 const FString& MessageType, const FOnlineMessagePayload& Payload) override;
	bool DeleteMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) override;

	// URL templates, relative to the base URL; "`id" is the user's account id, "`messageId" the message's id.
	FString EnumerateMessagesUrl = TEXT("/api/messaging/`id/inbox");
	FString ReadMessageUrl = TEXT("/api/messaging/`id/inbox/`messageId");
	FString SendMessageUrl = TEXT("/api/messaging/`id/outbox");
	FString DeleteMessageUrl = TEXT("/api/messaging/`id/inbox/`messageId");

private:
	struct FPendingMessageOp
	{
		int32 LocalUserNum = 0;
		// Empty for listings and sends.
		FUniqueNetIdString MessageId;
	};
	using FHandler = void (FOnlineMessagesJix::*)(FPendingMessageOp&, FJixResponseJix&);

	// The checks every start runs first; OutErrorStr is empty exactly when they pass.
	bool ValidateRequest(int32 LocalUserNum, FUniqueNetIdPtr& OutUserId, FString& OutErrorStr) const;
	// Validates, builds and hands in one request; on failure logs it and returns false with the reason, and the
	// caller fires its delegate. MessageId is null for listings and sends; MakeBody is set for sends.
	bool StartRequest(const FJixOperationJix& Op, int32 LocalUserNum, const FUniqueNetId* MessageId,
	                  const FString& UrlTemplate, const TCHAR* Verb, FHandler Handler,
	                  const TFunction<FString()>& MakeBody, FString& OutError);
	FString MakeSendBody(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& RecipientIds,
	                     const FString& MessageType, const FOnlineMessagePayload& Payload) const;
	FUniqueNetIdPtr GetUserId(int32 LocalUserNum) const;

	TSharedPtr<FOnlineMessageJix> FindMessageEntry(int32 LocalUserNum, const FString& MessageId, bool bAddIfMissing);
	void DeleteMessageEntry(int32 LocalUserNum, const FString& MessageId);
	void DeleteMessageHeaderEntry(int32 LocalUserNum, const FString& MessageId);

	void EnumerateMessages_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response);
	void ReadMessage_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response);
	void SendMessage_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response);
	void DeleteMessage_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response);

	FOnlineMessageHeaderJixMap MessageHeaders;
	FOnlineMessageJixMap Messages;
	// The one table of requests in flight, for all four operations.
	TJixPendingTable<FPendingMessageOp> PendingRequests;
};
