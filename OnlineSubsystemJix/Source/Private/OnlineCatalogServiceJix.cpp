/*
 * Builds the catalog service on FCommerceServiceJix under its own section name, adding no further
 * set-up.
 */
#include "OnlineCatalogServiceJix.h"

#include "OnlineSubsystemJix.h"

FOnlineCatalogServiceJix::FOnlineCatalogServiceJix(FOnlineSubsystemJix* InSubsystem) : FCommerceServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineCatalogServiceJix"))
{
}

FOnlineCatalogServiceJix::~FOnlineCatalogServiceJix() = default;
