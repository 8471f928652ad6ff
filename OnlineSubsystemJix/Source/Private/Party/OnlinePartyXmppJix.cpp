// The party system's XMPP edge: the bindings to each user's connection, the receive filter and the dispatch of
// party messages to their handlers, the party chat rooms and the XMPP and identity logins.
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "Messaging/OnlineChatJix.h"
#include "Party/OnlinePartySystemJix.h"

namespace
{
// Every party message type begins so (compared ignoring case); anything else is not the party system's.
const TCHAR* const PartyTypeFilter = TEXT("com.teskworks.party");
// The party id is whatever follows this prefix in a room id; ConvertRoomIdToPartyIdString cuts by
// its length.
const TCHAR* const PartyRoomPrefix = TEXT("Party-");

// The fields whose values never reach a log line, in a payload as received.
FString MaskPayload(const FString& Payload)
{
	// Received payloads are logged both on failure and on success, so a new message field that
	// holds a secret has to be added to this list as well.
	static const TCHAR* const SecretKeys[] = {TEXT("password"), TEXT("accessKey"), TEXT("key")};
	return JixSecretMask::MaskFields(Payload, SecretKeys);
}

// Types a client of another build or app may send: the invitation and its answer.
bool IsAcceptedFromAnyApp(const FString& Type)
{
	// The comparison is exact, while the receive filter ignores case. An invitation type in other
	// capitals therefore passes the filter but is not accepted from another app.
	return Type.Equals(FPartyInvitationMessageJix::TypeString, ESearchCase::CaseSensitive) ||
	       Type.Equals(FPartyInvitationResponseMessageJix::TypeString, ESearchCase::CaseSensitive);
}

// What a handler is called with; each entry of the table below picks its own arguments.
struct FDispatchArgs
{
	// These are references into the caller's frame, good only for the length of one
	// HandleXmppMessage call. A handler that finishes later has to take copies of what it needs.
	FOnlinePartySystemJix& Parties;
	const FUniqueNetId& LocalUserId;
	const FUniqueNetId& SenderUserId;
	const FXmppUserJid& SenderUserJid;
	const FPartyMessageBase& Message;

	// The cast is unchecked. It is right only because a table entry pairs a type text with the
	// class that carries it, so a wrong pairing would compile and read the wrong object.
	template <typename MessageType> const MessageType& As() const { return static_cast<const MessageType&>(Message); }
};

// Pairs a type text with the call for it. The text is held through the address of the static
// pointer and read at dispatch, so filling the table does not depend on whether the message
// classes' statics were initialised first.
struct FDispatchEntry
{
	const TCHAR* const* TypeString;
	void (*Invoke)(const FDispatchArgs& Args);
};

// The handler of every accepted class, in protocol order; a message's class is known by its type text.
const FDispatchEntry DispatchTable[] = {
    {&FPartyJoinRequestMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     // False marks the message as fresh from the wire; HandleSanitizedJoinRequest comes back
	     // to the same handler with true.
	     A.Parties.OnPartyJoinRequestMessageReceived(A.LocalUserId, A.SenderUserId, A.SenderUserJid,
	                                                 A.As<FPartyJoinRequestMessageJix>(), false);
     }},
    {&FPartyJoinRequestApprovedMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyJoinRequestApprovedMessageReceived(A.LocalUserId, A.SenderUserId, A.SenderUserJid,
	                                                         A.As<FPartyJoinRequestApprovedMessageJix>());
     }},
    {&FPartyJoinRequestRejectedMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyJoinRequestRejectedMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                         A.As<FPartyJoinRequestRejectedMessageJix>());
     }},
    {&JixPartyMessageTypes::JoinAcknowledged,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyJoinAcknowledgedMessageReceived(A.LocalUserId, A.SenderUserId, A.SenderUserJid,
	                                                      A.As<FPartyJoinAcknowledgedMessageJix>());
     }},
    {&JixPartyMessageTypes::JoinAcknowledgedResponse,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyJoinAcknowledgedResponseMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                              A.As<FPartyJoinAcknowledgedResponseMessageJix>());
     }},
    {&FPartyInvitationMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     // False again means first arrival, with HandleSanitizedInvitation making the second call.
	     // This message may come from another app, so its content need not match this build.
	     A.Parties.OnPartyInvitationMessageReceived(A.LocalUserId, A.SenderUserId, A.SenderUserJid,
	                                                A.As<FPartyInvitationMessageJix>(), false);
     }},
    {&FPartyInvitationResponseMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyInvitationResponseMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                        A.As<FPartyInvitationResponseMessageJix>());
     }},
    {&JixPartyMessageTypes::LeaveRequest,
     [](const FDispatchArgs& A) {
	     A.Parties.OnPartyLeaveRequestMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                  A.As<FPartyLeaveRequestMessageJix>());
     }},
    {&FPartyLeaveRequestResponseMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyLeaveRequestResponseMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                          A.As<FPartyLeaveRequestResponseMessageJix>());
     }},
    {&FPartyMemberPromoteRequestMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyMemberPromoteRequestMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                          A.As<FPartyMemberPromoteRequestMessageJix>());
     }},
    {&FPartyMemberPromoteRequestResponseMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyMemberPromoteRequestResponseMessageReceived(
	         A.LocalUserId, A.SenderUserId, A.As<FPartyMemberPromoteRequestResponseMessageJix>());
     }},
    {&FPartyMemberKickRequestMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyMemberKickRequestMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                       A.As<FPartyMemberKickRequestMessageJix>());
     }},
    {&FPartyMemberKickRequestResponseMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyMemberKickRequestResponseMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                               A.As<FPartyMemberKickRequestResponseMessageJix>());
     }},
    {&FPartyMemberJoinedMessageJix::TypeString,
     [](const FDispatchArgs& A) {
	     A.Parties.OnPartyMemberJoinedMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                  A.As<FPartyMemberJoinedMessageJix>());
     }},
    {&FPartyMemberExitedMessageJix::TypeString,
     [](const FDispatchArgs& A) {
	     A.Parties.OnPartyMemberExitedMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                  A.As<FPartyMemberExitedMessageJix>());
     }},
    {&FPartyMemberPromotedMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyMemberPromotedMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                    A.As<FPartyMemberPromotedMessageJix>());
     }},
    {&FPartyUpdatePartyConfigurationMessageJix::TypeString,
     [](const FDispatchArgs& A)
     {
	     A.Parties.OnPartyUpdatePartyConfigurationMessageReceived(A.LocalUserId, A.SenderUserId,
	                                                              A.As<FPartyUpdatePartyConfigurationMessageJix>());
     }},
    {&FPartyDataMessageJix::TypeString, [](const FDispatchArgs& A)
     { A.Parties.OnPartyDataMessageReceived(A.LocalUserId, A.SenderUserId, A.As<FPartyDataMessageJix>()); }},
    {&FPartyMemberDataMessageJix::TypeString,
     [](const FDispatchArgs& A) {
	     A.Parties.OnPartyMemberDataMessageReceived(A.LocalUserId, A.SenderUserId, A.As<FPartyMemberDataMessageJix>());
     }},
};
} // namespace

// Walks the table and calls the first entry whose type text matches exactly. True means that a
// handler was called, not that it accepted the message; false means that the table has no entry
// for the type.
bool FOnlinePartySystemJix::HandleXmppMessage(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
                                              const FXmppUserJid& SenderUserJid, const FPartyMessageBase& Message)
{
	const FDispatchArgs Args{*this, LocalUserId, SenderUserId, SenderUserJid, Message};
	for (const FDispatchEntry& Entry : DispatchTable)
	{
		if (FCString::Strcmp(Message.Type(), *Entry.TypeString) == 0)
		{
			Entry.Invoke(Args);
			return true;
		}
	}
	return false;
}

// Binds the party system to the events of a new connection and keeps the handles, which
// HandleXmppConnectionRemoved needs to undo it. The bindings hold the party system weakly, so they
// neither keep it alive nor call it once it is gone. A connection without messages or chat support
// simply lacks those bindings.
void FOnlinePartySystemJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::HandleXmppConnectionCreated"));
	if (TSharedPtr<IXmppMessages> Messages = XmppConnection->Messages())
	{
		OnXmppMessageReceivedDelegateHandle = Messages->OnReceiveMessage().Add(
		    FOnXmppMessageReceived::FDelegate::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppMessageReceived));
	}
	if (TSharedPtr<IXmppMultiUserChat> Muc = XmppConnection->MultiUserChat())
	{
		using FResult = FOnXmppRoomResult::FDelegate;
		// Creating a room and joining a public or a private one share a handler, because for the
		// party each ends in the same question: did we get into the room we were connecting to?
		OnXmppCreateRoomDelegateHandle =
		    Muc->OnRoomCreated().Add(FResult::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppJoinRoom));
		OnXmppJoinPublicRoomDelegateHandle =
		    Muc->OnJoinPublicRoom().Add(FResult::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppJoinRoom));
		OnXmppJoinPrivateRoomDelegateHandle =
		    Muc->OnJoinPrivateRoom().Add(FResult::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppJoinRoom));
		OnXmppRoomMemberExitDelegateHandle = Muc->OnRoomMemberExit().Add(
		    FOnXmppRoomMemberEvent::FDelegate::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppRoomMemberExit));
		OnXmppRoomMemberJoinDelegateHandle = Muc->OnRoomMemberJoin().Add(
		    FOnXmppRoomMemberEvent::FDelegate::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppRoomMemberJoin));
		// A change is treated as an arrival. The handler fetches the occupant afresh, so a real
		// address that was missing at the join is picked up when a later change brings it.
		OnXmppRoomMemberChangedDelegateHandle = Muc->OnRoomMemberChanged().Add(
		    FOnXmppRoomMemberEvent::FDelegate::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppRoomMemberJoin));
	}
	OnXmppLoginChangedDelegateHandle = XmppConnection->OnLoginChanged().Add(
	    FOnXmppLoginChanged::FDelegate::CreateThreadSafeSP(this, &FOnlinePartySystemJix::OnXmppLoginChanged));
}

// The order matters: events are unbound first, then the pending operations are ended, and only
// then are the parties taken through the logout. Since the leaves are already settled by that
// time, their callers hear NoResponse and not the Succeeded that the logout path would give.
void FOnlinePartySystemJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::HandleXmppConnectionRemoved"));
	if (TSharedPtr<IXmppMessages> Messages = XmppConnection->Messages())
	{
		Messages->OnReceiveMessage().Remove(OnXmppMessageReceivedDelegateHandle);
	}
	if (TSharedPtr<IXmppMultiUserChat> Muc = XmppConnection->MultiUserChat())
	{
		Muc->OnRoomCreated().Remove(OnXmppCreateRoomDelegateHandle);
		Muc->OnJoinPublicRoom().Remove(OnXmppJoinPublicRoomDelegateHandle);
		Muc->OnJoinPrivateRoom().Remove(OnXmppJoinPrivateRoomDelegateHandle);
		Muc->OnRoomMemberExit().Remove(OnXmppRoomMemberExitDelegateHandle);
		Muc->OnRoomMemberJoin().Remove(OnXmppRoomMemberJoinDelegateHandle);
		Muc->OnRoomMemberChanged().Remove(OnXmppRoomMemberChangedDelegateHandle);
	}
	XmppConnection->OnLoginChanged().Remove(OnXmppLoginChangedDelegateHandle);
	EndPendingOperations();
	// The identity removes a connection from inside its logged-out event, which unbinds us before we hear it; the
	// parties have lost their transport either way.
	bool bAnyPartyUp = false;
	for (const auto& Pair : PartyIdToPartyMap)
	{
		// After an ordinary logout the parties are in Disconnected, CleanUp or JoinPending. The
		// first two do not count as up, so the logout isn't run again for them; a JoinPending
		// party does count, and a second pass leaves its state as it is.
		bAnyPartyUp |= Pair.Value->State != EPartyState::Disconnected && Pair.Value->State != EPartyState::CleanUp;
	}
	if (bAnyPartyUp)
	{
		// Called directly because our own binding to the login event was removed a few lines
		// above.
		OnXmppLoginChanged(XmppConnection->GetUserJid(), EXmppLoginStatus::LoggedOut);
	}
}

void FOnlinePartySystemJix::EndPendingOperations()
{
	// The tables are emptied before any completion runs, so a completion that starts a new operation keeps it.
	// A join stays: its request went out, the leader's answer reaches the next connection of the account, and its
	// time-out (or the user's logout) ends it otherwise.
	const TMap<FString, TSharedRef<FPendingLeaveOp>> Leaves = MoveTemp(PendingLeaveOps);
	// The outer key is the party id, the inner key the id of the member to be kicked; the
	// completion below rebuilds the member's id from that inner key.
	const TMap<FString, TMap<FString, TSharedRef<FPendingKickOp>>> Kicks = MoveTemp(PendingKickOps);
	const TMap<FOnlinePartyJixIdString, TSharedRef<FPendingPromotionOp>> Promotions = MoveTemp(PendingPromoteOps);
	PendingCreateOps.Empty();
	PendingLeaveOps.Empty();
	PendingKickOps.Empty();
	PendingPromoteOps.Empty();

	// A party whose leave can no longer be answered goes to the tick's clean-up rather than staying pending (and
	// blocking its party type) for good.
	const auto CleanUpParty = [this](const FString& PartyIdString, EPartyState PendingState)
	{
		// The party may have left the table already, or moved on to another state. Only one still
		// in the state we expect is sent to clean-up.
		if (const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString))
		{
			if ((*Party)->State == PendingState)
			{
				(*Party)->SetState(EPartyState::CleanUp, TEXT("connection removed"));
			}
		}
	};
	// States are changed for all leaves before the first completion runs, so a completion that
	// starts a new party does not run into one still marked LeavePending.
	for (const auto& Pair : Leaves)
	{
		CleanUpParty(Pair.Key, EPartyState::LeavePending);
	}
	for (const auto& Pair : Leaves)
	{
		const FPendingLeaveOp& Op = *Pair.Value;
		Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId, ELeavePartyCompletionResult::NoResponse);
	}
	for (const auto& PartyPair : Kicks)
	{
		for (const auto& Pair : PartyPair.Value)
		{
			const FPendingKickOp& Op = *Pair.Value;
			Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId, FUniqueNetIdString(Pair.Key),
			                                     EKickMemberCompletionResult::NoResponse);
		}
	}
	// Promotions end with UnknownServiceFailure, where leaves and kicks end with NoResponse;
	// EndPartiesOfUser makes the same distinction, so the two should be changed together.
	for (const auto& Pair : Promotions)
	{
		const FPendingPromotionOp& Op = *Pair.Value;
		Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId, *Op.NewLeaderId,
		                                     EPromoteMemberCompletionResult::UnknownServiceFailure);
	}
}

// Follows the identity's login, not the XMPP one, which OnXmppLoginChanged handles. Logging in
// prepares the user's data and logging out ends the parties; any other status changes nothing.
void FOnlinePartySystemJix::HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus)
{
	const FString UserIdString = UserId.ToString();
	if (LoginStatus == ELoginStatus::LoggedIn)
	{
		if (CommandLineInvite.IsValid() && !bHasCommandLineInviteBeenInternallyConsumed)
		{
			// The flag makes the command-line invite a one-time gift: the first user to log in
			// gets it in the pending list, and later logins, the same user's included, do not get
			// it again.
			bHasCommandLineInviteBeenInternallyConsumed = true;
			PendingInvites.FindOrAdd(UserIdString).Add(CommandLineInvite.ToSharedRef());
		}
		// Add replaces an entry with the same key, so a repeated login starts with fresh user
		// data.
		LocalUserDataMap.Add(UserIdString, MakeShared<FUserData>());
	}
	else if (LoginStatus == ELoginStatus::NotLoggedIn)
	{
		// The data goes before the parties are ended, so a completion that runs inside
		// EndPartiesOfUser already finds the user missing from this map.
		LocalUserDataMap.Remove(UserIdString);
		EndPartiesOfUser(UserId);
	}
}

// Works in stages: find the user's parties, take the operations out of their tables, drop the
// records, and only then call out, completions first and exit events last. Callbacks may start new
// operations or look at the tables, so no table is being walked while they run.
void FOnlinePartySystemJix::EndPartiesOfUser(const FUniqueNetId& UserId)
{
	// The user's parties: those holding its record, and those it is joining.
	TArray<TSharedRef<FOnlinePartyJix>> Ended;
	for (const auto& Pair : PartyIdToPartyMap)
	{
		const TSharedRef<FPendingJoinOp>* Join = PendingJoinOps.Find(Pair.Key);
		// While a join is pending the record need not list the user as a member yet, so the join
		// operation is asked as well. Both maps use the party id string as their key.
		if (Pair.Value->Members.Contains(UserId.ToString()) || (Join != nullptr && *(*Join)->LocalUserId == UserId))
		{
			Ended.Add(Pair.Value);
		}
	}
	// Its operations cannot complete any more; they end as the tick ends those of a user who is gone. Everything
	// leaves the tables before any completion runs.
	const auto TakeOps = [&UserId](auto& Table)
	{
		// Table is deduced as a reference, and a reference type has no ValueType, hence the
		// remove_reference. The array shares ownership, so an operation lives on after its entry
		// is removed.
		TArray<typename std::remove_reference_t<decltype(Table)>::ValueType> Taken;
		for (auto It = Table.CreateIterator(); It; ++It)
		{
			if (*It->Value->LocalUserId == UserId)
			{
				// The operation is copied out before RemoveCurrent, which destroys the table's own
				// reference. Removing through the iterator is what makes it legal to go on with
				// the loop.
				Taken.Add(It->Value);
				It.RemoveCurrent();
			}
		}
		return Taken;
	};
	const auto Joins = TakeOps(PendingJoinOps);
	const auto Leaves = TakeOps(PendingLeaveOps);
	const auto Promotions = TakeOps(PendingPromoteOps);
	// Kicks sit one map deeper and TakeOps would lose the key, which is the kicked member's id, so
	// they are taken by hand as pairs.
	TArray<TPair<FString, TSharedRef<FPendingKickOp>>> Kicks;
	for (auto& PartyPair : PendingKickOps)
	{
		for (auto It = PartyPair.Value.CreateIterator(); It; ++It)
		{
			if (*It->Value->LocalUserId == UserId)
			{
				Kicks.Add(TPair<FString, TSharedRef<FPendingKickOp>>(It->Key, It->Value));
				It.RemoveCurrent();
			}
		}
	}
	for (const TSharedRef<FOnlinePartyJix>& Party : Ended)
	{
		// Anyone still holding the record sees CleanUp even though the table no longer has it.
		// Ended has its own references, so the record outlives the removal, and no user is passed
		// because the presence is not to be updated for one who has logged out.
		Party->SetState(EPartyState::CleanUp, TEXT("its user logged out"));
		RemovePartyRecord(nullptr, Party);
	}

	for (const TSharedRef<FPendingJoinOp>& Op : Joins)
	{
		Op->CompletionDelegate.ExecuteIfBound(*Op->LocalUserId, *Op->PartyId, EJoinPartyCompletionResult::NoResponse,
		                                      0);
	}
	for (const TSharedRef<FPendingLeaveOp>& Op : Leaves)
	{
		Op->CompletionDelegate.ExecuteIfBound(*Op->LocalUserId, *Op->PartyId, ELeavePartyCompletionResult::NoResponse);
	}
	for (const auto& Pair : Kicks)
	{
		const FPendingKickOp& Op = *Pair.Value;
		Op.CompletionDelegate.ExecuteIfBound(*Op.LocalUserId, *Op.PartyId, FUniqueNetIdString(Pair.Key),
		                                     EKickMemberCompletionResult::NoResponse);
	}
	for (const TSharedRef<FPendingPromotionOp>& Op : Promotions)
	{
		Op->CompletionDelegate.ExecuteIfBound(*Op->LocalUserId, *Op->PartyId, *Op->NewLeaderId,
		                                      EPromoteMemberCompletionResult::UnknownServiceFailure);
	}
	for (const TSharedRef<FOnlinePartyJix>& Party : Ended)
	{
		// Exit is announced last, when the records are gone and the operations answered. It also
		// goes out for a party the user was still joining, as Ended holds those too.
		TriggerOnPartyExitedDelegates(UserId, *Party->PartyId);
	}
}

// Takes a message through a chain of checks: party type, sender's domain, sender's app, parsing,
// validity and dispatch. A failing step after the type filter fills Error and skips the rest, so
// one log statement near the end covers all failures.
void FOnlinePartySystemJix::OnXmppMessageReceived(const TSharedRef<IXmppConnection>& Connection,
                                                  const FXmppUserJid& UserJid,
                                                  const TSharedRef<FXmppMessage>& XmppMessage)
{
	const FString& Type = XmppMessage->Type;
	if (!Type.StartsWith(PartyTypeFilter, ESearchCase::IgnoreCase))
	{
		return;
	}
	const FXmppUserJid& OwnJid = Connection->GetUserJid();
	const TSharedRef<const FUniqueNetIdString> LocalUserId = FUniqueNetIdString::Create(OwnJid.Id);
	const TSharedRef<const FUniqueNetIdString> SenderUserId = FUniqueNetIdString::Create(UserJid.Id);
	FString AppId;
	FString Platform;
	UserJid.ParseResource(AppId, Platform);
	// An address whose resource yields no app id counts as another app, even if our own app id
	// were empty as well.
	const bool bSameApp = !AppId.IsEmpty() && AppId.Equals(GetJixSubsystem()->GetAppId(), ESearchCase::CaseSensitive);

	FString Error;
	TSharedPtr<FPartyMessageBase> Message;
	if (!UserJid.Domain.Equals(OwnJid.Domain, ESearchCase::IgnoreCase))
	{
		// The sender is known by its id alone, so a peer of another server could pose as a member.
		Error = FString::Printf(TEXT("message from another domain %s"), *UserJid.Domain);
	}
	else
	{
		// A sender in another app gets no message object unless the type is an invitation or its
		// answer. The refusal is then reported as an unknown type, the same as for a type that
		// CreatePartyMessage does not know.
		if (bSameApp || IsAcceptedFromAnyApp(Type))
		{
			Message = CreatePartyMessage(Type);
		}
		if (!Message.IsValid())
		{
			Error = FString::Printf(TEXT("unknown message of type %s from %s"), *Type, *SenderUserId->ToDebugString());
		}
		else
		{
			// The result of the parsing isn't looked at here; IsValid decides whether enough
			// arrived. No handler sees a message that fails it, while the error text still shows
			// whatever party id was read.
			Message->FromJson(XmppMessage->Payload);
			if (!Message->IsValid())
			{
				Error = FString::Printf(TEXT("malformed message of type %s from %s for party %s"), *Type,
				                        *SenderUserId->ToDebugString(), *Message->PartyId);
			}
			else if (!HandleXmppMessage(*LocalUserId, *SenderUserId, UserJid, *Message))
			{
				// Reached only when CreatePartyMessage knows a type that DispatchTable does not,
				// so a new message has to be added in both places.
				Error = FString::Printf(TEXT("failed HandleXmppMessage for message of type %s from %s for party %s"),
				                        Message->Type(), *SenderUserId->ToDebugString(), *Message->PartyId);
			}
		}
	}

	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnlineParty, Warning,
		       TEXT("FOnlinePartySystemJix::XmppMessage OnReceived failure sameclient=%s error=%s type=%s user=%s "
		            "from=%s payload=%s"),
		       bSameApp ? TEXT("true") : TEXT("false"), *Error, *Type, *OwnJid.GetFullPath(), *UserJid.GetFullPath(),
		       *MaskPayload(XmppMessage->Payload));
		return;
	}
	// What follows only logs, at Verbose or below. Message is set from here on, because the paths
	// that leave it null have filled Error and returned above.
	if (LogOnlineParty.IsSuppressed(ELogVerbosity::Verbose))
	{
		return;
	}
	// Data messages keep their payload for VeryVerbose, so that Verbose shows that they came
	// without printing their contents; other types print theirs at once.
	if (Message->Type() == FPartyDataMessageJix::TypeString ||
	    Message->Type() == FPartyMemberDataMessageJix::TypeString)
	{
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::XmppMessage OnReceived success type=%s user=%s from=%s"), *Type,
		       *OwnJid.GetFullPath(), *UserJid.GetFullPath());
		UE_LOG(LogOnlineParty, VeryVerbose, TEXT("FOnlinePartySystemJix::XmppMessage OnReceived success payload=%s"),
		       *MaskPayload(XmppMessage->Payload));
	}
	else
	{
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::XmppMessage OnReceived success type=%s user=%s from=%s payload=%s"), *Type,
		       *OwnJid.GetFullPath(), *UserJid.GetFullPath(), *MaskPayload(XmppMessage->Payload));
	}
}

// Handles the outcome of creating or joining the party's room: it notes the room, records who is
// already there and, for the leader, pushes the party's configuration. A room whose party or local
// member is unknown is ignored.
void FOnlinePartySystemJix::OnXmppJoinRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess,
                                           const FXmppRoomId& RoomId, const FString& Error)
{
	FString PartyIdString;
	// The result is not tested: a room id without the prefix leaves the party id empty, and the
	// lookup that follows decides.
	ConvertRoomIdToPartyIdString(RoomId, PartyIdString);
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	if (!GetPartyInfoAndMember(Connection->GetUserJid().Id, PartyIdString, Party, LocalMember, false))
	{
		return;
	}
	// Only a party that is waiting for its room may take the answer. A late or repeated one must
	// not overwrite a room that is already connected or given up.
	if (Party->MucRoomConnectionState != EMucRoomConnectionState::Connecting)
	{
		UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartySystemJix::OnXmppJoinRoom unhandled message. error: %s"),
		       TEXT(""));
		return;
	}
	if (!bSuccess)
	{
		// Not NotConnected: that would have the tick try the room again every frame.
		Party->SetRoomState(EMucRoomConnectionState::Disconnected, TEXT("room refused"));
		UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartySystemJix::OnXmppJoinRoom failure. room=%s error: %s"),
		       *RoomId, *Error);
		return;
	}
	Party->RoomId = RoomId;
	Party->SetRoomState(EMucRoomConnectionState::Connected, TEXT("room joined"));
	// Those already in the room when we came are reported by no join event.
	Party->RoomOccupants.Empty();
	TArray<TSharedRef<FXmppChatMember>> Occupants;
	// Without chat support or a member list the record starts empty, and the exit of someone who
	// was there before us would then go unrecognised until a change event names them.
	if (TSharedPtr<IXmppMultiUserChat> Muc = Connection->MultiUserChat(); Muc && Muc->GetMembers(RoomId, Occupants))
	{
		for (const TSharedRef<FXmppChatMember>& Occupant : Occupants)
		{
			RecordRoomOccupant(Connection->GetUserJid(), *Party, *Occupant);
		}
	}
	if (IsLeader(*LocalMember->UserId, PartyIdString))
	{
		// Set before the push, so that the update already sees a party that has a room. If the
		// push fails it is only logged, and the room stays connected with the flag set.
		Party->bHasMucRoom = true;
		FString PushError;
		if (!InternalUpdateParty(*LocalMember->UserId, *Party, PushError))
		{
			UE_LOG(LogOnlineParty, Warning, TEXT("FOnlinePartySystemJix::OnXmppJoinRoom unhandled message. error: %s"),
			       *PushError);
			return;
		}
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::OnXmppJoinRoom success."));
}

// Stores which user is behind a nickname in the room. In a multi-user chat the resource of the
// occupant's address is that nickname, and it is what the exit event brings later. An occupant
// without a usable real address is left out, so its exit is not tied to any member.
void FOnlinePartySystemJix::RecordRoomOccupant(const FXmppUserJid& OwnJid, FOnlinePartyJix& Party,
                                               const FXmppChatMember& Occupant)
{
	// The nickname is the occupant's own choice and may name anyone; only the address the room vouches for (of
	// our own server) says who it is.
	if (!FChatRoomMemberJix::HasRealJid(Occupant) ||
	    !Occupant.UserPresence.UserJid.Domain.Equals(OwnJid.Domain, ESearchCase::IgnoreCase))
	{
		return;
	}
	Party.SetRoomOccupant(Occupant.MemberJid.Resource, FChatRoomMemberJix::GetMemberKey(Occupant));
}

// Serves joins and changes. The event brings only the occupant's address in the room, so the full
// entry, with the real address if the room shows it, is fetched from the chat.
void FOnlinePartySystemJix::OnXmppRoomMemberJoin(const TSharedRef<IXmppConnection>& Connection,
                                                 const FXmppRoomId& RoomId, const FXmppUserJid& MemberJid)
{
	FString PartyIdString;
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	TSharedPtr<IXmppMultiUserChat> Muc = Connection->MultiUserChat();
	// The tests depend on their order: the first fills PartyIdString, which the last one uses.
	if (!ConvertRoomIdToPartyIdString(RoomId, PartyIdString) || !Muc.IsValid() ||
	    !GetPartyInfoAndMember(Connection->GetUserJid().Id, PartyIdString, Party, LocalMember, false))
	{
		return;
	}
	if (TSharedPtr<FXmppChatMember> Occupant = Muc->GetMember(RoomId, MemberJid))
	{
		RecordRoomOccupant(Connection->GetUserJid(), *Party, *Occupant);
	}
}

// Collects what it can learn about the exit, then the chain below picks the first reason for
// ignoring it and logs that. Only the last branch changes a member, and it marks the member as
// disconnecting instead of removing it, since leaving the room is not the same as leaving the
// party.
void FOnlinePartySystemJix::OnXmppRoomMemberExit(const TSharedRef<IXmppConnection>& Connection,
                                                 const FXmppRoomId& RoomId, const FXmppUserJid& MemberJid)
{
	const FString LocalUserIdString = Connection->GetUserJid().Id;
	FString PartyIdString;
	const bool bIsPartyRoom = ConvertRoomIdToPartyIdString(RoomId, PartyIdString);
	TSharedPtr<FOnlinePartyJix> Party;
	TSharedPtr<FOnlinePartyMemberJix> LocalMember;
	const bool bFoundParty =
	    bIsPartyRoom && GetPartyInfoAndMember(LocalUserIdString, PartyIdString, Party, LocalMember, false);
	// The occupant is known by the real address the room gave when it came, never by the id its nickname claims.
	FString LeavingUserId;
	// The flags build on one another: a known occupant implies a found party, and that a party
	// room. Party is thus not dereferenced unless the lookup succeeded.
	const bool bKnownOccupant = bFoundParty && Party->TakeRoomOccupant(MemberJid.Resource, LeavingUserId);
	const TSharedRef<FOnlinePartyMemberJix>* Leaving = bKnownOccupant ? Party->Members.Find(LeavingUserId) : nullptr;
	if (!bIsPartyRoom)
	{
		UE_LOG(LogOnlineParty, VeryVerbose, TEXT("OnlinePartyJix::OnXmppRoomMemberExit room id %s warning:%s"), *RoomId,
		       TEXT("Not from party muc room"));
	}
	else if (!bFoundParty)
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("OnlinePartyJix::OnXmppRoomMemberExit room id %s error:%s"), *RoomId,
		       TEXT("Unknown party"));
	}
	else if (!bKnownOccupant)
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("OnlinePartyJix::OnXmppRoomMemberExit room id %s error:%s"), *RoomId,
		       TEXT("Leaving occupant not known by its real address"));
	}
	else if (LeavingUserId.Equals(LocalUserIdString, ESearchCase::IgnoreCase))
	{
		// Another connection of our own account; this client's own record is its own to end.
		UE_LOG(LogOnlineParty, Verbose, TEXT("OnlinePartyJix::OnXmppRoomMemberExit room id %s error:%s"), *RoomId,
		       TEXT("Leaving occupant is the local user"));
	}
	else if (Leaving == nullptr)
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("OnlinePartyJix::OnXmppRoomMemberExit room id %s error:%s"), *RoomId,
		       TEXT("Leaving member not in party"));
	}
	else
	{
		// Only an Active member moves to Disconnecting. One in Kicking or Removing, for instance,
		// keeps that state, so a departure already under way is not replaced by a mere loss of
		// connection.
		if ((*Leaving)->TestMemberState(EMemberState::Active))
		{
			(*Leaving)->SetMemberState(EMemberState::Disconnecting);
		}
		UE_LOG(LogOnlineParty, Verbose,
		       TEXT("FOnlinePartySystemJix::OnXmppRoomMemberExit success userId=%s senderId=%s partyId=%s"),
		       *LocalUserIdString, *LeavingUserId, *PartyIdString);
	}
}

// A logout marks the parties offline and ends what can no longer be answered; a login sets the
// user's parties to Reconnecting. Besides the event itself, HandleXmppConnectionRemoved calls this
// directly. The logout goes through the whole party table without looking at membership, whereas
// the login checks it party by party.
void FOnlinePartySystemJix::OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState)
{
	const FUniqueNetIdString UserId(UserJid.Id);
	if (LoginState == EXmppLoginStatus::LoggedOut)
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::OnXmppLoginChanged - logged out user %s"),
		       *UserId.ToDebugString());
		// Finished leaves are gathered here and completed after the loop, because a completion may
		// add or remove parties while the table is being walked.
		TArray<TSharedRef<FPendingLeaveOp>> LeavesDone;
		for (const auto& Pair : PartyIdToPartyMap)
		{
			FOnlinePartyJix& Party = *Pair.Value;
			Party.bIsConnected = false;
			Party.SetRoomState(EMucRoomConnectionState::NotConnected, TEXT("XMPP logged out"));
			Party.RoomOccupants.Empty();
			if (Party.State == EPartyState::LeavePending)
			{
				// Nobody can answer the leave now: it ends here, as a leave asked for while offline does.
				Party.SetState(EPartyState::CleanUp, TEXT("XMPP logged out during the leave"));
				if (const TSharedRef<FPendingLeaveOp>* Leave = PendingLeaveOps.Find(Pair.Key))
				{
					// Leave points into the table, so the operation has to be copied before its
					// entry is removed. None is found if EndPendingOperations has emptied the
					// table beforehand.
					LeavesDone.Add(*Leave);
					PendingLeaveOps.Remove(Pair.Key);
				}
			}
			else if (Party.State != EPartyState::CleanUp && Party.State != EPartyState::JoinPending)
			{
				// A party on its way out stays so, or the next login would bring it back; a join keeps waiting
				// for its answer or its time-out.
				Party.SetState(EPartyState::Disconnected, TEXT("XMPP logged out"));
			}
		}
		// A promotion's request goes to our own address and is lost with the login; no time-out would end it.
		TArray<TSharedRef<FPendingPromotionOp>> PromotionsDone;
		for (auto It = PendingPromoteOps.CreateIterator(); It; ++It)
		{
			if (*It->Value->LocalUserId == UserId)
			{
				PromotionsDone.Add(It->Value);
				It.RemoveCurrent();
			}
		}
		for (const TSharedRef<FPendingLeaveOp>& Leave : LeavesDone)
		{
			// Being offline counts as having left, hence Succeeded. This differs from
			// EndPendingOperations, which reports NoResponse for a leave cut off by the removal of
			// the connection.
			Leave->CompletionDelegate.ExecuteIfBound(*Leave->LocalUserId, *Leave->PartyId,
			                                         ELeavePartyCompletionResult::Succeeded);
		}
		for (const TSharedRef<FPendingPromotionOp>& Promotion : PromotionsDone)
		{
			Promotion->CompletionDelegate.ExecuteIfBound(*Promotion->LocalUserId, *Promotion->PartyId,
			                                             *Promotion->NewLeaderId,
			                                             EPromoteMemberCompletionResult::UnknownServiceFailure);
		}
	}
	else if (LoginState == EXmppLoginStatus::LoggedIn)
	{
		UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::OnXmppLoginChanged - logged in user %s"),
		       *UserId.ToDebugString());
		TSharedPtr<IXmppConnection> Connection = GetJixSubsystem()->GetXmppConnection(UserId);
		// The resource belongs to a particular connection and may differ from that of the last
		// login, so the local member's address is refreshed below. With no connection it becomes
		// empty.
		const FString Resource = Connection.IsValid() ? Connection->GetUserJid().Resource : FString();
		for (const auto& Pair : PartyIdToPartyMap)
		{
			FOnlinePartyJix& Party = *Pair.Value;
			// A party on its way out must not be revived by a login, and one being joined has its
			// own answer to wait for.
			if (Party.State == EPartyState::CleanUp || Party.State == EPartyState::JoinPending ||
			    Party.State == EPartyState::LeavePending)
			{
				continue;
			}
			if (!Party.IsMember(UserId, true))
			{
				// Not this user's party: nothing of it may come back under this login.
				Party.SetState(EPartyState::CleanUp, TEXT("XMPP login of a user who is no member"));
				continue;
			}
			if (TSharedPtr<FOnlinePartyMemberJix> Member = Party.GetMember(UserId, false))
			{
				// Done before the state changes, so that whatever acts on Reconnecting finds the
				// member with its new resource.
				Member->SetXmppResource(Resource);
			}
			Party.SetState(EPartyState::Reconnecting, TEXT("XMPP logged in"));
		}
	}
}

// An unknown party id gives false, so no user is taken for the leader of a party that has no
// record here.
bool FOnlinePartySystemJix::IsLeader(const FUniqueNetId& UserId, const FString& PartyIdString) const
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString);
	return Party && (*Party)->IsLeader(UserId);
}

// Cuts at the first occurrence of the prefix, wherever it stands and in any case, and keeps the
// rest untouched. "Party-abc" has it at 0, so the id starts at 0 + 6 and is "abc"; "x-party-abc"
// has it at 2, so the cut is at 8 and gives "abc" too. A room called just "Party-" succeeds with
// an empty id. On failure the output is not written.
bool FOnlinePartySystemJix::ConvertRoomIdToPartyIdString(const FString& RoomId, FString& OutPartyIdString)
{
	const int32 At = RoomId.Find(PartyRoomPrefix, ESearchCase::IgnoreCase);
	if (At == INDEX_NONE)
	{
		return false;
	}
	OutPartyIdString = RoomId.Mid(At + FCString::Strlen(PartyRoomPrefix));
	return true;
}

// For callers that want only the id; the name parsed along with it is dropped.
void FOnlinePartySystemJix::ConvertMemberJidToUserId(FString& OutUserIdString, const FXmppUserJid& MemberJid)
{
	FString DisplayName;
	ConvertMemberJidToUserId(DisplayName, OutUserIdString, MemberJid);
}

// Leaves the parsing to the chat member class, so party and chat code read a nickname alike. The
// resource it also returns is not passed on.
void FOnlinePartySystemJix::ConvertMemberJidToUserId(FString& OutDisplayName, FString& OutUserIdString,
                                                     const FXmppUserJid& MemberJid)
{
	FString Resource;
	FChatRoomMemberJix::ParseMemberJid(OutDisplayName, OutUserIdString, Resource, MemberJid);
}

// Limits automatic answers to one per sender, party and kind within a window. A true result also
// records the time, so ask only when an answer will really be sent. A refusal records nothing, so
// the window runs from the last permitted answer: with a window of 5 seconds and an answer at 100,
// asking at 103 is refused and asking at 105 is allowed, because 5 is not less than 5.
bool FOnlinePartySystemJix::MayAnswerAutomatically(const FUniqueNetId& SenderId, const FString& PartyIdString,
                                                   const TCHAR* Kind)
{
	// This clock counts seconds of running time, so setting the system's date neither shortens nor
	// stretches the window.
	const double Now = FPlatformTime::Seconds();
	// The line breaks keep the parts from running together; without them "ab" with "c" and "a"
	// with "bc" would share a key.
	const FString Key = FString::Printf(TEXT("%s\n%s\n%s"), *SenderId.ToString(), *PartyIdString, Kind);
	if (const double* Last = LastAutomaticAnswerTimes.Find(Key); Last && Now - *Last < AutomaticAnswerWindow)
	{
		return false;
	}
	// The sweep waits until the table is full, so ordinary calls do not pay for a walk over it. It
	// drops only entries whose window is over, which would not have blocked anything, so no answer
	// changes because of it.
	if (LastAutomaticAnswerTimes.Num() >= MaxAutomaticAnswerKeys)
	{
		TArray<FString> Expired;
		for (const auto& Pair : LastAutomaticAnswerTimes)
		{
			if (Now - Pair.Value >= AutomaticAnswerWindow)
			{
				Expired.Add(Pair.Key);
			}
		}
		for (const FString& Old : Expired)
		{
			LastAutomaticAnswerTimes.Remove(Old);
		}
		// If the sweep freed nothing, a new key is refused rather than let the table grow. A flood
		// of different senders can thus silence automatic answers for others until some entries
		// expire, but it cannot use up memory here.
		if (LastAutomaticAnswerTimes.Num() >= MaxAutomaticAnswerKeys && !LastAutomaticAnswerTimes.Contains(Key))
		{
			return false;
		}
	}
	// Add overwrites an expired time under the same key, so a returning sender takes no second
	// place in the table.
	LastAutomaticAnswerTimes.Add(Key, Now);
	return true;
}
