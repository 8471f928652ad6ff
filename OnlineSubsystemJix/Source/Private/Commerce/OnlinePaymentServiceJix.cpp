#include "Commerce/OnlinePaymentServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlinePaymentServiceJix::FOnlinePaymentServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePaymentServiceJix"))
{
}

FOnlinePaymentServiceJix::~FOnlinePaymentServiceJix() = default;
