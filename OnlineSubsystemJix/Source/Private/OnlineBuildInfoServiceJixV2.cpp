/*
 * Builds the build info service on FCommerceServiceJix; its section name leaves out the "Service"
 * of the class name.
 */
#include "OnlineBuildInfoServiceJixV2.h"

#include "OnlineSubsystemJix.h"

FOnlineBuildInfoServiceJixV2::FOnlineBuildInfoServiceJixV2(FOnlineSubsystemJix* InSubsystem) : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineBuildInfoJixV2"))
{
}

FOnlineBuildInfoServiceJixV2::~FOnlineBuildInfoServiceJixV2() = default;
