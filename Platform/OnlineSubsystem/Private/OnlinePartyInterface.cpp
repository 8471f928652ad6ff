/*
 * Compares party ids by their raw bytes and turns party states and join info into text; join info
 * is read through its own getters and comes out as one line.
 */
#include "Interfaces/OnlinePartyInterface.h"

#include <cstring>

bool FOnlinePartyId::Compare(const FOnlinePartyId& Other) const
{
	// Sizes are compared first, so memcmp never reads past the shorter id: 16 bytes against 17 is
	// unequal with no byte read. Two empty ids are equal, and their byte pointers are not touched.
	const int32 Size = GetSize();
	return Size == Other.GetSize() && (Size == 0 || std::memcmp(GetBytes(), Other.GetBytes(), size_t(Size)) == 0);
}

const TCHAR* ToString(EPartyState State)
{
	switch (State)
	{
	case EPartyState::None:
		return TEXT("None");
	case EPartyState::CreatePending:
		return TEXT("CreatePending");
	case EPartyState::JoinPending:
		return TEXT("JoinPending");
	case EPartyState::LeavePending:
		return TEXT("LeavePending");
	case EPartyState::Active:
		return TEXT("Active");
	case EPartyState::Disconnected:
		return TEXT("Disconnected");
	case EPartyState::Reconnecting:
		return TEXT("Reconnecting");
	case EPartyState::CleanUp:
		return TEXT("CleanUp");
	}
	return TEXT("Unknown");
}

FString IOnlinePartyJoinInfo::ToDebugString() const
{
	// The arguments must stay in the order of the format's specifiers. Key and password appear
	// only as 1 or 0, which keeps their contents out of the text.
	return FString::Printf(TEXT("PartyId=%s PartyTypeId=%u LeaderId=%s LeaderDisplayName=%s SourceUserId=%s "
	                            "SourceDisplayName=%s HasKey=%d HasPassword=%d IsAcceptingMembers=%d "
	                            "NotAcceptingReason=%d AppId=%s BuildId=%s"),
	                       *GetPartyId()->ToDebugString(), GetPartyTypeId().GetValue(), *GetLeaderId()->ToDebugString(),
	                       *GetLeaderDisplayName(), *GetSourceUserId()->ToDebugString(), *GetSourceDisplayName(),
	                       HasKey() ? 1 : 0, HasPassword() ? 1 : 0, IsAcceptingMembers() ? 1 : 0,
	                       GetNotAcceptingReason(), *GetAppId(), *GetBuildId());
}
