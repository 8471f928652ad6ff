// The game's operations that change parties: create, update, leave, kick, promote, party and member data.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartySystemJix.h"

bool FOnlinePartySystemJix::CreateParty(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyTypeId /*PartyTypeId*/,
                                        const FPartyConfiguration& /*PartyConfig*/,
                                        const FOnCreatePartyComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::InternalCreateParty(const FUniqueNetId& /*LocalUserId*/, const FString& /*PartyIdString*/,
                                                const TSharedRef<FOnlinePartyJix>& /*InPartyInfo*/,
                                                const FOnCreatePartyComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::UpdateParty(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& /*PartyId*/,
                                        const FPartyConfiguration& /*NewPartyConfig*/,
                                        bool /*bForceRegenerateAccessKey*/, const FOnUpdatePartyComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::InternalUpdateParty(const FUniqueNetId& /*LocalUserId*/, FOnlinePartyJix& /*PartyInfo*/,
                                                FString& ErrorString)
{
	ErrorString = TEXT("Failed to send message to party");
	return false;
}

bool FOnlinePartySystemJix::LeaveParty(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& /*PartyId*/,
                                       const FOnLeavePartyComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::KickMember(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& /*PartyId*/,
                                       const FUniqueNetId& /*TargetMemberId*/,
                                       const FOnKickPartyMemberComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::PromoteMember(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& /*PartyId*/,
                                          const FUniqueNetId& /*TargetMemberId*/,
                                          const FOnPromotePartyMemberComplete& /*Delegate*/)
{
	return false;
}

bool FOnlinePartySystemJix::UpdatePartyData(const FUniqueNetId& /*LocalUserId*/, const FOnlinePartyId& /*PartyId*/,
                                            const FOnlinePartyData& /*PartyData*/)
{
	return false;
}

bool FOnlinePartySystemJix::UpdatePartyMemberData(const FUniqueNetId& /*LocalUserId*/,
                                                  const FOnlinePartyId& /*PartyId*/,
                                                  const FOnlinePartyData& /*PartyMemberData*/)
{
	return false;
}

FString FOnlinePartySystemJix::GetLocalUserDisplayName(FOnlineSubsystemJix* /*JixSubsystem*/,
                                                       const FUniqueNetId& /*LocalUserId*/)
{
	return FString();
}

void FOnlinePartySystemJix::ConvertPartyIdStringToRoomId(const FString& PartyIdString, FString& RoomId)
{
	RoomId = FString(TEXT("Party-")) + PartyIdString;
}
