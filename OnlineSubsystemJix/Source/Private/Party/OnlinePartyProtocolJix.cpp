// The leave, kick and promote protocol, members joining and leaving, and the configuration and data messages.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartySystemJix.h"

namespace
{
void LogNotHandled(const TCHAR* Handler, const FPartyMessageBase& Message)
{
	UE_LOG(LogOnlineParty, Verbose, TEXT("FOnlinePartySystemJix::%s not handled yet. party=%s"), Handler,
	       *Message.PartyId);
}
} // namespace

void FOnlinePartySystemJix::OnPartyLeaveRequestMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                               const FUniqueNetId& /*SenderUserId*/,
                                                               const FPartyLeaveRequestMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyLeaveRequestMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyLeaveRequestResponseMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyLeaveRequestResponseMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyLeaveRequestResponseMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberPromoteRequestMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyMemberPromoteRequestMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberPromoteRequestMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberPromoteRequestResponseMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyMemberPromoteRequestResponseMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberPromoteRequestResponseMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberKickRequestMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                                    const FUniqueNetId& /*SenderUserId*/,
                                                                    const FPartyMemberKickRequestMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberKickRequestMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberKickRequestResponseMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyMemberKickRequestResponseMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberKickRequestResponseMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberJoinedMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                               const FUniqueNetId& /*SenderUserId*/,
                                                               const FPartyMemberJoinedMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberJoinedMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberExitedMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                               const FUniqueNetId& /*SenderUserId*/,
                                                               const FPartyMemberExitedMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberExitedMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberPromotedMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                                 const FUniqueNetId& /*SenderUserId*/,
                                                                 const FPartyMemberPromotedMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberPromotedMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyUpdatePartyConfigurationMessageReceived(
    const FUniqueNetId& /*LocalUserId*/, const FUniqueNetId& /*SenderUserId*/,
    const FPartyUpdatePartyConfigurationMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyUpdatePartyConfigurationMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyDataMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                       const FUniqueNetId& /*SenderUserId*/,
                                                       const FPartyDataMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyDataMessageReceived"), Message);
}

void FOnlinePartySystemJix::OnPartyMemberDataMessageReceived(const FUniqueNetId& /*LocalUserId*/,
                                                             const FUniqueNetId& /*SenderUserId*/,
                                                             const FPartyMemberDataMessageJix& Message)
{
	LogNotHandled(TEXT("OnPartyMemberDataMessageReceived"), Message);
}

void FOnlinePartySystemJix::HandleSanitizedPartyMemberArray(bool /*bSuccess*/,
                                                            const TArray<FString>& /*SanitizedNames*/,
                                                            TSharedRef<const FUniqueNetId> /*LocalUserId*/,
                                                            TSharedRef<FOnlinePartyJix> PartyInfo,
                                                            TArray<TSharedRef<FOnlinePartyMemberJix>> /*Members*/)
{
	UE_LOG(LogOnlineParty, Verbose,
	       TEXT("FOnlinePartySystemJix::HandleSanitizedPartyMemberArray not handled yet. "
	            "party=%s"),
	       *PartyInfo->GetPartyIdString());
}
