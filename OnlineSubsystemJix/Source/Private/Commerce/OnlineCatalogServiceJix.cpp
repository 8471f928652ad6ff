#include "Commerce/OnlineCatalogServiceJix.h"

#include "Core/OnlineSubsystemJix.h"

FOnlineCatalogServiceJix::FOnlineCatalogServiceJix(FOnlineSubsystemJix* InSubsystem)
    : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineCatalogServiceJix"))
{
}

FOnlineCatalogServiceJix::~FOnlineCatalogServiceJix() = default;
