// The chat service's lines: sending room and private chat, the send and receive filters of private chat (block
// list, same game, restricted platforms), receiving lines, and the sanitizing of member and sender names during
// which their join event and lines are held.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Identity/OnlineIdentityJix.h"
#include "Messaging/OnlineChatJix.h"
#include "PlatformTime.h"
#include "Social/OnlineFriendsJix.h"

namespace
{
// Keeps at most Max entries, dropping the oldest.
template <typename T> void AddBounded(TArray<T>& List, const T& Item, int32 Max)
{
	List.Add(Item);
	// The item is added first and the overflow is then cut from the front, so the newest entry
	// stays for a Max of at least one. With Max 10 and ten entries, an eleventh makes Num 11, and
	// RemoveAt(0, 1) drops the oldest.
	if (List.Num() > Max)
	{
		List.RemoveAt(0, List.Num() - Max);
	}
}
} // namespace

// ---- sending ----

bool FOnlineChatJix::SendRoomChat(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& MsgBody)
{
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::SendRoomChat - entered - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<IXmppMultiUserChat> Muc;
	bool bStarted = false;
	// Neither the block list nor the cached room is consulted here: the request goes straight to
	// the user's room service, whose answer decides the result. The line is not added to the
	// room's history either; OnXmppRoomChatReceived does that for lines that arrive.
	if (GetMultiUserChat(UserId, Connection, Muc))
	{
		bStarted = Muc->SendChat(RoomId, MsgBody);
		UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::SendRoomChat - sent - user(%s) room(%s) body(%s)"),
		       *UserId.ToDebugString(), *RoomId, *MsgBody);
	}
	if (!bStarted)
	{
		UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::SendRoomChat - failure - user(%s) room(%s)"),
		       *UserId.ToDebugString(), *RoomId);
		return false;
	}
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::SendRoomChat - success - user(%s) room(%s)"),
	       *UserId.ToDebugString(), *RoomId);
	return true;
}

bool FOnlineChatJix::SendPrivateChat(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId,
                                     const FString& MsgBody)
{
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::SendPrivateChat - entered - user(%s) recipient(%s)"),
	       *UserId.ToDebugString(), *RecipientId.ToDebugString());
	TSharedPtr<IXmppConnection> Connection = JixSubsystem->GetXmppConnection(UserId);
	TSharedPtr<IXmppChat> Chat = Connection.IsValid() ? Connection->PrivateChat() : nullptr;
	// Stays false in three cases that the caller cannot tell apart: no connection or chat service,
	// a recipient refused by IsChatAllowed, and a SendChat that did not start. Only the refusal
	// logs a warning of its own.
	bool bStarted = false;
	if (Chat.IsValid())
	{
		if (!IsChatAllowed(UserId, RecipientId))
		{
			UE_LOG(LogOnlineChat, Warning,
			       TEXT("FOnlineChatJix::SendPrivateChat - failure - user(%s) recipient(%s). Not allowed to chat "
			            "with user"),
			       *UserId.ToDebugString(), *RecipientId.ToDebugString());
		}
		else
		{
			FXmppChatMessage Message;
			Message.FromJid = FXmppUserJid(UserId.ToString());
			// The address may name one particular client of the recipient, while SendChat below is
			// still given the plain user id.
			Message.ToJid = GetChatRecipientJid(UserId, RecipientId);
			Message.Body = MsgBody;
			// True means that the connection took the line, not that the recipient got it.
			bStarted = Chat->SendChat(RecipientId.ToString(), Message);
			UE_LOG(LogOnlineChat, VeryVerbose,
			       TEXT("FOnlineChatJix::SendPrivateChat - sent - user(%s) recipient(%s) body(%s)"),
			       *UserId.ToDebugString(), *RecipientId.ToDebugString(), *MsgBody);
		}
	}
	if (!bStarted)
	{
		UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::SendPrivateChat - failure - user(%s) recipient(%s)"),
		       *UserId.ToDebugString(), *RecipientId.ToDebugString());
		return false;
	}
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::SendPrivateChat - success - user(%s) recipient(%s)"),
	       *UserId.ToDebugString(), *RecipientId.ToDebugString());
	return true;
}

// ---- filters ----

bool FOnlineChatJix::GetRecipientPresences(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId,
                                           TArray<TSharedPtr<FXmppUserPresence>>& OutPresences) const
{
	// Emptied before the connection is looked up, so a caller that ignores the result, as
	// GetChatRecipientJid does, loops over nothing on failure.
	OutPresences.Empty();
	TSharedPtr<IXmppConnection> Connection = JixSubsystem->GetXmppConnection(UserId);
	TSharedPtr<IXmppPresence> Presence = Connection.IsValid() ? Connection->Presence() : nullptr;
	if (!Presence.IsValid())
	{
		return false;
	}
	// The result is true even when the roster knows no presence of the recipient. Callers must
	// treat an empty list as a case of its own.
	Presence->GetRosterPresences(RecipientId.ToString(), OutPresences);
	return true;
}

bool FOnlineChatJix::IsPlayerBlocked(const FUniqueNetId& UserId, const FUniqueNetId& PeerId) const
{
	FOnlineFriendsJixPtr Friends = JixSubsystem->GetJixFriendsService();
	// Without a friends service nobody counts as blocked, so the block check lets everyone
	// through.
	return Friends.IsValid() && Friends->IsPlayerBlocked(UserId, PeerId);
}

// When private chat is limited to the same game, picks the full address of the first presence that
// runs this app, so the line goes to that client and not to another one the recipient has open.
// Otherwise the bare address is used, which names no client.
FXmppUserJid FOnlineChatJix::GetChatRecipientJid(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId) const
{
	const FXmppUserJid Bare(RecipientId.ToString());
	if (!bRestrictedGameOnly)
	{
		return Bare;
	}
	TArray<TSharedPtr<FXmppUserPresence>> Presences;
	GetRecipientPresences(UserId, RecipientId, Presences);
	const FString AppId = JixSubsystem->GetAppId();
	for (const TSharedPtr<FXmppUserPresence>& Presence : Presences)
	{
		if (Presence.IsValid() && Presence->AppId == AppId)
		{
			return Presence->UserJid;
		}
	}
	// Reached when no presence runs this app, or when the roster could not be read.
	// SendPrivateChat asks IsChatAllowed first, and under the same restriction that already
	// demands a matching presence.
	return Bare;
}

// Decides from the recipient's roster presences whether a private line may be sent. The block list
// comes first and overrules everything else; then the same-game rule, if set, decides alone; the
// platform rules count only when neither has settled the matter.
bool FOnlineChatJix::IsChatAllowed(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId) const
{
	if (IsPlayerBlocked(UserId, RecipientId))
	{
		return false;
	}
	const FString AppId = JixSubsystem->GetAppId();
	TArray<TSharedPtr<FXmppUserPresence>> Presences;
	if (bRestrictedGameOnly)
	{
		// The platform lists play no part in this mode. One valid presence in this app is enough,
		// and a missing roster or an empty presence list refuses the line.
		return GetRecipientPresences(UserId, RecipientId, Presences) &&
		       Presences.ContainsByPredicate([&](const TSharedPtr<FXmppUserPresence>& Presence)
		                                     { return Presence.IsValid() && Presence->AppId == AppId; });
	}
	// With no platform restricted there is nothing to check, so the roster is not read and a
	// recipient without any known presence can still be written to.
	if (RestrictedPlatforms.IsEmpty())
	{
		return true;
	}
	if (!GetRecipientPresences(UserId, RecipientId, Presences))
	{
		return false;
	}
	// One acceptable presence is enough, whatever the others are. Say platform A is restricted and
	// the owner is on B: a recipient in another game on A is refused, but one who also has a
	// presence on C is allowed. A recipient without valid presences falls through to the refusal
	// at the end.
	for (const TSharedPtr<FXmppUserPresence>& Presence : Presences)
	{
		if (!Presence.IsValid())
		{
			continue;
		}
		if (Presence->AppId == AppId || Presence->Platform == OwnersPlatform)
		{
			return true;
		}
		// An owner on a restricted platform does not get this way through: for them only the same
		// app or their own platform counts, as tested just above.
		if (!bOwnerOnRestrictedPlatform && !IsRestrictedPlatform(Presence->Platform))
		{
			return true;
		}
	}
	return false;
}

bool FOnlineChatJix::CanReceivePrivateMessageFromUser(const FUniqueNetId& UserId, const FXmppUserJid& SenderJid) const
{
	// The block list is checked before the app id, so playing the same game does not let a blocked
	// sender through.
	if (IsPlayerBlocked(UserId, FUniqueNetIdString(SenderJid.Id)))
	{
		return false;
	}
	FString AppId;
	FString Platform;
	// The app id and platform are read from the resource of the sender's address, not from the
	// roster, so a sender the roster does not know can be judged too.
	SenderJid.ParseResource(AppId, Platform);
	// The same game is accepted before any platform is looked at, so the restrictions below
	// concern only senders in other apps.
	if (AppId == JixSubsystem->GetAppId())
	{
		return true;
	}
	if (bRestrictedGameOnly || IsRestrictedPlatform(Platform))
	{
		return false;
	}
	return !bOwnerOnRestrictedPlatform || Platform == OwnersPlatform;
}

// ---- receiving ----

void FOnlineChatJix::OnXmppRoomChatReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
                                            const FXmppUserJid& MemberJid,
                                            const TSharedRef<FXmppChatMessage>& XmppChatMsg)
{
	const FString UserIdText = Connection->GetUserJid().Id;
	const FUniqueNetIdString UserId(UserIdText);
	FString ClaimedNickname;
	FString ClaimedId;
	FString ClaimedResource;
	FChatRoomMemberJix::ParseMemberJid(ClaimedNickname, ClaimedId, ClaimedResource, MemberJid);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppRoomChatReceived - user(%s) room(%s) - %s"),
	       *UserIdText, *RoomId, *XmppChatMsg->Body);
	FChatRoomJix* Room = FindCachedRoom(UserIdText, RoomId);
	// The join is remembered but its room is not in the cache, so the line is dropped quietly.
	// Without this test it would run into the warnings below, which are meant for rooms the user
	// has no part in.
	if (Room == nullptr && HasRememberedJoin(UserIdText, RoomId))
	{
		return;
	}
	const TCHAR* Problem = nullptr;
	// Both problems end in the same failure. The second also covers a sender address without a
	// resource, which names the room itself and no occupant. Past this block Room is not null,
	// which the code below relies on.
	if (!CachedRooms.Contains(UserIdText))
	{
		Problem = TEXT("FOnlineChatJix::OnXmppRoomChatReceived - user doesn't exist");
	}
	else if (Room == nullptr || XmppChatMsg->FromJid.Resource.IsEmpty())
	{
		Problem = TEXT("FOnlineChatJix::OnXmppRoomChatReceived - room doesn't exist");
	}
	if (Problem != nullptr)
	{
		UE_LOG(LogOnlineChat, Warning, TEXT("%s"), Problem);
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::OnXmppRoomChatReceived - failure - user(%s) room(%s)"),
		       *UserIdText, *RoomId);
		return;
	}
	// Who sent it is decided before the block check: a nickname may claim somebody else's id.
	TSharedPtr<IXmppMultiUserChat> Muc = Connection->MultiUserChat();
	const FString SenderId = ResolveSenderId(Muc.Get(), *Room, RoomId, MemberJid);
	if (SenderId != ClaimedId)
	{
		UE_LOG(LogOnlineChat, Warning,
		       TEXT("FOnlineChatJix::OnXmppRoomChatReceived - user(%s) room(%s) sender(%s) claims user id(%s)"),
		       *UserIdText, *RoomId, *SenderId, *ClaimedId);
	}
	// Checked before the line is stored, so a blocked sender's line reaches neither the history
	// nor the game.
	if (IsPlayerBlocked(UserId, FUniqueNetIdString(SenderId)))
	{
		UE_LOG(LogOnlineChat, Warning,
		       TEXT("FOnlineChatJix::OnXmppRoomChatReceived - user(%s) sender(%s). Ignoring message for blocked user"),
		       *UserIdText, *SenderId);
		UE_LOG(LogOnlineChat, Warning, TEXT("FOnlineChatJix::OnXmppRoomChatReceived - failure - user(%s) room(%s)"),
		       *UserIdText, *RoomId);
		return;
	}
	TSharedRef<FChatMessageJix> Message = Room->AddXmppMessage(*XmppChatMsg);
	// Replaces the id the message was built with by the resolved one. The history holds the same
	// object, so it shows the resolved sender as well.
	Message->UserId = FUniqueNetIdString::Create(SenderId);
	// Members is searched by the resolved id, not the claimed one, so a false claim cannot pick up
	// another member's sanitized name or hold state.
	const TSharedRef<FChatRoomMemberJix>* Member = Room->Members.Find(SenderId);
	const bool bHeld = Member != nullptr && (*Member)->bSanitizingNickname;
	if (bHeld)
	{
		// The line is in the room history already; only its event waits.
		// HandleChatRoomMemberNameSanitized fires it once the name is settled. When an eleventh
		// line arrives, the oldest held one leaves this list and gets no event.
		AddBounded((*Member)->PendingMessages, Message, FChatRoomMemberJix::MaxPendingSanitizationMessagesLength);
	}
	else if (Member != nullptr && !(*Member)->SanitizedNickname.IsEmpty())
	{
		Message->Nickname = (*Member)->SanitizedNickname;
	}
	UE_LOG(LogOnlineChat, VeryVerbose,
	       TEXT("FOnlineChatJix::OnXmppRoomChatReceived - user(%s) room(%s) sender(%s) body(%s)"), *UserIdText, *RoomId,
	       *SenderId, *XmppChatMsg->Body);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppRoomChatReceived - success - user(%s) room(%s)"),
	       *UserIdText, *RoomId);
	if (!bHeld)
	{
		TriggerOnChatRoomMessageReceivedDelegates(UserId, RoomId, Message);
	}
}

void FOnlineChatJix::OnXmppPrivateChatReceived(const TSharedRef<IXmppConnection>& Connection,
                                               const FXmppUserJid& FromJid,
                                               const TSharedRef<FXmppChatMessage>& XmppChatMsg)
{
	const FString UserIdText = Connection->GetUserJid().Id;
	const FUniqueNetIdString UserId(UserIdText);
	UE_LOG(LogOnlineChat, VeryVerbose,
	       TEXT("FOnlineChatJix::OnXmppPrivateChatReceived - entered - user(%s) sender(%s)"), *UserIdText, *FromJid.Id);
	// Runs before anything is held or asked, so a filtered sender starts no sanitizing request and
	// takes no place among the held lines.
	if (!CanReceivePrivateMessageFromUser(UserId, FromJid))
	{
		UE_LOG(LogOnlineChat, Warning,
		       TEXT("FOnlineChatJix::OnXmppPrivateChatReceived - user(%s) sender(%s). Ignoring message for filtered "
		            "user"),
		       *UserIdText, *FromJid.Id);
		return;
	}
	TSharedRef<FChatMessageJix> Message = MakeShared<FChatMessageJix>(*XmppChatMsg, true);
	UE_LOG(LogOnlineChat, VeryVerbose, TEXT("FOnlineChatJix::OnXmppPrivateChatReceived - user(%s) sender(%s) body(%s)"),
	       *UserIdText, *FromJid.Id, *XmppChatMsg->Body);
	FString AppId;
	FString Platform;
	FromJid.ParseResource(AppId, Platform);
	IMessageSanitizerPtr Sanitizer = GetSanitizerFor(UserIdText, Platform);
	// Without a sanitizer the line goes out at once under the name it came with. With one, it goes
	// out now only if an earlier request has already settled that nickname.
	bool bDeliver = !Sanitizer.IsValid();
	const FString Nickname = Message->Nickname;
	// Must be worked out before FindOrAdd below, which creates the entry. It makes the first line
	// of a nickname start the request, while later lines only join the wait.
	const bool bNewEntry = Sanitizer.IsValid() && !SanitizingPrivateMessages.Contains(Nickname);
	if (Sanitizer.IsValid())
	{
		// Entries are keyed by nickname alone and shared by all local users, so one answer serves
		// every user who waits for that name. The entry stays after the answer, and later lines
		// take the name from it.
		FSanitizedPrivateMessageNickname& Entry = SanitizingPrivateMessages.FindOrAdd(Nickname);
		Entry.LastMessageReceivedTime = FPlatformTime::Seconds();
		if (Entry.SanitizedName.IsEmpty())
		{
			// Each local user has a separate list under the nickname, so the limit of ten applies
			// per user and one user's lines do not push out another's.
			AddBounded(Entry.PendingMessages.FindOrAdd(UserIdText), Message, MaxPendingSanitizationMessagesLength);
		}
		else
		{
			Message->Nickname = Entry.SanitizedName;
			bDeliver = true;
		}
	}
	UE_LOG(LogOnlineChat, Verbose, TEXT("FOnlineChatJix::OnXmppPrivateChatReceived - success - user(%s) sender(%s)"),
	       *UserIdText, *FromJid.Id);
	if (bDeliver)
	{
		TriggerOnChatPrivateMessageReceivedDelegates(UserId, Message);
	}
	if (bNewEntry)
	{
		// Asked after the line is held, so an answer inside the call releases it.
		const uint64 RequestId = ++LastSanitizeRequestId;
		// The request id and the time-out are recorded before the sanitizer is called. An answer
		// inside the call then finds both and clears them; recorded afterwards, they would outlive
		// the finished request.
		PrivateSanitizeRequests.Add(Nickname, RequestId);
		StartSanitizeTimer(RequestId, [Nickname](FOnlineChatJix& Self)
		                   { Self.HandlePrivateMessageNameSanitized(false, FString(), Nickname); });
		// The nickname travels with the callback because the answer does not say which name it
		// belongs to, and the handler needs it to find the entry.
		Sanitizer->SanitizeDisplayName(
		    Nickname, FOnMessageProcessed::CreateThreadSafeSP(this, &FOnlineChatJix::HandlePrivateMessageNameSanitized,
		                                                      Nickname));
	}
}

// ---- sanitizing ----

IMessageSanitizerPtr FOnlineChatJix::GetSanitizerFor(const FString& LocalUserIdText, const FString& Platform) const
{
	// A null result tells the callers to use the name as it came. It is returned when the user has
	// no local index, when the subsystem has no sanitizer for that index, and when the other
	// player's platform is the excluded one.
	FOnlineIdentityJixPtr Identity = JixSubsystem->GetJixIdentityService();
	int32 LocalUserNum = 0;
	if (!Identity.IsValid() || !Identity->GetLocalUserIdx(FUniqueNetIdString(LocalUserIdText), LocalUserNum))
	{
		return nullptr;
	}
	FString ExcludedPlatform;
	IMessageSanitizerPtr Sanitizer = JixSubsystem->GetMessageSanitizer(LocalUserNum, ExcludedPlatform);
	if (Sanitizer.IsValid() && Platform.ToLower().Equals(ExcludedPlatform, ESearchCase::IgnoreCase))
	{
		return nullptr;
	}
	return Sanitizer;
}

void FOnlineChatJix::SanitizeRoomMember(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
                                        TSharedRef<FChatRoomMemberJix>& Member)
{
	const FString OwnId = Connection->GetUserJid().Id;
	// The user's own name is not sanitized, so their own member entry never waits for an answer.
	if (Member->UserId->ToString() == OwnId)
	{
		return;
	}
	FString AppId;
	FString Platform;
	FXmppUserJid::ParseResource(Member->Resource, AppId, Platform);
	IMessageSanitizerPtr Sanitizer = GetSanitizerFor(OwnId, Platform);
	if (!Sanitizer.IsValid())
	{
		return;
	}
	// The caller must have cleared any earlier sanitized name and must not ask again while a
	// request is running, because the member keeps the id of one request only.
	ensure(!Member->bSanitizingNickname && Member->SanitizedNickname.IsEmpty());
	const uint64 RequestId = ++LastSanitizeRequestId;
	const FString Nickname = Member->Nickname;
	Member->bSanitizingNickname = true;
	Member->SanitizeRequestId = RequestId;
	// A shared reference of its own, copied into the time-out and the callback, keeps the member
	// alive even if it leaves the room before the answer comes.
	TSharedRef<FChatRoomMemberJix> Held = Member;
	// Started before the sanitizer is called, so that an answer inside the call has a timer to
	// stop. The time-out reports a failure through the same handler as a real answer, which then
	// falls back to the original name.
	StartSanitizeTimer(
	    RequestId, [OwnId, RoomId, Held, Nickname, RequestId](FOnlineChatJix& Self)
	    { Self.HandleChatRoomMemberNameSanitized(false, FString(), OwnId, RoomId, Held, Nickname, RequestId); });
	Member->bInSanitizeCall = true;
	Sanitizer->SanitizeDisplayName(
	    Nickname, FOnMessageProcessed::CreateThreadSafeSP(this, &FOnlineChatJix::HandleChatRoomMemberNameSanitized,
	                                                      OwnId, FChatRoomId(RoomId), Held, Nickname, RequestId));
	Member->bInSanitizeCall = false;
}

void FOnlineChatJix::HandleChatRoomMemberNameSanitized(bool bSuccess, const FString& SanitizedNickname,
                                                       FString UserIdString, FChatRoomId RoomId,
                                                       TSharedRef<FChatRoomMemberJix> Member, FString Nickname,
                                                       uint64 RequestId)
{
	// Done before the stale checks, so an ignored answer also clears its timer. The id is the
	// request's own, so the timer of a newer request is left alone.
	StopSanitizeTimer(RequestId);
	// If request 7 timed out, its late answer finds the flag cleared. If the member was renamed
	// and request 8 is running, the answer to 7 fails on the id.
	if (!Member->bSanitizingNickname || Member->SanitizeRequestId != RequestId || Member->Nickname != Nickname)
	{
		// A newer request is running, or none is.
		return;
	}
	FChatRoomJix* Room = FindCachedRoom(UserIdString, RoomId);
	const TSharedRef<FChatRoomMemberJix>* Cached = Room ? Room->Members.Find(Member->UserId->ToString()) : nullptr;
	// Compares the objects, not the ids. A member who left and came back has the same id but may
	// be a new object, and an answer for the old one must not raise events.
	if (Cached == nullptr || &Cached->Get() != &Member.Get())
	{
		return;
	}
	Member->bSanitizingNickname = false;
	// A failed, empty or missing answer leaves the name as it came.
	Member->SanitizedNickname = bSuccess && !SanitizedNickname.IsEmpty() ? SanitizedNickname : Member->Nickname;
	// Taken out of the member before any event fires, because a handler may cause changes to the
	// list while the loop below is running.
	TArray<TSharedRef<FChatMessageJix>> Held = MoveTemp(Member->PendingMessages);
	Member->PendingMessages.Empty();
	const FUniqueNetIdString UserId(UserIdString);
	// An answer inside the request leaves the join event to the caller, which fires it as for any other member.
	if (!Member->bInSanitizeCall)
	{
		TriggerOnChatRoomMemberJoinDelegates(UserId, RoomId, *Member->UserId);
	}
	for (const TSharedRef<FChatMessageJix>& Message : Held)
	{
		// The room history shares these message objects, so the new name shows there too. The
		// events follow in the order in which the lines arrived.
		Message->Nickname = Member->SanitizedNickname;
		TriggerOnChatRoomMessageReceivedDelegates(UserId, RoomId, Message);
	}
}

void FOnlineChatJix::HandlePrivateMessageNameSanitized(bool bSuccess, const FString& SanitizedNickname,
                                                       FString Nickname)
{
	uint64 RequestId = 0;
	// When the time-out is the caller, its timer entry is already gone and the stop below does
	// nothing.
	if (PrivateSanitizeRequests.RemoveAndCopyValue(Nickname, RequestId))
	{
		StopSanitizeTimer(RequestId);
	}
	FSanitizedPrivateMessageNickname* Entry = SanitizingPrivateMessages.Find(Nickname);
	// A name already settled is kept, so an answer that arrives after the time-out neither changes
	// it nor delivers the lines again.
	if (Entry == nullptr || !Entry->SanitizedName.IsEmpty())
	{
		return;
	}
	Entry->SanitizedName = bSuccess && !SanitizedNickname.IsEmpty() ? SanitizedNickname : Nickname;
	// The name is copied and the lists are moved out because event handlers may add entries to the
	// map, which can move its storage and leave Entry dangling.
	const FString Name = Entry->SanitizedName;
	TMap<FString, TArray<TSharedRef<FChatMessageJix>>> Held = MoveTemp(Entry->PendingMessages);
	Entry->PendingMessages.Empty();
	for (const auto& Pair : Held)
	{
		const FUniqueNetIdString UserId(Pair.Key);
		// A user whose connection has gone while the lines were held gets none of them; the other
		// local users still receive theirs.
		if (!JixSubsystem->GetXmppConnection(UserId).IsValid())
		{
			continue;
		}
		for (const TSharedRef<FChatMessageJix>& Message : Pair.Value)
		{
			Message->Nickname = Name;
			TriggerOnChatPrivateMessageReceivedDelegates(UserId, Message);
		}
	}
}

void FOnlineChatJix::StartSanitizeTimer(uint64 RequestId, TFunction<void(FOnlineChatJix&)> OnTimeout)
{
	// AsShared needs the service to be owned by a shared pointer already, so this must not be
	// called from the constructor. The weak pointer keeps a waiting timer from prolonging the
	// service's life.
	TWeakPtr<FOnlineChatJix> Weak = AsShared();
	SanitizeTimers.Add(RequestId,
	                   FTSTicker::GetCoreTicker().AddTicker(TEXT("ChatSanitizeTimeout"), SanitizeTimeoutSeconds,
	                                                        [Weak, RequestId, OnTimeout](float)
	                                                        {
		                                                        if (TSharedPtr<FOnlineChatJix> Self = Weak.Pin())
		                                                        {
			                                                        // Removed before OnTimeout runs, because the
			                                                        // handlers call StopSanitizeTimer for the same id.
			                                                        // It then finds nothing and does not try to remove
			                                                        // the ticker that is just running.
			                                                        Self->SanitizeTimers.Remove(RequestId);
			                                                        OnTimeout(*Self);
		                                                        }
		                                                        // False ends the ticker after this one call; true
		                                                        // would repeat it every ten seconds.
		                                                        return false;
	                                                        }));
}

void FOnlineChatJix::StopSanitizeTimer(uint64 RequestId)
{
	FTSTicker::FDelegateHandle Handle;
	// An unknown id is ignored, so handlers may call this without knowing whether the timer has
	// fired or was stopped before. Removing the ticker also releases what its callback holds, such
	// as the room member.
	if (SanitizeTimers.RemoveAndCopyValue(RequestId, Handle))
	{
		FTSTicker::GetCoreTicker().RemoveTicker(Handle);
	}
}
