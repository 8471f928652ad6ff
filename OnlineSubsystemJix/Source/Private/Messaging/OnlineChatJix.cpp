// The chat service's rooms: creating, configuring, joining and leaving them, the per-user room cache, the joins
// replayed after an XMPP re-login, and the translation of the XMPP module's room results and member changes into
// the chat events.
#include "Messaging/OnlineChatJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Guid.h"

namespace
{
// Names the config section twice over: the constructor hands it to the base service and also reads
// this class's own settings from it, so renaming it moves both.
const TCHAR* const ChatSection = TEXT("OnlineSubsystemJix.OnlineChatJix");

// The returned pointers are string literals, so DumpChatState can pass them straight to a %s
// without copying. A value outside the four cases, a newly added one included, prints as None.
const TCHAR* AffiliationName(EXmppChatMemberAffiliation::Type Affiliation)
{
	switch (Affiliation)
	{
	case EXmppChatMemberAffiliation::Owner:
		return TEXT("Owner");
	case EXmppChatMemberAffiliation::Admin:
		return TEXT("Admin");
	case EXmppChatMemberAffiliation::Member:
		return TEXT("Member");
	case EXmppChatMemberAffiliation::Outcast:
		return TEXT("Outcast");
	default:
		return TEXT("None");
	}
}

const TCHAR* RoleName(EXmppChatMemberRole::Type Role)
{
	switch (Role)
	{
	case EXmppChatMemberRole::Moderator:
		return TEXT("Moderator");
	case EXmppChatMemberRole::Participant:
		return TEXT("Participant");
	case EXmppChatMemberRole::Visitor:
		return TEXT("Visitor");
	default:
		return TEXT("None");
	}
}
} // namespace

// Loads the restriction settings from the engine ini. OwnersPlatform must already hold its value
// when the body runs, because the last line tests it against the list just read.
FOnlineChatJix::FOnlineChatJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, ChatSection)
{
	// GetBool leaves its target untouched when the key is missing, so bRestrictedGameOnly then
	// keeps the value it was initialised with.
	GConfig->GetBool(ChatSection, TEXT("bRestrictedGameOnly"), bRestrictedGameOnly, GEngineIni);
	const FConfigSection* Section = GConfig->FindSection(ChatSection, GEngineIni);
	// Without the section there is no platform list to read, so RestrictedPlatforms stays as it
	// was and bOwnerOnRestrictedPlatform keeps its initial value.
	if (Section == nullptr)
	{
		return;
	}
	TArray<FString> Values;
	GConfig->GetArray(ChatSection, TEXT("RestrictedPlatforms"), Values, GEngineIni);
	for (const FString& Value : Values)
	{
		// Contains ignores case here too, so entries such as "Abc" and "ABC" collapse into one,
		// and the spelling met first is the one kept.
		if (!RestrictedPlatforms.Contains(Value))
		{
			RestrictedPlatforms.Add(Value);
		}
	}
	bOwnerOnRestrictedPlatform = IsRestrictedPlatform(OwnersPlatform);
}

FOnlineChatJix::~FOnlineChatJix()
{
	// The core ticker is global and outlives this object, so each sanitize timer still registered
	// is taken off it here; otherwise it could tick after the chat service is gone.
	for (const auto& Pair : SanitizeTimers)
	{
		FTSTicker::GetCoreTicker().RemoveTicker(Pair.Value);
	}
}

bool FOnlineChatJix::IsRestrictedPlatform(const FString& Platform) const
{
	// FString compares ignoring case.
	return RestrictedPlatforms.Contains(Platform);
}

// ---- helpers ----

bool FOnlineChatJix::GetMultiUserChat(const FUniqueNetId& UserId, TSharedPtr<IXmppConnection>& OutConnection,
                                      TSharedPtr<IXmppMultiUserChat>& OutMuc) const
{
	// Either both outputs are valid and the result is true, or both are null and the result is
	// false. Callers depend on this: after a true result they dereference the connection and the
	// room interface without another check.
	OutConnection = JixSubsystem->GetXmppConnection(UserId);
	OutMuc = OutConnection.IsValid() ? OutConnection->MultiUserChat() : nullptr;
	if (!OutMuc.IsValid())
	{
		// A connection without multi-user chat counts as no connection, so the caller is not left
		// holding half of the pair.
		OutConnection.Reset();
		return false;
	}
	return true;
}

// Joins name, user id and JID resource with colons: "Bob", user 42 and resource "R1" give
// "Bob:42:R1". Two sessions of one user differ in the last part. Callers remember the plain
// nickname rather than this result, so a replayed join builds it afresh from the connection of
// that moment.
FString FOnlineChatJix::MakeRoomNickname(const FUniqueNetId& UserId, const IXmppConnection& Connection,
                                         const FString& Nickname) const
{
	return Nickname + TEXT(":") + UserId.ToString() + TEXT(":") + Connection.GetUserJid().Resource;
}

// Keeps one entry per user and room, and a second call for the same pair overwrites the first, so
// a replay uses the nickname and config of the latest start. The entries live apart from
// CachedRooms: this map holds what was asked for, the cache what the XMPP module reported.
void FOnlineChatJix::RememberJoin(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
                                  const FChatRoomConfig& ChatRoomConfig)
{
	FOnlineChatJixJoin& Join = RoomJoins.FindOrAdd(UserId.ToString()).FindOrAdd(RoomId);
	Join.RoomId = RoomId;
	Join.Nickname = Nickname;
	Join.ChatRoomConfig = ChatRoomConfig;
}

// Returns a pointer into the nested maps without creating entries on a miss. Adding or removing
// users or rooms can invalidate it, so look the room up again after firing an event, as
// OnXmppRoomMemberExit does.
FChatRoomJix* FOnlineChatJix::FindCachedRoom(const FString& UserIdText, const FChatRoomId& RoomId)
{
	TMap<FString, FChatRoomJix>* Rooms = CachedRooms.Find(UserIdText);
	return Rooms ? Rooms->Find(RoomId) : nullptr;
}

const FChatRoomJix* FOnlineChatJix::FindCachedRoom(const FString& UserIdText, const FChatRoomId& RoomId) const
{
	const TMap<FString, FChatRoomJix>* Rooms = CachedRooms.Find(UserIdText);
	return Rooms ? Rooms->Find(RoomId) : nullptr;
}

// Tells a room whose create or join has been started from one this user never asked for.
// OnXmppRoomMemberJoin uses it to recognise members that arrive ahead of the room's own result.
bool FOnlineChatJix::HasRememberedJoin(const FString& UserIdText, const FChatRoomId& RoomId) const
{
	const TMap<FString, FOnlineChatJixJoin>* Joins = RoomJoins.Find(UserIdText);
	return Joins && Joins->Contains(RoomId);
}

// ---- room operations ----

bool FOnlineChatJix::CreateRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
                                const FChatRoomConfig& ChatRoomConfig)
{
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::CreateRoom - entered - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	bool bStarted = false;
	// Checked before the connection is even looked up, so nothing is sent or remembered for such a
	// config. The function still falls through to the common failure path below, which logs the
	// warning and returns false.
	if (ChatRoomConfig.bPasswordRequired && ChatRoomConfig.Password.IsEmpty())
	{
		// A room that asks for a password must not go out open to anybody.
		UE_LOG(LogOnlineChat, Error,
		       TEXT("FOnlineChatJix::CreateRoom - privacy configuration is broken - user(%s) room(%s)"),
		       *UserId.ToDebugString(), *RoomId);
	}
	else
	{
		TSharedPtr<IXmppConnection> Connection;
		TSharedPtr<IXmppMultiUserChat> Muc;
		if (GetMultiUserChat(UserId, Connection, Muc))
		{
			FXmppRoomConfig RoomConfig;
			RoomConfig.RoomName = RoomId;
			RoomConfig.RoomDesc = TEXT("Default OnlineChatJix createroom description");
			RoomConfig.bIsPrivate = ChatRoomConfig.bPasswordRequired;
			RoomConfig.Password = ChatRoomConfig.Password;
			// True means only that the request was started. The outcome arrives through
			// OnXmppRoomCreated, which fills the cache and fires the chat event.
			bStarted = Muc->CreateRoom(RoomId, MakeRoomNickname(UserId, *Connection, Nickname), RoomConfig);
			if (bStarted)
			{
				// Remembered at the start rather than on the result, so that member joins reported
				// before the result are recognised. After a later login the room is joined again,
				// not created again, as private or public according to bPasswordRequired in this
				// config.
				RememberJoin(UserId, RoomId, Nickname, ChatRoomConfig);
			}
		}
	}
	if (!bStarted)
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::CreateRoom - failure - user(%s) room(%s)"),
		       *UserId.ToDebugString(), *RoomId);
		return false;
	}
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::CreateRoom - success - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	return true;
}

// Sends the new settings without touching the remembered join or the cache. The cached room is
// refreshed when a successful result reaches OnXmppRoomConfigured.
bool FOnlineChatJix::ConfigureRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
                                   const FChatRoomConfig& ChatRoomConfig)
{
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::ConfigureRoom - entered - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	bool bStarted = false;
	if (GetMultiUserChat(UserId, Connection, Muc))
	{
		FXmppRoomConfig RoomConfig;
		RoomConfig.RoomName = RoomId;
		RoomConfig.RoomDesc = TEXT("Default OnlineChatJix configureroom description");
		RoomConfig.bIsPrivate = ChatRoomConfig.bPasswordRequired;
		RoomConfig.Password = MakeConfigurePassword(ChatRoomConfig.Password);
		bStarted = Muc->ConfigureRoom(RoomId, RoomConfig);
	}
	if (!bStarted)
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::ConfigureRoom - failure - user(%s) room(%s)"),
		       *UserId.ToDebugString(), *RoomId);
		return false;
	}
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::ConfigureRoom - success - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	return true;
}

// Guarantees that the password sent with a configure request is never empty. A given password such
// as "abc" passes through unchanged, while an empty one becomes a fresh GUID written as 32
// hexadecimal digits without hyphens, different on each call.
FString FOnlineChatJix::MakeConfigurePassword(const FString& Password)
{
	return Password.IsEmpty() ? FGuid::NewGuid().ToString(EGuidFormats::Type::Digits) : Password;
}

bool FOnlineChatJix::JoinPublicRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
                                    const FChatRoomConfig& ChatRoomConfig)
{
	return JoinRoom(EJoinKind::Public, UserId, RoomId, Nickname, ChatRoomConfig);
}

bool FOnlineChatJix::JoinPrivateRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
                                     const FChatRoomConfig& ChatRoomConfig)
{
	return JoinRoom(EJoinKind::Private, UserId, RoomId, Nickname, ChatRoomConfig);
}

// Shared body of the two public joins; Kind decides which XMPP call is made, whether the password
// is sent and how the join is remembered. As with CreateRoom, true means started, and the result
// comes through OnXmppJoinPublicRoom or OnXmppJoinPrivateRoom.
bool FOnlineChatJix::JoinRoom(EJoinKind Kind, const FUniqueNetId& UserId, const FChatRoomId& RoomId,
                              const FString& Nickname, const FChatRoomConfig& ChatRoomConfig)
{
	const bool bPublic = Kind == EJoinKind::Public;
	UE_LOG(LogOnlineChat, VeryVerbose,
	       bPublic ? TEXT("FOnlineChatJix::JoinPublicRoom  - entered - user(%s) room(%s)")
	               : TEXT("FOnlineChatJix::JoinPrivateRoom - entered - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	bool bStarted = false;
	if (GetMultiUserChat(UserId, Connection, Muc))
	{
		const FString RoomNickname = MakeRoomNickname(UserId, *Connection, Nickname);
		bStarted = bPublic ? Muc->JoinPublicRoom(RoomId, RoomNickname)
		                   : Muc->JoinPrivateRoom(RoomId, RoomNickname, ChatRoomConfig.Password);
	}
	if (!bStarted)
	{
		UE_LOG(LogOnlineChat, Warning,
		       bPublic ? TEXT("FOnlineChatJix::JoinPublicRoom - failure - user(%s) room(%s)")
		               : TEXT("FOnlineChatJix::JoinPrivateRoom - failure - user(%s) room(%s)"),
		       *UserId.ToDebugString(), *RoomId);
		return false;
	}
	// The remembered copy is made to agree with the kind of join actually used, because
	// OnXmppLoginChanged chooses the kind from bPasswordRequired alone. A public join called with
	// the flag set and password "abc" is stored with the flag off and no password, and so is
	// replayed as public. The other settings, bRejoinOnDisconnect among them, are kept as passed.
	FChatRoomConfig Remembered = ChatRoomConfig;
	if (bPublic)
	{
		Remembered.bPasswordRequired = false;
		Remembered.Password.Empty();
	}
	else
	{
		Remembered.bPasswordRequired = true;
	}
	RememberJoin(UserId, RoomId, Nickname, Remembered);
	UE_LOG(LogOnlineChat, Verbose,
	       bPublic ? TEXT("FOnlineChatJix::JoinPublicRoom - success - user(%s) room(%s)")
	               : TEXT("FOnlineChatJix::JoinPrivateRoom - success - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	return true;
}

bool FOnlineChatJix::ExitRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId)
{
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::ExitRoom - entered - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	bool bStarted = false;
	if (GetMultiUserChat(UserId, Connection, Muc))
	{
		// Forgets the join before asking to leave, so a later login does not bring the user back,
		// even when the exit request itself fails to start. Without a usable connection this block
		// is not reached and the join stays remembered. The cached room is left alone until
		// OnXmppExitRoom reports.
		if (TMap<FString, FOnlineChatJixJoin>* Joins = RoomJoins.Find(UserId.ToString()))
		{
			Joins->Remove(RoomId);
		}
		bStarted = Muc->ExitRoom(RoomId);
	}
	if (!bStarted)
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::ExitRoom - failure - user(%s) room(%s)"),
		       *UserId.ToDebugString(), *RoomId);
		return false;
	}
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::ExitRoom - success - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	return true;
}

// ---- queries ----

void FOnlineChatJix::GetJoinedRooms(const FUniqueNetId& UserId, TArray<FChatRoomId>& OutRooms)
{
	OutRooms.Empty();
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	const TMap<FString, FChatRoomJix>* Rooms = CachedRooms.Find(UserId.ToString());
	// The cache alone is not enough for an answer: the user also needs a live multi-user chat. The
	// other room queries apply the same pair of tests. Here either failure leaves the list empty.
	if (Rooms == nullptr || !GetMultiUserChat(UserId, Connection, Muc))
	{
		return;
	}
	for (const auto& Pair : *Rooms)
	{
		OutRooms.Add(Pair.Key);
	}
}

// Hands out the cached info object itself, so the caller shares it with later refreshes rather
// than holding a snapshot. Null means the room is not cached or the user has no chat connection.
TSharedPtr<FChatRoomInfo> FOnlineChatJix::GetRoomInfo(const FUniqueNetId& UserId, const FChatRoomId& RoomId)
{
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	const FChatRoomJix* Room = FindCachedRoom(UserId.ToString(), RoomId);
	if (Room == nullptr || !GetMultiUserChat(UserId, Connection, Muc))
	{
		return nullptr;
	}
	return Room->RoomInfo;
}

bool FOnlineChatJix::GetMembers(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
                                TArray<TSharedRef<FChatRoomMember>>& OutMembers)
{
	OutMembers.Empty();
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	const FChatRoomJix* Room = FindCachedRoom(UserId.ToString(), RoomId);
	if (Room == nullptr || !GetMultiUserChat(UserId, Connection, Muc))
	{
		return false;
	}
	// The references share ownership of the cached members, so they stay valid after a member
	// leaves or the room is dropped. Members whose nickname is still being sanitized are included,
	// although their join event has not fired yet.
	for (const auto& Pair : Room->Members)
	{
		OutMembers.Add(Pair.Value);
	}
	return true;
}

TSharedPtr<FChatRoomMember> FOnlineChatJix::GetMember(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
                                                      const FUniqueNetId& MemberId)
{
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	const FChatRoomJix* Room = FindCachedRoom(UserId.ToString(), RoomId);
	if (Room == nullptr || !GetMultiUserChat(UserId, Connection, Muc))
	{
		return nullptr;
	}
	// Members is keyed by the text of the user id, not by nickname or room JID, so the lookup
	// works whichever resource the member came from.
	const TSharedRef<FChatRoomMemberJix>* Member = Room->Members.Find(MemberId.ToString());
	return Member ? TSharedPtr<FChatRoomMember>(*Member) : nullptr;
}

bool FOnlineChatJix::GetLastMessages(const FUniqueNetId& UserId, const FChatRoomId& RoomId, int32 NumMessages,
                                     TArray<TSharedRef<FChatMessage>>& OutMessages)
{
	OutMessages.Empty();
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	const FChatRoomJix* Room = FindCachedRoom(UserId.ToString(), RoomId);
	if (Room == nullptr || !GetMultiUserChat(UserId, Connection, Muc))
	{
		return false;
	}
	// The clamp keeps the start index within the array whatever the caller asks for. With five
	// stored messages, a request for 3 gives a start of 5 - 3 = 2 and copies entries 2, 3 and 4 in
	// stored order; a request for 10 copies all five, and a negative one none, still returning
	// true.
	const int32 Count = FMath::Clamp(NumMessages, 0, Room->LastMessages.Num());
	for (int32 Index = Room->LastMessages.Num() - Count; Index < Room->LastMessages.Num(); ++Index)
	{
		OutMessages.Add(Room->LastMessages[Index]);
	}
	return true;
}

// Prints three views that can disagree: the cached rooms, the remembered joins and the XMPP
// module's own state. A user who has logged out, for example, can still appear under the joins
// while having no cached rooms.
void FOnlineChatJix::DumpChatState() const
{
	for (const auto& User : CachedRooms)
	{
		UE_LOG(LogOnlineChat, Display, TEXT("UserId: %s"), *User.Key);
		UE_LOG(LogOnlineChat, Display, TEXT(" Known Chatrooms: %d"), User.Value.Num());
		for (const auto& RoomPair : User.Value)
		{
			const FChatRoomJix& Room = RoomPair.Value;
			const FChatRoomInfoJix& Info = *Room.RoomInfo;
			UE_LOG(LogOnlineChat, Display, TEXT("  Room: %s"), *RoomPair.Key);
			UE_LOG(LogOnlineChat, Display, TEXT("  Xmpp: Owner: %s Subject: %s Private: %s"),
			       *Info.XmppRoomInfo.OwnerId, *Info.XmppRoomInfo.Subject,
			       Info.XmppRoomInfo.bIsPrivate ? TEXT("true") : TEXT("false"));
			UE_LOG(LogOnlineChat, Display, TEXT("  Config: %s"), *Info.RoomConfig.ToDebugString());
			UE_LOG(LogOnlineChat, Display, TEXT("  Joined: %d"), Info.bIsJoined ? 1 : 0);
			UE_LOG(LogOnlineChat, Display, TEXT("  NumMsgs: %d"), Room.LastMessages.Num());
			UE_LOG(LogOnlineChat, Display, TEXT("  NumMembers: %d"), Room.Members.Num());
			for (const auto& MemberPair : Room.Members)
			{
				const FChatRoomMemberJix& Member = *MemberPair.Value;
				const FXmppUserJid& Jid = Member.XmppChatMember.MemberJid;
				// Checks that each member is filed under its own user id. The lookups by id in
				// GetMember and OnXmppRoomMemberExit depend on it.
				ensure(MemberPair.Key == Member.UserId->ToString());
				UE_LOG(LogOnlineChat, Display, TEXT("   UserId: %s"), *MemberPair.Key);
				UE_LOG(LogOnlineChat, Display, TEXT("    Jid: %s Affil: %d"),
				       *FString::Printf(TEXT("%s:%s:%s"), *Jid.Id, *Jid.Domain, *Jid.Resource),
				       int32(Member.XmppChatMember.Affiliation));
				UE_LOG(LogOnlineChat, Display, TEXT("    Affil: %s Role: %s"),
				       AffiliationName(Member.XmppChatMember.Affiliation), RoleName(Member.XmppChatMember.Role));
				UE_LOG(LogOnlineChat, Display, TEXT("    Nick: %s Sanitized: %s"), *Member.Nickname,
				       *Member.SanitizedNickname);
				UE_LOG(LogOnlineChat, Display, TEXT("    Resource: %s"), *Member.Resource);
				UE_LOG(LogOnlineChat, Display, TEXT("    PendingMessages: %d"), Member.PendingMessages.Num());
			}
		}
	}
	for (const auto& User : RoomJoins)
	{
		UE_LOG(LogOnlineChat, Display, TEXT("UserId: %s"), *User.Key);
		UE_LOG(LogOnlineChat, Display, TEXT(" Cached Chatrooms: %d"), User.Value.Num());
		for (const auto& Join : User.Value)
		{
			UE_LOG(LogOnlineChat, Display, TEXT("  Room: %s"), *Join.Key);
			UE_LOG(LogOnlineChat, Display, TEXT("  Cache: [%s]"), *Join.Value.ToDebugString());
		}
	}
	for (const auto& User : CachedRooms)
	{
		UE_LOG(LogOnlineChat, Display, TEXT("UserId: %s"), *User.Key);
		UE_LOG(LogOnlineChat, Display, TEXT(" MUC State:"));
		TSharedPtr<IXmppConnection> Connection;
		TSharedPtr<IXmppMultiUserChat> Muc;
		// The id is rebuilt from the map key, and users without a live connection are passed over.
		if (GetMultiUserChat(FUniqueNetIdString(User.Key), Connection, Muc))
		{
			Muc->DumpMultiUserChatState();
		}
	}
}

// ---- XMPP bindings ----

void FOnlineChatJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::HandleXmppConnectionCreated"));
	if (TSharedPtr<IXmppChat> Chat = XmppConnection->PrivateChat())
	{
		OnXmppPrivateChatReceivedDelegateHandle = Chat->OnChatReceived().Add(
		    FOnXmppChatReceived::FDelegate::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppPrivateChatReceived));
	}
	if (TSharedPtr<IXmppMultiUserChat> Muc = XmppConnection->MultiUserChat())
	{
		using FResult = FOnXmppRoomResult::FDelegate;
		using FMember = FOnXmppRoomMemberEvent::FDelegate;
		OnXmppRoomCreatedDelegateHandle =
		    Muc->OnRoomCreated().Add(FResult::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppRoomCreated));
		OnXmppRoomConfiguredDelegateHandle =
		    Muc->OnRoomConfigured().Add(FResult::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppRoomConfigured));
		OnXmppJoinPublicRoomDelegateHandle =
		    Muc->OnJoinPublicRoom().Add(FResult::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppJoinPublicRoom));
		OnXmppJoinPrivateRoomDelegateHandle =
		    Muc->OnJoinPrivateRoom().Add(FResult::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppJoinPrivateRoom));
		OnXmppExitRoomDelegateHandle =
		    Muc->OnExitRoom().Add(FResult::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppExitRoom));
		OnXmppRoomMemberJoinDelegateHandle =
		    Muc->OnRoomMemberJoin().Add(FMember::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppRoomMemberJoin));
		OnXmppRoomMemberExitDelegateHandle =
		    Muc->OnRoomMemberExit().Add(FMember::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppRoomMemberExit));
		OnXmppRoomMemberChangedDelegateHandle =
		    Muc->OnRoomMemberChanged().Add(FMember::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppRoomMemberChanged));
		OnXmppRoomChatReceivedDelegateHandle = Muc->OnRoomChatReceived().Add(
		    FOnXmppRoomChatReceived::FDelegate::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppRoomChatReceived));
	}
	// Bound outside the two blocks above, so login changes are followed even on a connection that
	// offers neither kind of chat.
	OnXmppLoginChangedDelegateHandle = XmppConnection->OnLoginChanged().Add(
	    FOnXmppLoginChanged::FDelegate::CreateThreadSafeSP(this, &FOnlineChatJix::OnXmppLoginChanged));
}

void FOnlineChatJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::HandleXmppConnectionRemoved"));
	if (TSharedPtr<IXmppChat> Chat = XmppConnection->PrivateChat())
	{
		Chat->OnChatReceived().Remove(OnXmppPrivateChatReceivedDelegateHandle);
	}
	if (TSharedPtr<IXmppMultiUserChat> Muc = XmppConnection->MultiUserChat())
	{
		Muc->OnRoomCreated().Remove(OnXmppRoomCreatedDelegateHandle);
		Muc->OnRoomConfigured().Remove(OnXmppRoomConfiguredDelegateHandle);
		Muc->OnJoinPublicRoom().Remove(OnXmppJoinPublicRoomDelegateHandle);
		// The handles mean something only to the event that issued them, so each must go back to
		// the same event it was taken from.
		Muc->OnJoinPrivateRoom().Remove(OnXmppJoinPrivateRoomDelegateHandle);
		Muc->OnExitRoom().Remove(OnXmppExitRoomDelegateHandle);
		Muc->OnRoomMemberJoin().Remove(OnXmppRoomMemberJoinDelegateHandle);
		Muc->OnRoomMemberExit().Remove(OnXmppRoomMemberExitDelegateHandle);
		Muc->OnRoomMemberChanged().Remove(OnXmppRoomMemberChangedDelegateHandle);
		Muc->OnRoomChatReceived().Remove(OnXmppRoomChatReceivedDelegateHandle);
	}
	XmppConnection->OnLoginChanged().Remove(OnXmppLoginChangedDelegateHandle);
	// A removed connection reports nothing more, its logout included (the identity removes the connection from
	// inside that very event): its rooms end with it, once.
	HandleLoggedOut(XmppConnection->GetUserJid().Id);
}

// ---- XMPP results ----

template <typename EventFn>
void FOnlineChatJix::HandleRoomResult(const TCHAR* Name, EventFn&& Fire, const TSharedRef<IXmppConnection>& Connection,
                                      bool bSuccess, const FXmppRoomId& RoomId, const FString& Error)
{
	const FUniqueNetIdString UserId(Connection->GetUserJid().Id);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::%s - entered - user(%s) room(%s)"), Name,
	       *UserId.ToString(), *RoomId);
	if (!bSuccess)
	{
		Fire(UserId, RoomId, false, Error);
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::%s - failure - user(%s) room(%s)"), Name,
		       *UserId.ToString(), *RoomId);
		return;
	}
	// The refresh must come before the event, so that a listener asking for the room's info,
	// members or messages finds them in place. It also means that member joins owed by the refresh
	// are announced before the room's own result.
	UpdateCachedXmppRoom(Connection, RoomId);
	Fire(UserId, RoomId, true, Error);
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::%s - success - user(%s) room(%s)"), Name, *UserId.ToString(),
	       *RoomId);
}

// On success the shared path also puts the new room into the creator's cache, so a created room
// needs no separate join to be listed.
void FOnlineChatJix::OnXmppRoomCreated(const TSharedRef<IXmppConnection>& Connection, bool bSuccess,
                                       const FXmppRoomId& RoomId, const FString& Error)
{
	HandleRoomResult(
	    TEXT("OnXmppRoomCreated"), [this](auto&&... Args) { TriggerOnChatRoomCreatedDelegates(Args...); }, Connection,
	    bSuccess, RoomId, Error);
}

void FOnlineChatJix::OnXmppRoomConfigured(const TSharedRef<IXmppConnection>& Connection, bool bSuccess,
                                          const FXmppRoomId& RoomId, const FString& Error)
{
	HandleRoomResult(
	    TEXT("OnXmppRoomConfigured"), [this](auto&&... Args) { TriggerOnChatRoomConfiguredDelegates(Args...); },
	    Connection, bSuccess, RoomId, Error);
}

void FOnlineChatJix::OnXmppJoinPublicRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess,
                                          const FXmppRoomId& RoomId, const FString& Error)
{
	HandleRoomResult(
	    TEXT("OnXmppJoinPublicRoom"), [this](auto&&... Args) { TriggerOnChatRoomJoinPublicDelegates(Args...); },
	    Connection, bSuccess, RoomId, Error);
}

void FOnlineChatJix::OnXmppJoinPrivateRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess,
                                           const FXmppRoomId& RoomId, const FString& Error)
{
	HandleRoomResult(
	    TEXT("OnXmppJoinPrivateRoom"), [this](auto&&... Args) { TriggerOnChatRoomJoinPrivateDelegates(Args...); },
	    Connection, bSuccess, RoomId, Error);
}

// Does not use HandleRoomResult, because an exit ends the cached room instead of refreshing it.
void FOnlineChatJix::OnXmppExitRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess,
                                    const FXmppRoomId& RoomId, const FString& Error)
{
	const FUniqueNetIdString UserId(Connection->GetUserJid().Id);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppExitRoom - user(%s) room(%s)"), *UserId.ToString(),
	       *RoomId);
	// Fired while the room is still cached, so a listener can still look up its info and members.
	// HandleLoggedOut works the other way round and empties the cache first.
	TriggerOnChatRoomExitDelegates(UserId, RoomId, bSuccess, Error);
	// Looked up only after the event, since a listener may have changed the map. The room is
	// dropped whatever bSuccess says; the flag affects just the event and the log.
	if (TMap<FString, FChatRoomJix>* Rooms = CachedRooms.Find(UserId.ToString()))
	{
		Rooms->Remove(RoomId);
	}
	else
	{
		UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppExitRoom - user doesn't exist"));
	}
	if (!bSuccess)
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::OnXmppExitRoom - failure - user(%s) room(%s)"),
		       *UserId.ToString(), *RoomId);
		return;
	}
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::OnXmppExitRoom - success - user(%s) room(%s)"),
	       *UserId.ToString(), *RoomId);
}

// Brings the cached room in line with the XMPP module in a fixed order: info, members, messages,
// then the joins held back during the member pass. A room not yet cached is created here.
void FOnlineChatJix::UpdateCachedXmppRoom(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId)
{
	TSharedPtr<IXmppMultiUserChat> Muc = Connection->MultiUserChat();
	if (!Muc.IsValid())
	{
		return;
	}
	// Cache entries made here are keyed by the JID's Id, while the queries look them up by the
	// unique id's ToString. The two texts must be the same for a user to find their rooms.
	const FString UserIdText = Connection->GetUserJid().Id;
	const FUniqueNetIdString UserId(UserIdText);
	FChatRoomJix& Room = CachedRooms.FindOrAdd(UserIdText).FindOrAdd(RoomId);
	FXmppRoomInfo Info;
	Muc->GetRoomInfo(RoomId, Info);
	Room.UpdateXmppInfo(Info);

	TArray<TSharedRef<FXmppChatMember>> XmppMembers;
	Muc->GetMembers(RoomId, XmppMembers);
	// Members whose sanitizer answered inside the call: their held joins fire once the refresh is done.
	TArray<FUniqueNetIdRef> JoinsOwed;
	for (const TSharedRef<FXmppChatMember>& XmppMember : XmppMembers)
	{
		bool bJoinOwed = false;
		TSharedRef<FChatRoomMemberJix> Member =
		    UpdateMemberAndSanitize(Connection, RoomId, Room, *XmppMember, bJoinOwed);
		if (bJoinOwed)
		{
			// Only the id is collected. Firing at once would let listeners run in the middle of
			// the member loop, with the room half refreshed.
			JoinsOwed.Add(Member->UserId);
		}
	}
	auto FireJoinsOwed = [&]
	{
		for (const FUniqueNetIdRef& MemberId : JoinsOwed)
		{
			TriggerOnChatRoomMemberJoinDelegates(UserId, RoomId, *MemberId);
		}
	};

	// Sanitizing above may answer inside the call and fire events; the room stays where it is in the cache.
	FChatRoomJix* Current = FindCachedRoom(UserIdText, RoomId);
	if (Current == nullptr)
	{
		return;
	}
	// Read after the members are in the cache, so that ResolveSenderId can fall back on them when
	// it works out who sent a line for the block check.
	TArray<TSharedRef<FXmppChatMessage>> XmppMessages;
	Muc->GetLastMessages(RoomId, -1, XmppMessages);
	for (const TSharedRef<FXmppChatMessage>& XmppMessage : XmppMessages)
	{
		// A refresh brings the module's whole history again; keep each line once, and none of a blocked sender.
		if (Current->HasXmppMessage(*XmppMessage) ||
		    IsPlayerBlocked(UserId,
		                    FUniqueNetIdString(ResolveSenderId(Muc.Get(), *Current, RoomId, XmppMessage->FromJid))))
		{
			continue;
		}
		Current->AddXmppMessage(*XmppMessage);
	}
	// Comes last, so a listener told of a member's join already sees the refreshed members and
	// history.
	FireJoinsOwed();
}

// Stores one module member in the room and starts nickname sanitizing if needed. The caller reads
// the outcome from two flags. bOutJoinOwed set: the answer came inside the call and the caller
// must fire the join. Otherwise bSanitizingNickname set: the answer is pending, so fire nothing
// yet. Neither: the member can be announced as it is.
TSharedRef<FChatRoomMemberJix> FOnlineChatJix::UpdateMemberAndSanitize(const TSharedRef<IXmppConnection>& Connection,
                                                                       const FXmppRoomId& RoomId, FChatRoomJix& Room,
                                                                       const FXmppChatMember& XmppMember,
                                                                       bool& bOutJoinOwed)
{
	bOutJoinOwed = false;
	bool bClaimDiffers = false;
	// The key is needed here just for the warning; UpdateXmppMember takes the whole XMPP member
	// and settles its entry itself.
	const FString Key = FChatRoomMemberJix::GetMemberKey(XmppMember, &bClaimDiffers);
	if (bClaimDiffers)
	{
		UE_LOG(LogOnlineChat, Warning,
		       TEXT("FOnlineChatJix - user(%s) room(%s) member(%s) claims another user id; using its real id"),
		       *Connection->GetUserJid().Id, *RoomId, *Key);
	}
	bool bNeedsSanitization = false;
	TSharedRef<FChatRoomMemberJix> Member = Room.UpdateXmppMember(XmppMember, bNeedsSanitization);
	// All three tests matter: the update must ask for it, no request may already be running for
	// this member, and no sanitized name may be present. Repeated updates during a pending request
	// therefore do not start a second one.
	if (bNeedsSanitization && !Member->bSanitizingNickname && Member->SanitizedNickname.IsEmpty())
	{
		bOutJoinOwed = SanitizeRoomMember(Connection, RoomId, Member);
	}
	return Member;
}

// Turns a room JID into a user id, trying the best source first: the module's current occupant,
// then the cached member with that JID, and last the id parsed out of the JID text. A null Muc
// skips the first step. The last step can yield an id that belongs to no cached member.
FString FOnlineChatJix::ResolveSenderId(IXmppMultiUserChat* Muc, const FChatRoomJix& Room, const FXmppRoomId& RoomId,
                                        const FXmppUserJid& MemberJid) const
{
	if (Muc != nullptr)
	{
		if (TSharedPtr<FXmppChatMember> XmppMember = Muc->GetMember(RoomId, MemberJid))
		{
			return FChatRoomMemberJix::GetMemberKey(*XmppMember);
		}
	}
	if (TSharedPtr<FChatRoomMemberJix> Cached = Room.FindMemberByJid(MemberJid))
	{
		return Cached->UserId->ToString();
	}
	FString Nickname;
	FString UserIdText;
	FString Resource;
	FChatRoomMemberJix::ParseMemberJid(Nickname, UserIdText, Resource, MemberJid);
	return UserIdText;
}

// ---- member events ----

void FOnlineChatJix::OnXmppRoomMemberJoin(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
                                          const FXmppUserJid& MemberJid)
{
	const FString UserIdText = Connection->GetUserJid().Id;
	const FUniqueNetIdString UserId(UserIdText);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppRoomMemberJoin - entered - user(%s) room(%s)"),
	       *UserIdText, *RoomId);
	// Looked up once for both tests. An uncached room with a remembered join is simply still
	// waiting for its result and returns quietly; an uncached room without one is reported as a
	// failure below.
	FChatRoomJix* Room = FindCachedRoom(UserIdText, RoomId);
	if (Room == nullptr && HasRememberedJoin(UserIdText, RoomId))
	{
		// The join result's refresh brings the members.
		return;
	}
	TSharedPtr<IXmppMultiUserChat> Muc = Connection->MultiUserChat();
	TSharedPtr<FXmppChatMember> XmppMember = Muc ? Muc->GetMember(RoomId, MemberJid) : nullptr;
	const TCHAR* Problem = nullptr;
	// The first matching reason is the one logged. Getting past all three tests proves that both
	// Room and XmppMember are set, and the code after them dereferences both.
	if (!CachedRooms.Contains(UserIdText))
	{
		Problem = TEXT("FOnlineChatJix::OnXmppRoomMemberJoin - user doesn't exist");
	}
	else if (!XmppMember.IsValid())
	{
		Problem = TEXT("FOnlineChatJix::OnXmppRoomMemberJoin - member doesn't exist");
	}
	else if (Room == nullptr)
	{
		Problem = TEXT("FOnlineChatJix::OnXmppRoomMemberJoin - room doesn't exist");
	}
	if (Problem != nullptr)
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("%s"), Problem);
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::OnXmppRoomMemberJoin - failure - user(%s) room(%s)"),
		       *UserIdText, *RoomId);
		return;
	}
	bool bJoinOwed = false;
	TSharedRef<FChatRoomMemberJix> Member = UpdateMemberAndSanitize(Connection, RoomId, *Room, *XmppMember, bJoinOwed);
	// A name answered inside the call owes its held join; one that was never sanitized joins as it is.
	if (bJoinOwed || !Member->bSanitizingNickname)
	{
		TriggerOnChatRoomMemberJoinDelegates(UserId, RoomId, *Member->UserId);
	}
	// Member is a shared reference, so it can still be logged even if a listener removed it from
	// the room during the event.
	UE_LOG(LogOnlineChat, Verbose,
	       TEXT("FOnlineChatJix::OnXmppRoomMemberJoin - success - user(%s) room(%s) member(%s)"), *UserIdText, *RoomId,
	       *Member->UserId->ToString());
}

void FOnlineChatJix::OnXmppRoomMemberExit(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
                                          const FXmppUserJid& MemberJid)
{
	const FString UserIdText = Connection->GetUserJid().Id;
	const FUniqueNetIdString UserId(UserIdText);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppRoomMemberExit - entered - user(%s) room(%s)"),
	       *UserIdText, *RoomId);
	FChatRoomJix* Room = FindCachedRoom(UserIdText, RoomId);
	if (Room == nullptr)
	{
		UE_LOG(LogOnlineChat, VeryVerbose,
		       CachedRooms.Contains(UserIdText) ? TEXT("FOnlineChatJix::OnXmppRoomMemberExit - room doesn't exist")
		                                        : TEXT("FOnlineChatJix::OnXmppRoomMemberExit - user doesn't exist"));
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::OnXmppRoomMemberExit - failure - user(%s) room(%s)"),
		       *UserIdText, *RoomId);
		return;
	}
	// The module has already dropped the occupant: find it by its room JID in the cache.
	const FString MemberKey = ResolveSenderId(nullptr, *Room, RoomId, MemberJid);
	// A separate copy of the id, so that it outlives the member entry when a listener or the
	// removal below drops that entry.
	const FUniqueNetIdString MemberId(MemberKey);
	if (const TSharedRef<FChatRoomMemberJix>* Member = Room->Members.Find(MemberKey))
	{
		// A member whose name is still being sanitized has its join held back, so its departure is
		// silent too; otherwise listeners would hear of an exit for someone not yet announced.
		if (!(*Member)->bSanitizingNickname)
		{
			TriggerOnChatRoomMemberExitDelegates(UserId, RoomId, MemberId);
		}
	}
	// The event may have changed the cache.
	if (FChatRoomJix* Current = FindCachedRoom(UserIdText, RoomId))
	{
		// Runs for silent departures as well, so a held member does not linger in the room.
		Current->RemoveXmppMember(MemberId);
	}
	UE_LOG(LogOnlineChat, Verbose,
	       TEXT("FOnlineChatJix::OnXmppRoomMemberExit - success - user(%s) room(%s) member(%s)"), *UserIdText, *RoomId,
	       *MemberKey);
}

void FOnlineChatJix::OnXmppRoomMemberChanged(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
                                             const FXmppUserJid& MemberJid)
{
	const FString UserIdText = Connection->GetUserJid().Id;
	const FUniqueNetIdString UserId(UserIdText);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppRoomMemberChanged - entered - user(%s) room(%s)"),
	       *UserIdText, *RoomId);
	TSharedPtr<IXmppMultiUserChat> Muc = Connection->MultiUserChat();
	TSharedPtr<FXmppChatMember> XmppMember = Muc ? Muc->GetMember(RoomId, MemberJid) : nullptr;
	FChatRoomJix* Room = FindCachedRoom(UserIdText, RoomId);
	// Unlike the join handler, this one makes no exception for a room still waiting for its
	// result: a change in an uncached room is logged as a failure and dropped.
	if (Room == nullptr || !XmppMember.IsValid())
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::OnXmppRoomMemberChanged - failure - user(%s) room(%s)"),
		       *UserIdText, *RoomId);
		return;
	}
	bool bJoinOwed = false;
	TSharedRef<FChatRoomMemberJix> Member = UpdateMemberAndSanitize(Connection, RoomId, *Room, *XmppMember, bJoinOwed);
	// A renamed member's held join, as a later answer would fire it; an update only for a member not held.
	if (bJoinOwed)
	{
		TriggerOnChatRoomMemberJoinDelegates(UserId, RoomId, *Member->UserId);
	}
	else if (!Member->bSanitizingNickname)
	{
		TriggerOnChatRoomMemberUpdateDelegates(UserId, RoomId, *Member->UserId);
	}
	UE_LOG(LogOnlineChat, Verbose,
	       TEXT("FOnlineChatJix::OnXmppRoomMemberChanged - success - user(%s) room(%s) member(%s)"), *UserIdText,
	       *RoomId, *Member->UserId->ToString());
}

// ---- login changes ----

void FOnlineChatJix::OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState)
{
	const FString UserIdText = UserJid.Id;
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppLoginChanged user(%s) state(%s)"), *UserIdText,
	       LoginState == EXmppLoginStatus::LoggedIn ? TEXT("LoggedIn") : TEXT("LoggedOut"));
	// Every state other than LoggedIn is treated as a logout.
	if (LoginState != EXmppLoginStatus::LoggedIn)
	{
		HandleLoggedOut(UserIdText);
		return;
	}
	// The first login seen only sets the flag. Replaying starts with the next one, when the joins
	// left in RoomJoins are those that HandleLoggedOut chose to keep.
	if (!bPastInitialLogin)
	{
		bPastInitialLogin = true;
		return;
	}
	const TMap<FString, FOnlineChatJixJoin>* Joins = RoomJoins.Find(UserIdText);
	if (Joins == nullptr)
	{
		return;
	}
	// The replay re-remembers each join; work on a copy.
	TArray<FOnlineChatJixJoin> Replay;
	// JoinRoom ends in RememberJoin, which writes to the very map Joins points into, so calling it
	// from inside this loop would change the map under its own iteration.
	for (const auto& Pair : *Joins)
	{
		Replay.Add(Pair.Value);
	}
	const FUniqueNetIdString UserId(UserIdText);
	for (const FOnlineChatJixJoin& Join : Replay)
	{
		// The flag is reliable for joined rooms because JoinRoom set it to match the kind used;
		// for created rooms it is the value given to CreateRoom. A replay that fails to start
		// leaves its remembered entry in place for the next login.
		if (Join.ChatRoomConfig.bPasswordRequired)
		{
			JoinPrivateRoom(UserId, Join.RoomId, Join.Nickname, Join.ChatRoomConfig);
		}
		else
		{
			JoinPublicRoom(UserId, Join.RoomId, Join.Nickname, Join.ChatRoomConfig);
		}
	}
}

// Splits a user's state at logout: joins marked bRejoinOnDisconnect survive for the next login,
// while all cached rooms end. With room A marked and room B not, both fire an exit event if
// cached, but only A is joined again.
void FOnlineChatJix::HandleLoggedOut(const FString& UserIdText)
{
	if (TMap<FString, FOnlineChatJixJoin>* Joins = RoomJoins.Find(UserIdText))
	{
		// Keys are gathered first and removed afterwards, because removing entries inside the
		// range loop would disturb the iteration.
		TArray<FString> Forget;
		for (const auto& Pair : *Joins)
		{
			if (!Pair.Value.ChatRoomConfig.bRejoinOnDisconnect)
			{
				Forget.Add(Pair.Key);
			}
		}
		for (const FString& RoomId : Forget)
		{
			UE_LOG(LogOnlineChat, Verbose, TEXT("Removing room id:%s"), *RoomId);
			Joins->Remove(RoomId);
		}
	}
	TMap<FString, FChatRoomJix> Rooms;
	// Moves the rooms out of the cache before any event fires. Listeners already find the user
	// without rooms, may change the cache freely while the loop walks the local copy, and a
	// repeated logout stops here.
	if (!CachedRooms.RemoveAndCopyValue(UserIdText, Rooms))
	{
		return;
	}
	const FUniqueNetIdString UserId(UserIdText);
	for (const auto& Pair : Rooms)
	{
		UE_LOG(LogOnlineChat, Verbose, TEXT("Removing cached room id:%s"), *Pair.Key);
		// Reported as a successful exit, with the text in the error argument giving the reason. It
		// bypasses OnXmppExitRoom, since no exit request was made.
		TriggerOnChatRoomExitDelegates(UserId, Pair.Key, true, TEXT("OnXmppLoginChanged: Room left"));
	}
}
