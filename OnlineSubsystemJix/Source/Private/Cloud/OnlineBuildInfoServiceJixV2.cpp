#include "Cloud/OnlineBuildInfoServiceJixV2.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineBuildInfoServiceJixV2::FOnlineBuildInfoServiceJixV2(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineBuildInfoJixV2"))
{
}

FOnlineBuildInfoServiceJixV2::~FOnlineBuildInfoServiceJixV2() = default;
