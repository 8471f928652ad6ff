// Agreements: reads for a user and by key alone, accepts and declines.
#include "AccountsBackend.h"
#include "IdentityTestFixture.h"
#include "Identity/OnlineEulaServiceJix.h"

using namespace JixTest;
using namespace JixTest::Identity;

// Fixture for the agreement calls. StartEula has to run first in a test, since Eula stays null
// until then. The two recorders turn each callback into one line of text, so a test can compare
// whole arrays of results, errors included.
class FAgreementTest : public FIdentityTest
{
protected:
	// Logs acct1 in and then plants a valid client token by hand. The two tokens differ, which
	// lets a test read from the Authorization header whether a request went out as the user or as
	// the client.
	void StartEula()
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		ASSERT_TRUE(LoginUser(*Identity, "acct1", "access-secret-ag1"));
		// LoginUser registers only the user's secrets, so the client token has to be added here
		// for the log scan to look for it.
		Secret("client-secret-ag");
		Identity->SetClientAuthForTests(Subsystem->GetClientId(), TEXT("client-secret-ag"), EAuthTokenState::AuthValid,
		                                3000.0);
		Eula = Subsystem->GetJixEulaService();
	}

	FOnGetEulaAgreementComplete ReadRecorder()
	{
		return FOnGetEulaAgreementComplete::CreateLambda(
		    [this](const TSharedPtr<FOnlineEulaAgreementJix>& Agreement, const FString& Error)
		    {
			    // An agreement becomes "key vN locale 'title' [error]" and a null pointer becomes
			    // "null [error]". The inner Printf result is a temporary that lives until the
			    // whole Add expression ends, so the pointer taken from it is still valid when the
			    // outer Printf reads it.
			    Reads.Add(FString::Printf(
			        TEXT("%s [%s]"),
			        Agreement.IsValid() ? *FString::Printf(TEXT("%s v%d %s '%s'"), *Agreement->Key, Agreement->Version,
			                                               *Agreement->Locale, *Agreement->Title.ToString())
			                            : TEXT("null"),
			        *Error));
		    });
	}

	FOnAcceptEulaAgreementComplete AnswerRecorder()
	{
		return FOnAcceptEulaAgreementComplete::CreateLambda(
		    [this](bool bOk, const FString& Error)
		    { Answers.Add(FString::Printf(TEXT("%s [%s]"), bOk ? TEXT("ok") : TEXT("fail"), *Error)); });
	}

	// Must name the account that StartEula logs in, because the routes below are built for acct1.
	TSharedRef<const FUniqueNetId> User = MakeShared<const FUniqueNetIdString>(TEXT("acct1"));
	FOnlineEulaServiceJixPtr Eula;
	TArray<FString> Reads;
	TArray<FString> Answers;
};

TEST_F(FAgreementTest, ReadsCarryTheCultureAndTellA204Apart)
{
	StartEula();
	// The culture has to be set before the reads, because the locale=de expected in both queries
	// comes from it.
	FInternationalization::Get().SetCurrentCulture(TEXT("de"));
	Backend.SetRouteSequence("GET", Accounts::AgreementPath("eula", "acct1"),
	                         {FFakeResponse::Json(200, Accounts::AgreementJson("eula", 3, "de", "Nutzung")),
	                          FFakeResponse::Text(204, ""), FFakeResponse::Json(200, "[1]")});
	Backend.SetRouteSequence(
	    "GET", Accounts::AgreementOnlyPath("eula"),
	    {FFakeResponse::Json(200, Accounts::AgreementJson("eula", 4, "de", "Shared")), FFakeResponse::Text(204, "")});
	// Each round waits for its own answer before the next read starts, so the lines in Reads
	// follow the order of the route sequence.
	for (int32 Round = 0; Round < 3; ++Round)
	{
		ASSERT_TRUE(Eula->GetAgreement(TEXT("eula"), User, ReadRecorder()));
		ASSERT_TRUE(PumpUntil([&] { return Reads.Num() == Round + 1; }));
	}
	// Reads already holds three lines, so round 0 waits for the fourth and round 1 for the fifth.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		Eula->GetAgreementOnly(TEXT("eula"), ReadRecorder());
		ASSERT_TRUE(PumpUntil([&] { return Reads.Num() == Round + 4; }));
	}
	// A 204 for a user gives null with no error, while a 204 for the key alone gives null with "No
	// EULA found". A 200 whose body is an array is an error, yet the callback still gets an
	// object: empty key, version 0, empty locale and title.
	EXPECT_EQ(Reads, TArray<FString>({
	                     TEXT("eula v3 de 'Nutzung' []"),
	                     TEXT("null []"),
	                     // Handed over with its defaults all the same.
	                     TEXT(" v0  '' [Invalid response payload=[1]]"),
	                     TEXT("eula v4 de 'Shared' []"),
	                     TEXT("null [No EULA found]"),
	                 }));
	// RequestsTo matches the path without its query, so the locale can only be checked through
	// Target.
	const FFakeRequest ForUser = RequestsTo("GET", Accounts::AgreementPath("eula", "acct1")).at(0);
	EXPECT_EQ(ForUser.Target, Accounts::AgreementPath("eula", "acct1") + "?locale=de");
	EXPECT_EQ(ForUser.GetHeader("Authorization"), "bearer access-secret-ag1");
	const FFakeRequest KeyOnly = RequestsTo("GET", Accounts::AgreementOnlyPath("eula")).at(0);
	EXPECT_EQ(KeyOnly.Target, Accounts::AgreementOnlyPath("eula") + "?locale=de&withLocaleFallback=true");
	EXPECT_EQ(KeyOnly.GetHeader("Authorization"), "bearer client-secret-ag");
	EXPECT_EQ(Eula->GetNumPendingRequestsForTests(), 0);
}

TEST_F(FAgreementTest, AnswersUseTheirLocaleAndSucceedOnAnyCheckedAnswer)
{
	StartEula();
	Backend.SetRoute("POST", Accounts::AgreementAnswerPath("eula", 0, "acct1", "accept"),
	                 FFakeResponse::Json(200, "{\"whatever\":true}"));
	Backend.SetRoute("POST", Accounts::AgreementAnswerPath("eula", 2, "acct1", "decline"),
	                 ErrorResponse(409, "errors.com.teskworks.eula.conflict", "already answered"));
	// Only the key is set. The version stays 0 and the locale empty, which is why the accept goes
	// to the path for version 0 with no locale in its query.
	TSharedRef<FOnlineEulaAgreementJix> Agreement = MakeShared<FOnlineEulaAgreementJix>();
	Agreement->Key = TEXT("eula");
	ASSERT_TRUE(Eula->AcceptAgreement(Agreement, User, AnswerRecorder()));
	ASSERT_TRUE(Eula->DeclineAgreement(TEXT("eula"), 2, TEXT("de"), User, AnswerRecorder()));
	// Both answers are in flight together and may finish in either order, so the line for the
	// accept is looked up with Contains and not by index.
	ASSERT_TRUE(PumpUntil([&] { return Answers.Num() == 2; }));
	EXPECT_TRUE(Answers.Contains(TEXT("ok []")));
	EXPECT_TRUE(Capture->Contains(TEXT("EulaService::DeclineAgreement request failed.")));
	EXPECT_EQ(RequestsTo("POST", Accounts::AgreementAnswerPath("eula", 0, "acct1", "accept")).at(0).Target,
	          Accounts::AgreementAnswerPath("eula", 0, "acct1", "accept"));
	EXPECT_EQ(RequestsTo("POST", Accounts::AgreementAnswerPath("eula", 2, "acct1", "decline")).at(0).Target,
	          Accounts::AgreementAnswerPath("eula", 2, "acct1", "decline") + "?locale=de");
	EXPECT_EQ(Eula->GetNumPendingRequestsForTests(), 0);
}

TEST_F(FAgreementTest, InvalidCallsAreRefusedBeforeAnyRequest)
{
	StartEula();
	const TSharedRef<const FUniqueNetId> Nobody = MakeShared<const FUniqueNetIdString>();
	// Both arguments are invalid here, and the account error is the one expected: the id is
	// checked before the key.
	EXPECT_FALSE(Eula->GetAgreement(TEXT(""), Nobody, ReadRecorder()));
	EXPECT_FALSE(Eula->GetAgreement(TEXT(""), User, ReadRecorder()));
	EXPECT_FALSE(Eula->AcceptAgreement(TEXT("eula"), -1, TEXT(""), User, AnswerRecorder()));
	// Version 0 passes the check and -1 does not, so this call gets as far as the empty key.
	EXPECT_FALSE(Eula->DeclineAgreement(TEXT(""), 0, TEXT(""), User, AnswerRecorder()));
	EXPECT_FALSE(Eula->AcceptAgreement(TEXT(""), -1, TEXT(""), Nobody, AnswerRecorder()));
	// Compared before any frame is pumped: a refused call runs its callback before it returns
	// false.
	EXPECT_EQ(Reads, TArray<FString>({TEXT("null [The specified AccountId is not valid.]"),
	                                  TEXT("null [The specified agreement key must not be empty.]")}));
	EXPECT_EQ(Answers, TArray<FString>({TEXT("fail [The specified agreement version must be valid.]"),
	                                    TEXT("fail [The specified product key must not be empty.]"),
	                                    TEXT("fail [The specified AccountId is not valid.]")}));
	PumpFrames(5);
	EXPECT_EQ(Eula->GetNumPendingRequestsForTests(), 0);
	EXPECT_TRUE(Capture->Contains(TEXT("EulaService::AcceptAgreement request failed.")));
}
