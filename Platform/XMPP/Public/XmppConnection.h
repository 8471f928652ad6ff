// Per-user XMPP connections: the types and interfaces that presence, messages, chat rooms and private chat use.
// See XmppModule.h for the threading contract and the wire format.
#pragma once

#include "CoreMinimal.h"
#include "DateTime.h"

class IXmppConnection;
class IXmppPresence;
class IXmppMessages;
class IXmppMultiUserChat;
class IXmppChat;

namespace EXmppLoginStatus
{
enum Type
{
	LoggedIn = 0,
	LoggedOut = 1,
};
const TCHAR* ToString(Type Status);
} // namespace EXmppLoginStatus

// Server settings of one connection. Written by the owner before Login; a change applies at the next login.
struct FXmppServer
{
	FString ServerAddr;
	int32 ServerPort = 5222;
	FString Domain;
	// Last part of the resource; a random one is made at login when empty.
	FString ClientResource;
	FString AppId;
	FString Platform = TEXT("Linux");
	bool bUseSSL = true;
	float PingInterval = 60.0f;
	float PingTimeout = 30.0f;
	// Unanswered pings tolerated before the connection is declared dead.
	int32 MaxPingRetries = 1;
	bool bPrivateChatFriendsOnly = false;
};

// An XMPP address split into account id, domain and resource.
struct FXmppUserJid
{
	FXmppUserJid() = default;
	explicit FXmppUserJid(const FString& InId, const FString& InDomain = FString(),
	                      const FString& InResource = FString())
	    : Id(InId), Domain(InDomain), Resource(InResource)
	{
	}

	// "id@domain/resource", leaving out empty parts.
	FString GetFullPath() const;
	// "id@domain".
	FString GetBareId() const;
	bool IsValid() const { return !Id.IsEmpty(); }
	// Splits "id@domain/resource"; a text without "@" is the domain alone.
	static FXmppUserJid FromFullJid(const FString& Jid);

	// Reads the app id and platform out of a resource made by CreateResource; false (outputs empty) for any other.
	bool ParseResource(FString& OutAppId, FString& OutPlatform) const
	{
		return ParseResource(Resource, OutAppId, OutPlatform);
	}
	static bool ParseResource(const FString& InResource, FString& OutAppId, FString& OutPlatform);
	// "V2:<app id>:<platform>:<client resource>"; app id and platform must not hold ':'.
	static FString CreateResource(const FString& AppId, const FString& Platform, const FString& ClientResource);

	FString ToDebugString() const { return GetFullPath(); }

	// Account id and domain ignoring case, as the server treats them; the resource exactly (a room keeps
	// "carolnick" and "CarolNick" as two occupants).
	bool operator==(const FXmppUserJid& Other) const
	{
		return Id == Other.Id && Domain == Other.Domain && Resource.Equals(Other.Resource, ESearchCase::CaseSensitive);
	}
	bool operator!=(const FXmppUserJid& Other) const { return !(*this == Other); }

	FString Id;
	FString Domain;
	FString Resource;
};

namespace EXmppPresenceStatus
{
enum Type
{
	Online = 0,
	Offline = 1,
	Away = 2,
	ExtendedAway = 3,
	DoNotDisturb = 4,
	Chat = 5,
};
const TCHAR* ToString(Type Status);
} // namespace EXmppPresenceStatus

// One resource's presence.
struct FXmppUserPresence
{
	EXmppPresenceStatus::Type Status = EXmppPresenceStatus::Offline;
	bool bIsAvailable = true;
	FDateTime SentTime;
	FString AppId;
	FString Platform;
	FString StatusStr;
	FXmppUserJid UserJid;

	// Status, availability, app id, platform, status text (ignoring case) and JID (as FXmppUserJid compares); the
	// sent time is not compared.
	bool operator==(const FXmppUserPresence& Other) const;
	bool operator!=(const FXmppUserPresence& Other) const { return !(*this == Other); }
	FString ToDebugString() const;
};

// A typed direct message: Type names the payload's kind, Payload is its JSON text.
struct FXmppMessage
{
	FXmppUserJid FromJid;
	FXmppUserJid ToJid;
	FString Payload;
	FString Type;
	FDateTime Timestamp;
};

// A chat line, private or in a room.
struct FXmppChatMessage
{
	FXmppUserJid FromJid;
	FXmppUserJid ToJid;
	FString Body;
	FDateTime Timestamp;
};

using FXmppRoomId = FString;

// Room settings sent in the owner configuration form.
struct FXmppRoomConfig
{
	FString RoomName;
	FString RoomDesc;
	// A private room asks for Password at the door.
	bool bIsPrivate = false;
	FString Password;
	bool bIsPersistent = false;
	// Messages the room keeps and hands to members who join.
	int32 MaxHistory = 20;

	// Never shows the password.
	FString ToDebugString() const;
};

struct FXmppRoomInfo
{
	FString Id;
	// Account id of the room's owner, when known.
	FString OwnerId;
	FString Subject;
	bool bIsPrivate = false;

	FString ToDebugString() const;
};

namespace EXmppChatMemberAffiliation
{
enum Type
{
	Owner = 0,
	Admin,
	Member,
	Outcast,
	None,
};
const TCHAR* ToString(Type Affiliation);
} // namespace EXmppChatMemberAffiliation

namespace EXmppChatMemberRole
{
enum Type
{
	Moderator = 0,
	Participant,
	Visitor,
	None,
};
const TCHAR* ToString(Type Role);
} // namespace EXmppChatMemberRole

// One occupant of a room.
struct FXmppChatMember
{
	// The occupant's room nickname (the resource of MemberJid), as the member chose it.
	FString Nickname;
	// room id @ room domain / nickname.
	FXmppUserJid MemberJid;
	// The occupant's presence in the room; UserPresence.UserJid is the member's real address (rooms are
	// non-anonymous), and AppId and Platform are read from its resource.
	FXmppUserPresence UserPresence;
	EXmppChatMemberAffiliation::Type Affiliation = EXmppChatMemberAffiliation::None;
	EXmppChatMemberRole::Type Role = EXmppChatMemberRole::None;

	FString ToDebugString() const;
};

// ---- events ----

DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnXmppLoginComplete, const FXmppUserJid& /*UserJid*/, bool /*bWasSuccess*/,
                                       const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnXmppLoginChanged, const FXmppUserJid& /*UserJid*/,
                                     EXmppLoginStatus::Type /*LoginStatus*/);
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnXmppLogoutComplete, const FXmppUserJid& /*UserJid*/, bool /*bWasSuccess*/,
                                       const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnXmppPresenceReceived, const TSharedRef<IXmppConnection>& /*Connection*/,
                                       const FXmppUserJid& /*FromJid*/,
                                       const TSharedRef<FXmppUserPresence>& /*Presence*/);
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnXmppMessageReceived, const TSharedRef<IXmppConnection>& /*Connection*/,
                                       const FXmppUserJid& /*FromJid*/, const TSharedRef<FXmppMessage>& /*Message*/);
DECLARE_MULTICAST_DELEGATE_FourParams(FOnXmppRoomResult, const TSharedRef<IXmppConnection>& /*Connection*/,
                                      bool /*bSuccess*/, const FXmppRoomId& /*RoomId*/, const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnXmppRoomMemberEvent, const TSharedRef<IXmppConnection>& /*Connection*/,
                                       const FXmppRoomId& /*RoomId*/, const FXmppUserJid& /*MemberJid*/);
DECLARE_MULTICAST_DELEGATE_FourParams(FOnXmppRoomChatReceived, const TSharedRef<IXmppConnection>& /*Connection*/,
                                      const FXmppRoomId& /*RoomId*/, const FXmppUserJid& /*MemberJid*/,
                                      const TSharedRef<FXmppChatMessage>& /*Message*/);
DECLARE_MULTICAST_DELEGATE_ThreeParams(FOnXmppChatReceived, const TSharedRef<IXmppConnection>& /*Connection*/,
                                       const FXmppUserJid& /*FromJid*/,
                                       const TSharedRef<FXmppChatMessage>& /*Message*/);

// ---- interfaces ----

// Own presence and the presences of other users' resources.
class IXmppPresence
{
public:
	virtual ~IXmppPresence() = default;
	// Publishes Presence to the contacts; true when sent, and it becomes the current presence. While logged out it
	// is only stored (false). One whose stanza would be larger than 512 KB (it goes to every contact, who each
	// keep it) is refused (false, the current presence kept).
	virtual bool UpdatePresence(const FXmppUserPresence& Presence) = 0;
	virtual const FXmppUserPresence& GetPresence() const = 0;
	// Asks the server for UserId's presences; each answer arrives through OnReceivePresence.
	virtual bool QueryPresence(const FString& UserId) = 0;
	// The last presence of each resource of UserId (roster order: first seen first).
	virtual void GetRosterPresences(const FString& UserId, TArray<TSharedPtr<FXmppUserPresence>>& OutPresences) = 0;
	virtual FOnXmppPresenceReceived& OnReceivePresence() = 0;
};

// Typed direct messages.
class IXmppMessages
{
public:
	virtual ~IXmppMessages() = default;
	// Sends to Message.ToJid (an empty domain is the connection's own; an empty resource reaches every resource of
	// the account), or to RecipientId when ToJid has no id. True when handed to the server.
	virtual bool SendMessage(const FString& RecipientId, const FXmppMessage& Message) = 0;
	virtual FOnXmppMessageReceived& OnReceiveMessage() = 0;
};

// Multi-user chat rooms (XEP-0045). Every request returning true gives exactly one result event later.
class IXmppMultiUserChat
{
public:
	virtual ~IXmppMultiUserChat() = default;
	virtual bool CreateRoom(const FXmppRoomId& RoomId, const FString& Nickname, const FXmppRoomConfig& RoomConfig) = 0;
	virtual bool ConfigureRoom(const FXmppRoomId& RoomId, const FXmppRoomConfig& RoomConfig) = 0;
	virtual bool JoinPublicRoom(const FXmppRoomId& RoomId, const FString& Nickname) = 0;
	virtual bool JoinPrivateRoom(const FXmppRoomId& RoomId, const FString& Nickname, const FString& Password) = 0;
	virtual bool ExitRoom(const FXmppRoomId& RoomId) = 0;
	// Sends a line to a joined room; it comes back to the sender as OnRoomChatReceived too.
	virtual bool SendChat(const FXmppRoomId& RoomId, const FString& MsgBody) = 0;

	// Empty info when the room is unknown.
	virtual bool GetRoomInfo(const FXmppRoomId& RoomId, FXmppRoomInfo& OutRoomInfo) = 0;
	virtual bool GetMembers(const FXmppRoomId& RoomId, TArray<TSharedRef<FXmppChatMember>>& OutMembers) = 0;
	// The occupant whose nickname is MemberJid's resource; null when absent.
	virtual TSharedPtr<FXmppChatMember> GetMember(const FXmppRoomId& RoomId, const FXmppUserJid& MemberJid) = 0;
	// The last NumMessages lines of the room, oldest first; -1 gives all that are kept.
	virtual bool GetLastMessages(const FXmppRoomId& RoomId, int32 NumMessages,
	                             TArray<TSharedRef<FXmppChatMessage>>& OutMessages) = 0;
	virtual void DumpMultiUserChatState() const = 0;

	virtual FOnXmppRoomResult& OnRoomCreated() = 0;
	virtual FOnXmppRoomResult& OnRoomConfigured() = 0;
	virtual FOnXmppRoomResult& OnJoinPublicRoom() = 0;
	virtual FOnXmppRoomResult& OnJoinPrivateRoom() = 0;
	virtual FOnXmppRoomResult& OnExitRoom() = 0;
	virtual FOnXmppRoomMemberEvent& OnRoomMemberJoin() = 0;
	virtual FOnXmppRoomMemberEvent& OnRoomMemberExit() = 0;
	virtual FOnXmppRoomMemberEvent& OnRoomMemberChanged() = 0;
	virtual FOnXmppRoomChatReceived& OnRoomChatReceived() = 0;
};

// One-to-one chat.
class IXmppChat
{
public:
	virtual ~IXmppChat() = default;
	// Sends Chat.Body to Chat.ToJid (filled as for IXmppMessages::SendMessage).
	virtual bool SendChat(const FString& RecipientId, const FXmppChatMessage& Chat) = 0;
	virtual FOnXmppChatReceived& OnChatReceived() = 0;
};

// One user's connection to the XMPP server.
class IXmppConnection
{
public:
	virtual ~IXmppConnection() = default;

	virtual void SetServer(const FXmppServer& Server) = 0;
	virtual const FXmppServer& GetServer() const = 0;

	// Starts a login; the outcome arrives as OnLoginComplete (and OnLoginChanged LoggedIn on success). Password is
	// the user's access token; it is never logged. False (with a failed OnLoginComplete later) when a login is
	// already running or done.
	virtual bool Login(const FString& UserId, const FString& Password) = 0;
	// Ends the session; OnLogoutComplete and OnLoginChanged LoggedOut follow.
	virtual bool Logout() = 0;
	virtual EXmppLoginStatus::Type GetLoginStatus() const = 0;
	// Own address: Id = account id, Domain = server domain, Resource = this connection's resource.
	virtual const FXmppUserJid& GetUserJid() const = 0;

	virtual FOnXmppLoginComplete& OnLoginComplete() = 0;
	virtual FOnXmppLoginChanged& OnLoginChanged() = 0;
	virtual FOnXmppLogoutComplete& OnLogoutComplete() = 0;

	virtual TSharedPtr<IXmppPresence> Presence() = 0;
	virtual TSharedPtr<IXmppMessages> Messages() = 0;
	virtual TSharedPtr<IXmppMultiUserChat> MultiUserChat() = 0;
	virtual TSharedPtr<IXmppChat> PrivateChat() = 0;

	// Writes the connection's state to the log at Display.
	virtual void DumpState() const = 0;
};
