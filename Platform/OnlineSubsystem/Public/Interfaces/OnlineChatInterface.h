// The interface for chat rooms and private chat: creating, configuring, joining and leaving rooms, sending room and
// private lines, and reading what the service knows of the rooms a local user is in.
//
// Contract:
// - Game thread only. Every event fires on the game thread through the multicast delegates below.
// - A room operation returns true when its request was started; its outcome arrives later as the matching event.
// - The getters read the service's own cache; they send nothing.
#pragma once

#include "DateTime.h"
#include "OnlineSubsystemTypes.h"

using FChatRoomId = FString;

// How a room is made and joined.
class FChatRoomConfig
{
public:
	// Join the room again after the user's chat connection logs in again.
	bool bRejoinOnDisconnect = false;
	bool bPasswordRequired = false;
	FString Password;
	bool bMembersOnly = false;
	bool bHidden = false;
	bool bPersistent = false;
	bool bAllowMemberInvites = false;
	bool bLoggingEnabled = false;
	int32 MessageHistory = 0;
	int32 MaxMembers = 0;
	FString PubSubNode;

	// The password-required flag; the password is never written.
	FString ToDebugString() const;
};

// What the service knows of one room.
class FChatRoomInfo
{
public:
	virtual ~FChatRoomInfo() = default;
	virtual const FChatRoomId& GetRoomId() const = 0;
	virtual FUniqueNetIdRef GetOwnerId() const = 0;
	virtual const FString& GetSubject() const = 0;
	virtual bool IsPrivate() const = 0;
	virtual bool IsJoined() const = 0;
	virtual const FChatRoomConfig& GetRoomConfig() const = 0;
	virtual FString ToDebugString() const = 0;
};

// One member of a room.
class FChatRoomMember
{
public:
	virtual ~FChatRoomMember() = default;
	virtual FUniqueNetIdRef GetUserId() const = 0;
	virtual const FString& GetNickname() const = 0;
};

// One chat line, of a room or private.
class FChatMessage
{
public:
	virtual ~FChatMessage() = default;
	virtual FUniqueNetIdRef GetUserId() const = 0;
	virtual const FString& GetNickname() const = 0;
	virtual const FString& GetBody() const = 0;
	virtual const FDateTime& GetTimestamp() const = 0;
};

DECLARE_MULTICAST_DELEGATE_FourParams(FOnChatRoomCreated, const FUniqueNetId& /*UserId*/, const FChatRoomId& /*RoomId*/,
                                      bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnChatRoomCreatedDelegate = FOnChatRoomCreated::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnChatRoomConfigured, const FUniqueNetId& /*UserId*/,
                                      const FChatRoomId& /*RoomId*/, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnChatRoomConfiguredDelegate = FOnChatRoomConfigured::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnChatRoomJoinPublic, const FUniqueNetId& /*UserId*/,
                                      const FChatRoomId& /*RoomId*/, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnChatRoomJoinPublicDelegate = FOnChatRoomJoinPublic::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnChatRoomJoinPrivate, const FUniqueNetId& /*UserId*/,
                                      const FChatRoomId& /*RoomId*/, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnChatRoomJoinPrivateDelegate = FOnChatRoomJoinPrivate::FDelegate;
DECLARE_MULTICAST_DELEGATE_FourParams(FOnChatRoomExit, const FUniqueNetId& /*UserId*/, const FChatRoomId& /*RoomId*/,
                                      bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnChatRoomExitDelegate = FOnChatRoomExit::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnChatRoomMemberJoin, const FUniqueNetId& /*UserId*/,
                                       const FChatRoomId& /*RoomId*/, const FUniqueNetId& /*MemberId*/);
using FOnChatRoomMemberJoinDelegate = FOnChatRoomMemberJoin::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnChatRoomMemberExit, const FUniqueNetId& /*UserId*/,
                                       const FChatRoomId& /*RoomId*/, const FUniqueNetId& /*MemberId*/);
using FOnChatRoomMemberExitDelegate = FOnChatRoomMemberExit::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnChatRoomMemberUpdate, const FUniqueNetId& /*UserId*/,
                                       const FChatRoomId& /*RoomId*/, const FUniqueNetId& /*MemberId*/);
using FOnChatRoomMemberUpdateDelegate = FOnChatRoomMemberUpdate::FDelegate;
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnChatRoomMessageReceived, const FUniqueNetId& /*UserId*/,
                                       const FChatRoomId& /*RoomId*/, const TSharedRef<FChatMessage>& /*ChatMessage*/);
using FOnChatRoomMessageReceivedDelegate = FOnChatRoomMessageReceived::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnChatPrivateMessageReceived, const FUniqueNetId& /*UserId*/,
                                     const TSharedRef<FChatMessage>& /*ChatMessage*/);
using FOnChatPrivateMessageReceivedDelegate = FOnChatPrivateMessageReceived::FDelegate;

class IOnlineChat
{
public:
	virtual ~IOnlineChat() = default;

	virtual bool CreateRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                        const FChatRoomConfig& ChatRoomConfig) = 0;
	virtual bool ConfigureRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
	                           const FChatRoomConfig& ChatRoomConfig) = 0;
	virtual bool JoinPublicRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                            const FChatRoomConfig& ChatRoomConfig) = 0;
	virtual bool JoinPrivateRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                             const FChatRoomConfig& ChatRoomConfig) = 0;
	virtual bool ExitRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId) = 0;
	virtual bool SendRoomChat(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& MsgBody) = 0;
	virtual bool SendPrivateChat(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId,
	                             const FString& MsgBody) = 0;
	// Whether UserId may send private chat to RecipientId.
	virtual bool IsChatAllowed(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId) const = 0;
	virtual void GetJoinedRooms(const FUniqueNetId& UserId, TArray<FChatRoomId>& OutRooms) = 0;
	// Null when the room is not known.
	virtual TSharedPtr<FChatRoomInfo> GetRoomInfo(const FUniqueNetId& UserId, const FChatRoomId& RoomId) = 0;
	// False when the room is not known.
	virtual bool GetMembers(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
	                        TArray<TSharedRef<FChatRoomMember>>& OutMembers) = 0;
	virtual TSharedPtr<FChatRoomMember> GetMember(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
	                                              const FUniqueNetId& MemberId) = 0;
	// The newest NumMessages lines, oldest first; false when the room is not known.
	virtual bool GetLastMessages(const FUniqueNetId& UserId, const FChatRoomId& RoomId, int32 NumMessages,
	                             TArray<TSharedRef<FChatMessage>>& OutMessages) = 0;
	virtual void DumpChatState() const = 0;

	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnChatRoomCreated, const FUniqueNetId&, const FChatRoomId&, bool, const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnChatRoomConfigured, const FUniqueNetId&, const FChatRoomId&, bool,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnChatRoomJoinPublic, const FUniqueNetId&, const FChatRoomId&, bool,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnChatRoomJoinPrivate, const FUniqueNetId&, const FChatRoomId&, bool,
	                                  const FString&);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnChatRoomExit, const FUniqueNetId&, const FChatRoomId&, bool, const FString&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnChatRoomMemberJoin, const FUniqueNetId&, const FChatRoomId&,
	                                   const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnChatRoomMemberExit, const FUniqueNetId&, const FChatRoomId&,
	                                   const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnChatRoomMemberUpdate, const FUniqueNetId&, const FChatRoomId&,
	                                   const FUniqueNetId&);
	DEFINE_ONLINE_DELEGATE_THREE_PARAM(OnChatRoomMessageReceived, const FUniqueNetId&, const FChatRoomId&,
	                                   const TSharedRef<FChatMessage>&);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnChatPrivateMessageReceived, const FUniqueNetId&,
	                                 const TSharedRef<FChatMessage>&);
};

using IOnlineChatPtr = TSharedPtr<IOnlineChat, ESPMode::ThreadSafe>;
