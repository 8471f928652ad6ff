// The price engine called directly: the refused request, the answers it reads and the promotions it keeps.
#include "CommerceTestFixture.h"

using namespace JixTest;
using namespace JixTest::Commerce;

// Calls the price engine service directly and checks the callback's report together with the
// promotions cached for a namespace. Recorder builds a callback for one query that adds a line to
// Calls with the result, the offer ids, the namespace and the error. A test without a login sees
// the refusal inside the call; after a login the frames have to be pumped until the answer
// arrives.
class FPriceEngineTest : public FCommerceTest
{
protected:
	void SetUp() override
	{
		FCommerceTest::SetUp();
		StartCommerce();
		PriceEngine = Subsystem->GetJixPriceEngineService();
	}

	void ReleaseServices() override
	{
		PriceEngine.Reset();
		FCommerceTest::ReleaseServices();
	}

	FQueryPromotionsComplete Recorder()
	{
		return FQueryPromotionsComplete::CreateLambda(
		    [this](bool bOk, const TArray<FString>& Ids, const FString& Namespace, const FString& Error)
		    {
			    Calls.Add(FString::Printf(TEXT("%d ids=%s ns=%s [%s]"), bOk ? 1 : 0, *FString::Join(Ids, TEXT(",")),
			                              *Namespace, *Error));
		    });
	}

	FOnlinePriceEngineServiceJixPtr PriceEngine;
	TArray<FString> Calls;
};

TEST_F(FPriceEngineTest, ARefusedRequestReportsOnceAtOnceAndSendsNothing)
{
	// Nobody has logged in for this test. The refusal hands back the ids that were asked for,
	// whereas an unreadable answer below reports none.
	PriceEngine->QueryOfferPromotions(FUniqueNetIdString(TEXT("nobody")), {TEXT("A"), TEXT("B")}, TEXT("ns"),
	                                  Recorder());
	ASSERT_EQ(Calls.Num(), 1);
	EXPECT_EQ(Calls[0], FString(TEXT("0 ids=A,B ns=ns [Invalid user auth for id=nobody. Need to login first]")));
	EXPECT_TRUE(LogHas(TEXT("QueryOfferPromotions request failed. Invalid user auth for id=nobody")));
	PumpFrames(10);
	EXPECT_EQ(Calls.Num(), 1);
	EXPECT_EQ(Backend.CountRequests("POST", PricePath), 0u);
}

TEST_F(FPriceEngineTest, EachAnswerReplacesTheNamespacesPromotions)
{
	ASSERT_TRUE(LoginUser0());
	const FUniqueNetIdPtr User = Subsystem->GetJixIdentityService()->GetUniquePlayerId(0);
	FPriceLineBody A;
	A.OfferId = "A";
	// Same offer id with another unit price: the report lists the id twice, but one promotion is
	// cached.
	FPriceLineBody A2 = A;
	A2.UnitPrice = 7;
	struct FCase
	{
		FFakeResponse Answer;
		const TCHAR* Call;
		int32 Cached;
	};
	// The order matters. The empty answer follows a filled cache, and the third case fills it
	// again so that the unreadable fourth can be seen to empty it.
	const FCase Cases[] = {
	    {FFakeResponse::Json(200, PriceResponse({A.ToJson(), A2.ToJson()})), TEXT("1 ids=A,A ns=ns []"), 1},
	    {FFakeResponse::Json(200, PriceResponse({})), TEXT("1 ids= ns=ns []"), 0},
	    {FFakeResponse::Json(200, PriceResponse({A.ToJson()})), TEXT("1 ids=A ns=ns []"), 1},
	    {FFakeResponse::Json(200, "[]"), TEXT("0 ids= ns=ns [Invalid response payload, missing array of lineOffers]"),
	     0},
	};
	for (const FCase& Case : Cases)
	{
		Backend.SetRoute("POST", PricePath, Case.Answer);
		PriceEngine->QueryOfferPromotions(*User, {TEXT("A")}, TEXT("ns"), Recorder());
		const int32 Before = Calls.Num();
		ASSERT_TRUE(PumpUntil([&] { return Calls.Num() > Before; }, 10.0, 0.0f));
		EXPECT_EQ(Calls.Last(), FString(Case.Call));
		TArray<TSharedRef<FOnlinePriceEngineOfferPromotionJix>> Promotions;
		// Read as "NS" though queried as "ns": the namespace lookup ignores letter case.
		PriceEngine->GetAllOfferPromotions(TEXT("NS"), Promotions);
		EXPECT_EQ(Promotions.Num(), Case.Cached) << Case.Call;
	}
	// The later of two lines with one id is the one kept.
	Backend.SetRoute("POST", PricePath, FFakeResponse::Json(200, PriceResponse({A.ToJson(), A2.ToJson()})));
	PriceEngine->QueryOfferPromotions(*User, {TEXT("A")}, TEXT("ns"), Recorder());
	// The four cases above left four reports, so this one is the fifth.
	ASSERT_TRUE(PumpUntil([&] { return Calls.Num() == 5; }, 10.0, 0.0f));
	TArray<TSharedRef<FOnlinePriceEngineOfferPromotionJix>> Promotions;
	PriceEngine->GetAllOfferPromotions(TEXT("ns"), Promotions);
	ASSERT_EQ(Promotions.Num(), 1);
	EXPECT_EQ(Promotions[0]->PriceInfo.FinalPrice, 7);
	PriceEngine->ClearCache();
	// The array still holds one promotion from before, so the getter has to empty it for the count
	// to be 0.
	PriceEngine->GetAllOfferPromotions(TEXT("ns"), Promotions);
	EXPECT_EQ(Promotions.Num(), 0);
}
