// The interface for the inbox of messages: listing a local user's message headers, reading one message with its
// payload, sending a payload to other players and deleting a message.
//
// Contract:
// - Game thread only. Completions fire on the game thread through the per-user delegates below.
// - A starting operation returns true when the work was started; when it returns false its completion has already
//   fired with false.
// - The getters read what earlier completions cached; they send nothing.
#pragma once

#include "Interfaces/OnlineIdentityInterface.h"
#include "OnlineSubsystemTypes.h"

// The content of a message: named text attributes, carried between players as bytes.
class FOnlineMessagePayload
{
public:
	// The byte form FromBytes reads back.
	void ToBytes(TArray<uint8>& OutBytes) const;
	// Replaces the attributes with those of Bytes; no bytes give no attributes. False, with the payload unchanged,
	// when Bytes are not a payload's byte form.
	bool FromBytes(const TArray<uint8>& Bytes);

	void SetAttribute(const FString& Name, const FString& Value) { Attributes.Add(Name, Value); }
	// False when there is no attribute of that name (names ignore case).
	bool GetAttribute(const FString& Name, FString& OutValue) const;
	const TMap<FString, FString>& GetAttributes() const { return Attributes; }

private:
	TMap<FString, FString> Attributes;
};

// What a listing tells about one message.
class FOnlineMessageHeader
{
public:
	FOnlineMessageHeader(const FUniqueNetIdRef& InFromUserId, const FUniqueNetIdRef& InMessageId)
	    : FromUserId(InFromUserId), MessageId(InMessageId)
	{
	}
	virtual ~FOnlineMessageHeader() = default;

	FUniqueNetIdRef FromUserId;
	FString FromName;
	FUniqueNetIdRef MessageId;
	FString Type;
	FString TimeStamp;
};

// One message that was read, with its payload.
class FOnlineMessage
{
public:
	explicit FOnlineMessage(const FUniqueNetIdRef& InMessageId) : MessageId(InMessageId) {}
	virtual ~FOnlineMessage() = default;

	FUniqueNetIdRef MessageId;
	FOnlineMessagePayload Payload;
};

DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnEnumerateMessagesComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                       const FString& /*Error*/);
using FOnEnumerateMessagesCompleteDelegate = FOnEnumerateMessagesComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnReadMessageComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*MessageId*/, const FString& /*Error*/);
using FOnReadMessageCompleteDelegate = FOnReadMessageComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnSendMessageComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                       const FString& /*Error*/);
using FOnSendMessageCompleteDelegate = FOnSendMessageComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnDeleteMessageComplete, int32 /*LocalUserNum*/, bool /*bWasSuccessful*/,
                                      const FUniqueNetId& /*MessageId*/, const FString& /*Error*/);
using FOnDeleteMessageCompleteDelegate = FOnDeleteMessageComplete::FDelegate;

class IOnlineMessage
{
public:
	virtual ~IOnlineMessage() = default;

	DEFINE_ONLINE_PLAYER_DELEGATE_TWO_PARAM(MAX_LOCAL_PLAYERS, OnEnumerateMessagesComplete, bool, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(MAX_LOCAL_PLAYERS, OnReadMessageComplete, bool, const FUniqueNetId&,
	                                          const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_TWO_PARAM(MAX_LOCAL_PLAYERS, OnSendMessageComplete, bool, const FString&);
	DEFINE_ONLINE_PLAYER_DELEGATE_THREE_PARAM(MAX_LOCAL_PLAYERS, OnDeleteMessageComplete, bool, const FUniqueNetId&,
	                                          const FString&);

	// Starts listing the local user's message headers.
	virtual bool EnumerateMessages(int32 LocalUserNum) = 0;
	// The headers of the last listing; false when the user has none.
	virtual bool GetMessageHeaders(int32 LocalUserNum, TArray<TSharedRef<FOnlineMessageHeader>>& OutHeaders) = 0;
	virtual bool ClearMessageHeaders(int32 LocalUserNum) = 0;
	// Starts reading one message with its payload.
	virtual bool ReadMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) = 0;
	// The message of that id as it was read; null when none was.
	virtual TSharedPtr<FOnlineMessage> GetMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) = 0;
	virtual bool ClearMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) = 0;
	virtual bool ClearMessages(int32 LocalUserNum) = 0;
	// Starts sending Payload to every recipient.
	virtual bool SendMessage(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& RecipientIds,
	                         const FString& MessageType, const FOnlineMessagePayload& Payload) = 0;
	// Starts deleting one message.
	virtual bool DeleteMessage(int32 LocalUserNum, const FUniqueNetId& MessageId) = 0;
};

using IOnlineMessagePtr = TSharedPtr<IOnlineMessage, ESPMode::ThreadSafe>;
