// Fixture of the purchase, payment, order and entitlement tests: a logged-in user 0 with a purchase token, verbose
// logging, and a recorder of what each service reports.
#pragma once

#include "CommerceTestFixture.h"
#include "Commerce/OnlineEntitlementsJix.h"
#include "Commerce/OnlineOrderServiceJix.h"
#include "Commerce/OnlinePaymentServiceJix.h"
#include "Commerce/OnlinePurchaseJix.h"

namespace JixTest
{
inline constexpr const char* PurchaseToken = "purchase-token-p1";

class FCommerceTwoTest : public FCommerceTest
{
protected:
	void SetUp() override
	{
		FCommerceTest::SetUp();
		LogOnline.SetVerbosity(ELogVerbosity::VeryVerbose);
		StartCommerce();
		ASSERT_TRUE(LoginUser0());
		User = Subsystem->GetJixIdentityService()->GetUniquePlayerId(0);
		Secret(PurchaseToken);
		TSharedPtr<FUserOnlineAccountJix> Account = Subsystem->GetJixIdentityService()->GetUserAccountJix(*User);
		Account->AuthTokenPurchase.AccessToken = PurchaseToken;
		Account->AuthTokenPurchase.AccessExpires = 1000.0;
		Account->AuthTokenPurchase.AuthState = EAuthTokenState::AuthValid;
	}

	// Waits until Lines holds more than Before entries.
	bool WaitFor(const TArray<FString>& Lines, int32 Before)
	{
		return PumpUntil([&] { return Lines.Num() > Before; }, 10.0, 0.0f);
	}

	FUniqueNetIdPtr User;
	TArray<FString> Calls;
};
} // namespace JixTest
