// The party system's XMPP edge: the bindings to each user's connection, the receive filter and the dispatch of
// party messages to their handlers, the party chat rooms and the XMPP and identity logins.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartySystemJix.h"

namespace
{
// What a handler is called with; each entry of the table below picks its own arguments.
struct FDispatchArgs
{
	FOnlinePartySystemJix& Parties;
	const FUniqueNetId& LocalUserId;
	const FUniqueNetId& SenderUserId;
	const FXmppUserJid& SenderUserJid;
	const FPartyMessageBase& Message;

	template <typename MessageType> const MessageType& As() const { return static_cast<const MessageType&>(Message); }
};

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

void FOnlinePartySystemJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& /*XmppConnection*/)
{
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::HandleXmppConnectionCreated"));
}

void FOnlinePartySystemJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& /*XmppConnection*/)
{
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::HandleXmppConnectionRemoved"));
}

void FOnlinePartySystemJix::HandleLoginChanged(const FUniqueNetId& /*UserId*/, ELoginStatus::Type /*LoginStatus*/) {}

void FOnlinePartySystemJix::OnXmppMessageReceived(const TSharedRef<IXmppConnection>& /*Connection*/,
                                                  const FXmppUserJid& /*UserJid*/,
                                                  const TSharedRef<FXmppMessage>& /*XmppMessage*/)
{
}

void FOnlinePartySystemJix::OnXmppJoinRoom(const TSharedRef<IXmppConnection>& /*Connection*/, bool /*bSuccess*/,
                                           const FXmppRoomId& /*RoomId*/, const FString& /*Error*/)
{
}

void FOnlinePartySystemJix::OnXmppRoomMemberExit(const TSharedRef<IXmppConnection>& /*Connection*/,
                                                 const FXmppRoomId& /*RoomId*/, const FXmppUserJid& /*MemberJid*/)
{
}

void FOnlinePartySystemJix::OnXmppLoginChanged(const FXmppUserJid& /*UserJid*/, EXmppLoginStatus::Type /*LoginState*/)
{
}

bool FOnlinePartySystemJix::IsLeader(const FUniqueNetId& UserId, const FString& PartyIdString) const
{
	const TSharedRef<FOnlinePartyJix>* Party = PartyIdToPartyMap.Find(PartyIdString);
	return Party && (*Party)->IsLeader(UserId);
}

bool FOnlinePartySystemJix::ConvertRoomIdToPartyIdString(const FString& /*RoomId*/, FString& /*OutPartyIdString*/)
{
	return false;
}

void FOnlinePartySystemJix::ConvertMemberJidToUserId(FString& OutUserIdString, const FXmppUserJid& MemberJid)
{
	OutUserIdString = MemberJid.GetFullPath();
}

void FOnlinePartySystemJix::ConvertMemberJidToUserId(FString& OutDisplayName, FString& OutUserIdString,
                                                     const FXmppUserJid& MemberJid)
{
	OutDisplayName.Empty();
	OutUserIdString = MemberJid.GetFullPath();
}
