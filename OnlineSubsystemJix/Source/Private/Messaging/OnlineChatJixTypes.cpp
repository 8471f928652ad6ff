// The chat service's records: chat lines, room information, room members with the room nickname format, and the
// cached room with its members and bounded history.
#include "Messaging/OnlineChatJix.h"

#include "Core/OnlineSubsystemJixLog.h"

namespace
{
TSharedRef<const FUniqueNetIdString> MakeId(const FString& Text)
{
	return FUniqueNetIdString::Create(Text);
}

} // namespace

// ---- FChatMessageJix ----

FChatMessageJix::FChatMessageJix(const FXmppChatMessage& InXmppChatMessage, bool bInPrivate)
    : XmppChatMessage(InXmppChatMessage), UserId(MakeId(FString())), Nickname(TEXT("unknown")), bPrivate(bInPrivate)
{
	// A private line's sender is a plain user address, so the id is the JID's Id part and the
	// nickname stays "unknown". A room line comes from an occupant address, where Id names the
	// room and the sender has to be parsed out of the resource.
	if (bPrivate)
	{
		UserId = MakeId(XmppChatMessage.FromJid.Id);
		return;
	}
	FString ParsedNickname;
	FString ParsedUserId;
	FString ParsedResource;
	FChatRoomMemberJix::ParseMemberJid(ParsedNickname, ParsedUserId, ParsedResource, XmppChatMessage.FromJid);
	Nickname = ParsedNickname;
	UserId = MakeId(ParsedUserId);
}

// Sender, timestamp and body must all agree. The body goes through Equals because the == operator
// of FString ignores case, which would merge "OK" and "ok".
bool FChatMessageJix::IsSameLine(const FXmppChatMessage& Other) const
{
	return XmppChatMessage.FromJid == Other.FromJid && XmppChatMessage.Timestamp == Other.Timestamp &&
	       XmppChatMessage.Body.Equals(Other.Body, ESearchCase::CaseSensitive);
}

// ---- FChatRoomInfoJix ----

FChatRoomInfoJix::FChatRoomInfoJix() : OwnerId(MakeId(FString())) {}

FChatRoomInfoJix::FChatRoomInfoJix(const FXmppRoomInfo& InXmppRoomInfo)
    : XmppRoomInfo(InXmppRoomInfo), OwnerId(MakeId(InXmppRoomInfo.OwnerId))
{
}

FString FChatRoomInfoJix::ToDebugString() const
{
	// The owner is held twice, as text in XmppRoomInfo and as OwnerId. Code that changes one must
	// change the other, or this check fires.
	ensure(XmppRoomInfo.OwnerId == OwnerId->ToString());
	const FString Room = FString::Printf(TEXT("%s Owner: %s Subj: %s Priv: %d"), *XmppRoomInfo.Id,
	                                     *XmppRoomInfo.OwnerId, *XmppRoomInfo.Subject, XmppRoomInfo.bIsPrivate ? 1 : 0);
	return FString::Printf(TEXT("Room:[%s] Config: %s Joined: %d"), *Room, *RoomConfig.ToDebugString(),
	                       bIsJoined ? 1 : 0);
}

// ---- FChatRoomMemberJix ----

FChatRoomMemberJix::FChatRoomMemberJix(const FXmppChatMember& InXmppChatMember)
    : XmppChatMember(InXmppChatMember), UserId(MakeId(FString())), Nickname(TEXT("unknown"))
{
	// The parsed id is dropped here: UserId comes from GetMemberKey, so that a real address can
	// overrule the id claimed in the nickname.
	FString ParsedUserId;
	ParseMemberJid(Nickname, ParsedUserId, Resource, XmppChatMember.MemberJid);
	UserId = MakeId(GetMemberKey(XmppChatMember));
	// The nickname only claims a resource: the real one decides the member's platform when the room tells it.
	if (HasRealJid(XmppChatMember))
	{
		Resource = XmppChatMember.UserPresence.UserJid.Resource;
	}
}

// Splits a room nickname of the form name:id:resource at its first two colons; later colons stay
// in the resource. "Ann:42:PC:x" gives "Ann", "42" and "PC:x". With fewer than two colons, as in
// "Ann:42", the whole resource becomes the nickname, the full JID path becomes the user id, and
// OutResource keeps the value the caller passed in.
void FChatRoomMemberJix::ParseMemberJid(FString& OutNickname, FString& OutUserId, FString& OutResource,
                                        const FXmppUserJid& MemberJid)
{
	FString First;
	FString Rest;
	FString Second;
	FString Remainder;
	if (MemberJid.Resource.Split(TEXT(":"), &First, &Rest) && Rest.Split(TEXT(":"), &Second, &Remainder))
	{
		OutNickname = First;
		OutUserId = Second;
		OutResource = Remainder;
		return;
	}
	OutUserId = MemberJid.GetFullPath();
	OutNickname = MemberJid.Resource;
}

bool FChatRoomMemberJix::HasRealJid(const FXmppChatMember& XmppMember)
{
	// Without a real address the module reports the occupant's room JID there.
	const FXmppUserJid& Real = XmppMember.UserPresence.UserJid;
	// Only Id and Domain are compared, since an occupant's room JID shares both with the room. For
	// a member of lobby@conf, a reported lobby@conf/Ann:42:PC is no real address, while 77@host
	// is.
	return Real.IsValid() && !(Real.Id == XmppMember.MemberJid.Id && Real.Domain == XmppMember.MemberJid.Domain);
}

// Chooses the id a member is stored under. A real address wins over the nickname's claim:
// "Ann:42:PC" with real Id "77" gives "77" and sets the flag, and without a real address it gives
// "42" and clears it.
FString FChatRoomMemberJix::GetMemberKey(const FXmppChatMember& XmppMember, bool* bOutClaimDiffers)
{
	FString ParsedNickname;
	FString ParsedUserId;
	FString ParsedResource;
	ParseMemberJid(ParsedNickname, ParsedUserId, ParsedResource, XmppMember.MemberJid);
	const FXmppUserJid& Real = XmppMember.UserPresence.UserJid;
	const bool bDiffers = HasRealJid(XmppMember) && Real.Id != ParsedUserId;
	if (bOutClaimDiffers)
	{
		*bOutClaimDiffers = bDiffers;
	}
	return bDiffers ? Real.Id : ParsedUserId;
}

FString FChatRoomMemberJix::ToDebugString() const
{
	return FString::Printf(TEXT("Id: %s Xmpp: %s Nick: %s SanNick: %s Res: %s PendingMsg: %d"),
	                       *UserId->ToDebugString(), *XmppChatMember.ToDebugString(), *Nickname, *SanitizedNickname,
	                       *Resource, PendingMessages.Num());
}

// ---- FChatRoomJix ----

FChatRoomJix::FChatRoomJix() : RoomInfo(MakeShared<FChatRoomInfoJix>()) {}

void FChatRoomJix::UpdateXmppInfo(const FXmppRoomInfo& XmppRoomInfo)
{
	*RoomInfo = FChatRoomInfoJix(XmppRoomInfo);
	// Has to follow the assignment, which overwrites the whole record, this flag included. The
	// record is assigned in place, so holders of the shared RoomInfo see the new values.
	RoomInfo->bIsJoined = true;
}

// Adds the member or refreshes the existing object in place, so references handed out earlier stay
// current and its PendingMessages survive. bNeedsSanitization tells the caller whether the display
// name is new.
TSharedRef<FChatRoomMemberJix> FChatRoomJix::UpdateXmppMember(const FXmppChatMember& XmppMember,
                                                              bool& bNeedsSanitization)
{
	// Building a full record applies the constructor's parsing and key choice, so lookup and
	// storage agree on the key.
	const FChatRoomMemberJix Fresh(XmppMember);
	const FString Key = Fresh.UserId->ToString();
	TSharedRef<FChatRoomMemberJix>* Found = Members.Find(Key);
	if (Found == nullptr)
	{
		bNeedsSanitization = true;
		return Members.Add(Key, MakeShared<FChatRoomMemberJix>(XmppMember));
	}
	FChatRoomMemberJix& Member = Found->Get();
	// The parsed display part: the module's nickname is the whole room nickname.
	bNeedsSanitization = Fresh.Nickname != Member.Nickname;
	Member.XmppChatMember = Fresh.XmppChatMember;
	Member.UserId = Fresh.UserId;
	Member.Nickname = Fresh.Nickname;
	if (bNeedsSanitization)
	{
		// The sanitized text belonged to the previous nickname, so it is dropped together with the
		// in-progress mark.
		Member.bSanitizingNickname = false;
		Member.SanitizedNickname.Empty();
	}
	return *Found;
}

// The id text must be the key chosen by GetMemberKey. Removing an unknown id does nothing.
void FChatRoomJix::RemoveXmppMember(const FUniqueNetId& MemberId)
{
	Members.Remove(MemberId.ToString());
}

TSharedRef<FChatMessageJix> FChatRoomJix::AddXmppMessage(const FXmppChatMessage& XmppMessage)
{
	TSharedRef<FChatMessageJix> Message = MakeShared<FChatMessageJix>(XmppMessage, false);
	LastMessages.Add(Message);
	if (LastMessages.Num() > MaxMessageHistoryLength)
	{
		// Trims from the front, so the oldest lines go first. The caller's reference to the new
		// message is shared and does not depend on the history keeping it.
		LastMessages.RemoveAt(0, LastMessages.Num() - MaxMessageHistoryLength);
	}
	return Message;
}

// Finds duplicates only among the lines still held: one already trimmed by AddXmppMessage counts
// as new.
bool FChatRoomJix::HasXmppMessage(const FXmppChatMessage& XmppMessage) const
{
	return LastMessages.ContainsByPredicate([&](const TSharedRef<FChatMessageJix>& Message)
	                                        { return Message->IsSameLine(XmppMessage); });
}

// Members are keyed by user id, not by room address, so this has to scan them. Null means no
// member has that JID.
TSharedPtr<FChatRoomMemberJix> FChatRoomJix::FindMemberByJid(const FXmppUserJid& MemberJid) const
{
	for (const auto& Pair : Members)
	{
		if (Pair.Value->XmppChatMember.MemberJid == MemberJid)
		{
			return Pair.Value;
		}
	}
	return nullptr;
}

FString FChatRoomJix::ToDebugString() const
{
	FString MemberText;
	for (const auto& Pair : Members)
	{
		MemberText += FString::Printf(TEXT("%s,"), *Pair.Value->ToDebugString());
	}
	return FString::Printf(TEXT("Info: %s NumMessages: %d Members: %s "), *RoomInfo->ToDebugString(),
	                       LastMessages.Num(), *MemberText);
}

// ---- FOnlineChatJixJoin ----

FString FOnlineChatJixJoin::ToDebugString() const
{
	return FString::Printf(TEXT("Room: %s Nick: %s %s"), *RoomId, *Nickname, *ChatRoomConfig.ToDebugString());
}
