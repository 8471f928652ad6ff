// The commerce tests' fixture: the identity fixture's backend, login and secret scanner, with the catalog and the
// price engine under their service names, a store namespace, and recorders of the catalog's four event families.
#pragma once

#include "../Identity/IdentityTestFixture.h"
#include "CommerceBackend.h"
#include "Commerce/OnlineCatalogServiceJix.h"
#include "Commerce/OnlinePriceEngineServiceJix.h"
#include "Commerce/OnlineStoreJix.h"

namespace JixTest
{
inline constexpr const char* ClientToken = "client-token-c1";
inline constexpr const char* UserAccessToken = "user-access-c1";

class FCommerceTest : public FIdentityTest
{
protected:
	FString ExtraIni() const override
	{
		return FString::Printf(TEXT("[OnlineSubsystemJix.OnlineCatalogServiceJix]\nServiceName=%s\n%s"
		                            "[OnlineSubsystemJix.OnlinePriceEngineServiceJix]\nServiceName=%s\n"
		                            "[OnlineSubsystemJix.OnlineStoreJix]\nStoreNamespace=storens\n"),
		                       *FString(Commerce::CatalogService), *CatalogExtraIni(),
		                       *FString(Commerce::PriceEngineService));
	}
	void SetUp() override
	{
		FEnsure::ResetForTests();
		FIdentityTest::SetUp();
	}
	void TearDown() override
	{
		// The subsystem expects to hold the last reference of each service when it shuts down.
		ReleaseServices();
		FIdentityTest::TearDown();
		EXPECT_EQ(FEnsure::GetFailureCount(), 0) << FEnsure::GetLastFailureText();
	}
	virtual void ReleaseServices() { Catalog.Reset(); }
	// Shuts the subsystem down before the test ends, so a test can start another.
	void StopCommerce()
	{
		ReleaseServices();
		Subsystem->PreUnload();
		Subsystem->Shutdown();
		Subsystems.Empty();
		Subsystem.Reset();
	}

	// Keys a suite adds to the catalog's section.
	virtual FString CatalogExtraIni() const { return FString(); }

	// Starts the subsystem with a valid client token, so client requests go out at once.
	void StartCommerce()
	{
		StartIdentity();
		Secret(ClientToken);
		Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("clientid"), FString(ClientToken),
		                                                          EAuthTokenState::AuthValid, 1000.0);
		Catalog = Subsystem->GetJixCatalogService();
		Record(*Catalog);
	}

	bool LoginUser0(const std::string& Account = "acct1")
	{
		return LoginUser(*Subsystem->GetJixIdentityService(), Account, UserAccessToken);
	}

	void Record(FOnlineCatalogServiceJix& Service)
	{
		auto Join = [](const TArray<FString>& Ids) { return FString::Join(Ids, TEXT(",")); };
		Service.AddQueryCategoriesCompleteDelegate_Handle(FQueryCategoriesCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FString& Error)
		    { CatalogEvents.Add(FString::Printf(TEXT("categories %d [%s]"), bOk ? 1 : 0, *Error)); }));
		Service.AddQueryCurrenciesCompleteDelegate_Handle(FQueryCurrenciesCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FString& Error)
		    { CatalogEvents.Add(FString::Printf(TEXT("currencies %d [%s]"), bOk ? 1 : 0, *Error)); }));
		Service.AddQueryOffersCompleteDelegate_Handle(FQueryOffersCompleteDelegate::CreateLambda(
		    [this, Join](bool bOk, const TArray<FString>& Ids, const FString& Namespace, const FOnlinePagedResult& Page,
		                 const FString& Error)
		    {
			    CatalogEvents.Add(FString::Printf(TEXT("offers %d ids=%s ns=%s page=%d/%d/%d [%s]"), bOk ? 1 : 0,
			                                      *Join(Ids), *Namespace, Page.Start, Page.Count, Page.Total, *Error));
		    }));
		Service.AddQueryItemsCompleteDelegate_Handle(FQueryItemsCompleteDelegate::CreateLambda(
		    [this, Join](bool bOk, const TArray<FString>& Ids, const FString& Namespace, const FOnlinePagedResult& Page,
		                 const FString& Error)
		    {
			    CatalogEvents.Add(FString::Printf(TEXT("items %d ids=%s ns=%s page=%d/%d/%d [%s]"), bOk ? 1 : 0,
			                                      *Join(Ids), *Namespace, Page.Start, Page.Count, Page.Total, *Error));
		    }));
	}

	// Waits for the next catalog event and returns it (empty when none came).
	FString NextEvent()
	{
		const int32 Before = Consumed;
		if (!PumpUntil([&] { return CatalogEvents.Num() > Before; }, 10.0, 0.0f))
		{
			return FString();
		}
		return CatalogEvents[Consumed++];
	}
	// Frames pass and no further catalog event arrives.
	bool NoMoreEvents(int32 Frames = 5)
	{
		PumpFrames(Frames);
		return CatalogEvents.Num() == Consumed;
	}

	// The last request the backend received on Path.
	FFakeRequest LastRequestTo(const std::string& Path) const
	{
		FFakeRequest Last;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Path == Path)
			{
				Last = Request;
			}
		}
		return Last;
	}

	bool LogHas(const TCHAR* Text) const { return Capture->Contains(FString(Text)); }

	FOnlineCatalogServiceJixPtr Catalog;
	TArray<FString> CatalogEvents;
	int32 Consumed = 0;
};
} // namespace JixTest
