// Joining a party: the join and approval operations, the handshake's messages and the join request's sanitizer
// re-entry.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartySystemJix.h"

namespace
{
void LogNotHandled(const TCHAR* Handler, const FString& PartyId)
{
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::%s not handled yet. party=%s"), Handler, *PartyId);
}
} // namespace

bool FOnlinePartySystemJix::JoinParty(const FUniqueNetId& /*LocalUserId*/,
                                      const IOnlinePartyJoinInfo& OnlinePartyJoinInfo,
                                      const FOnJoinPartyComplete& /*Delegate*/)
{
	LogNotHandled(TEXT("JoinParty"), OnlinePartyJoinInfo.GetPartyId()->ToString());
	return false;
}

bool FOnlinePartySystemJix::ApproveJoinRequest(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& PartyId,
                                               const FUniqueNetId& /*RecipientId*/, bool /*bIsApproved*/,
                                               int32 /*DeniedResultCode*/)
{
	LogNotHandled(TEXT("ApproveJoinRequest"), PartyId.ToString());
	return false;
}

bool FOnlinePartySystemJix::InternalJoinParty(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& PartyId,
                                              const FOnlinePartyTypeId /*PartyTypeId*/,
                                              const FUniqueNetId& /*LeaderId*/, const FString& /*AccessKey*/,
                                              const FOnJoinPartyComplete& /*Delegate*/)
{
	LogNotHandled(TEXT("InternalJoinParty"), PartyId.ToString());
	return false;
}

void FOnlinePartySystemJix::OnPartyJoinRequestMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                              const FUniqueNetId& /*SenderUserId*/,
                                                              const FXmppUserJid& /*SenderUserJid*/,
                                                              const FPartyJoinRequestMessageJix& Message,
                                                              bool /*bSanitized*/)
{
	LogNotHandled(TEXT("OnPartyJoinRequestMessageReceived"), Message.PartyId);
}

void FOnlinePartySystemJix::OnPartyJoinRequestApprovedMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/, const FXmppUserJid& /*SenderUserJid*/,
    const FPartyJoinRequestApprovedMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyJoinRequestApprovedMessageReceived"), Message.PartyId);
}

void FOnlinePartySystemJix::OnPartyJoinRequestRejectedMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyJoinRequestRejectedMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyJoinRequestRejectedMessageReceived"), Message.PartyId);
}

void FOnlinePartySystemJix::OnPartyJoinAcknowledgedMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                                   const FUniqueNetId& /*SenderUserId*/,
                                                                   const FXmppUserJid& /*SenderUserJid*/,
                                                                   const FPartyJoinAcknowledgedMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyJoinAcknowledgedMessageReceived"), Message.PartyId);
}

void FOnlinePartySystemJix::OnPartyJoinAcknowledgedResponseMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyJoinAcknowledgedResponseMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyJoinAcknowledgedResponseMessageReceived"), Message.PartyId);
}

void FOnlinePartySystemJix::HandleSanitizedJoinRequest(bool /*bSuccess*/, const FString& /*SanitizedDisplayName*/,
                                                       TSharedRef<const FUniqueNetId> /*LocalUserId*/,
                                                       TSharedRef<const FUniqueNetId> /*SenderUserId*/,
                                                       FXmppUserJid /*SenderUserJid*/,
                                                       FPartyJoinRequestMessageJix Message)
{
	LogNotHandled(TEXT("HandleSanitizedJoinRequest"), Message.PartyId);
}

void FOnlinePartySystemJix::HandleSanitizedInvitation(bool /*bSuccess*/, const FString& /*SanitizedDisplayName*/,
                                                      TSharedRef<const FUniqueNetId> /*LocalUserId*/,
                                                      TSharedRef<const FUniqueNetId> /*SenderUserId*/,
                                                      FXmppUserJid /*SenderUserJid*/,
                                                      FPartyInvitationMessageJix Message)
{
	LogNotHandled(TEXT("HandleSanitizedInvitation"), Message.PartyId);
}
