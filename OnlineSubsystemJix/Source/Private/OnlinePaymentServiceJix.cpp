/*
 * Builds the payment service on FCommerceServiceJix under its own section name, adding no further
 * set-up.
 */
#include "OnlinePaymentServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlinePaymentServiceJix::FOnlinePaymentServiceJix(FOnlineSubsystemJix* InSubsystem) : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlinePaymentServiceJix"))
{
}

FOnlinePaymentServiceJix::~FOnlinePaymentServiceJix() = default;
