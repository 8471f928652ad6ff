// Party invitations: sending, answering and forgetting them, and the invitation and answer messages.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartySystemJix.h"

bool FOnlinePartySystemJix::SendInvitation(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& /*PartyId*/,
                                           const FPartyInvitationRecipient& /*Recipient*/,
                                           const FOnlinePartyData& /*ClientData*/,
                                           const FOnSendPartyInvitationComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::AcceptInvitation(const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderId*/)
{
	return false;
}

bool FOnlinePartySystemJix::RejectInvitation(const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderId*/)
{
	return false;
}

void FOnlinePartySystemJix::ClearInvitations(const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderId*/,
                                             const FOnlinePartyId* /*PartyId*/)
{
}

void FOnlinePartySystemJix::InternalRemoveInvitesByParty(const FUniqueNetId& /*LocalUserId*/,
                                                         const FOnlinePartyId& /*PartyId*/)
{
}

void FOnlinePartySystemJix::InternalRemoveInvitesBySender(const FUniqueNetId& /*LocalUserId*/,
                                                          const FUniqueNetId& /*SenderUserId*/)
{
}

void FOnlinePartySystemJix::OnPartyInvitationMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                             const FUniqueNetId& /*SenderUserId*/,
                                                             const FXmppUserJid& /*SenderUserJid*/,
                                                             const FPartyInvitationMessageJix& /*Message*/,
                                                             bool /*bSanitized*/)
{
}

void FOnlinePartySystemJix::OnPartyInvitationResponseMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyInvitationResponseMessageJix& /*Message*/)
{
}
