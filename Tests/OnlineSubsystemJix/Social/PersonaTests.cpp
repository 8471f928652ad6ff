// Display-name lookups against the fake backend over HTTP: the looked-up text percent-encoded into the template,
// one lookup in flight per requesting user, every failure reported once through the delegate, and the users
// interface handing its lookups to this service.
#include "Social/OnlinePersonaJix.h"
#include "UsersTestFixture.h"

using namespace JixTest;
using namespace JixTest::Users;

// Looks up account ids by display name and checks both the request that went out and the line the
// completion delegate left. StartPersona brings up the users fixture and returns the service,
// Recorder makes the delegate that formats an answer into Lines, and Lookups lists the GET
// requests to the default lookup path. Where an answer is expected, a test sets the route on
// Backend first, asks, then pumps until the line is there. Refused lookups report inside the call,
// so their lines are compared without pumping.
class FPersonaTest : public FUsersTest
{
protected:
	FOnlinePersonaJixPtr StartPersona()
	{
		StartUsers();
		return Subsystem->GetJixPersonaService();
	}

	// The line holds the result, the requesting user, the text, the found id and the error, as in
	// "ok me [Ann Lee] [acct-9] []". The user has no brackets, so an empty id leaves two spaces
	// after "fail".
	IOnlineUser::FOnQueryUserMappingComplete Recorder()
	{
		return IOnlineUser::FOnQueryUserMappingComplete::CreateLambda(
		    [this](bool bOk, const FUniqueNetId& User, const FString& Text, const FUniqueNetId& Found,
		           const FString& Error)
		    {
			    Lines.Add(FString::Printf(TEXT("%s %s [%s] [%s] [%s]"), bOk ? TEXT("ok") : TEXT("fail"),
			                              *User.ToString(), *Text, *Found.ToString(), *Error));
		    });
	}

	bool WaitForLines(int32 Count)
	{
		return PumpUntil([&] { return Lines.Num() >= Count; }, 10.0, 0.0f);
	}

	// Covers the default path only; a test with its own template has to call RequestsTo itself.
	std::vector<FFakeRequest> Lookups() const { return RequestsTo("GET", PersonaLookupPath); }
};

TEST_F(FPersonaTest, TheTextGoesInEncodedAndTheFoundIdComesBack)
{
	FOnlinePersonaJixPtr Persona = StartPersona();
	Backend.SetRoute("GET", PersonaLookupPath,
	                 FFakeResponse::Json(200, "{\"id\":\"acct-9\",\"displayName\":\"Somebody Else\"}"));
	struct FCase
	{
		FString Text;
		std::string Query;
	};
	// Each text holds a character that would change the query if sent raw: a plus can be read as a
	// space, and "a&q=b" would become two q parameters.
	const FCase Cases[] = {
	    {TEXT("Ann Lee"), "q=Ann%20Lee"},
	    {TEXT("x+y"), "q=x%2By"},
	    {TEXT("ann@example.com"), "q=ann%40example.com"},
	    {TEXT("a&q=b"), "q=a%26q%3Db"},
	};
	for (const FCase& Case : Cases)
	{
		Lines.Empty();
		Backend.ClearRequests();
		ASSERT_TRUE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), Case.Text, Recorder()));
		ASSERT_TRUE(WaitForLines(1));
		EXPECT_EQ(Lines, TArray<FString>{FString::Printf(TEXT("ok me [%s] [acct-9] []"), *Case.Text)});
		const std::vector<FFakeRequest> Requests = Lookups();
		ASSERT_EQ(Requests.size(), 1u);
		// Target shows the encoded form as sent; the next check decodes it and must get the
		// original text back.
		EXPECT_EQ(Requests[0].Target, std::string(PersonaLookupPath) + "?" + Case.Query);
		EXPECT_EQ(Requests[0].GetQueryValues("q"), std::vector<std::string>{Case.Text.ToStdString()});
		EXPECT_EQ(Requests[0].GetHeader("Content-Type"), "text/plain");
		EXPECT_EQ(Requests[0].Body, "");
	}
	// A finished lookup must give up its pending slot. The loop depends on that too, since its
	// four lookups all ask as "me" and a leftover entry would refuse the next.
	EXPECT_EQ(Persona->GetNumPendingLookupsForTests(), 0);
}

TEST_F(FPersonaTest, ATemplateWithACapitalTokenIsFilled)
{
	// Set before StartPersona so the service comes up with this template. Here the token sits
	// inside the path, not in the query.
	SetIni(TEXT("[OnlineSubsystemJix.OnlinePersonaJix]\nQueryUserIdMappingUrl=/api/public/persona/`Name/find\n"));
	FOnlinePersonaJixPtr Persona = StartPersona();
	Backend.SetRoute("GET", "/api/public/persona/Bob Jr/find", FFakeResponse::Json(200, "{\"id\":\"acct-b\"}"));
	ASSERT_TRUE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), TEXT("Bob Jr"), Recorder()));
	ASSERT_TRUE(WaitForLines(1));
	EXPECT_EQ(Lines, TArray<FString>{TEXT("ok me [Bob Jr] [acct-b] []")});
	EXPECT_EQ(RequestsTo("GET", "/api/public/persona/Bob Jr/find").size(), 1u);
}

TEST_F(FPersonaTest, OneLookupInFlightPerUser)
{
	FOnlinePersonaJixPtr Persona = StartPersona();
	FFakeResponse Slow = FFakeResponse::Json(200, "{\"id\":\"acct-1\"}");
	// Keeps the first lookup in flight while the second is asked.
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", PersonaLookupPath, Slow);
	ASSERT_TRUE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), TEXT("first"), Recorder()));
	EXPECT_FALSE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), TEXT("second"), Recorder()));
	// The refusal is recorded inside the call, so the second lookup's line comes before the first
	// one's answer.
	EXPECT_EQ(Lines, TArray<FString>{TEXT("fail me [second] [] [Already pending for requesting user=me]")});
	ASSERT_TRUE(WaitForLines(2));
	EXPECT_EQ(Lines[1], FString(TEXT("ok me [first] [acct-1] []")));
	EXPECT_EQ(Lookups().size(), 1u);
	// Ids are compared exactly: "ME" is another requesting user, whose lookup goes in beside this one's.
	ASSERT_TRUE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), TEXT("fourth"), Recorder()));
	EXPECT_TRUE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("ME")), TEXT("third"), Recorder()));
	// Both wait for the delayed answer, so Lines still holds just its two earlier entries.
	EXPECT_EQ(Persona->GetNumPendingLookupsForTests(), 2);
	EXPECT_EQ(Lines.Num(), 2);
}

TEST_F(FPersonaTest, EveryFailureReachesTheDelegateOnce)
{
	FOnlinePersonaJixPtr Persona = StartPersona();
	// At once, without a request.
	EXPECT_FALSE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), FString(), Recorder()));
	EXPECT_FALSE(Persona->QueryUserIdMapping(FUniqueNetIdString(), TEXT("x"), Recorder()));
	EXPECT_EQ(Lines, (TArray<FString>{TEXT("fail me [] [] [Empty identification string request]"),
	                                  TEXT("fail  [x] [] [Invalid requesting userid]")}));
	EXPECT_TRUE(Lookups().empty());

	struct FCase
	{
		// Error is only a part of the reported text, which is why it is matched with Contains.
		FFakeResponse Response;
		FString Error;
	};
	// Status 200 is not enough: the body must be an object with a non-empty id. An empty body
	// gives a different error as text than as JSON.
	const FCase Cases[] = {
	    {FFakeResponse::Json(200, "{}"), TEXT("Invalid response payload={}")},
	    {FFakeResponse::Json(200, "{\"id\":\"\"}"), TEXT("Invalid response payload={\"id\":\"\"}")},
	    {FFakeResponse::Text(200, ""), TEXT("Empty response payload")},
	    {FFakeResponse::Text(200, "plain words"), TEXT("Invalid response payload=plain words")},
	    {FFakeResponse::Json(200, ""), TEXT("Unable to parse server response")},
	    {FFakeResponse::Json(200, "[1,2]"), TEXT("Invalid response payload=[1,2]")},
	    {FFakeResponse::Json(404, "{\"errorCode\":\"errors.account.not_found\",\"errorMessage\":\"no such name\"}"),
	     TEXT("no such name")},
	};
	for (const FCase& Case : Cases)
	{
		Lines.Empty();
		Backend.SetRoute("GET", PersonaLookupPath, Case.Response);
		// Returns true because the request was started; the failure comes later, through the
		// delegate alone.
		ASSERT_TRUE(Persona->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), TEXT("nobody"), Recorder()));
		ASSERT_TRUE(WaitForLines(1));
		// Gives a second report time to show up; without these frames the count of one would prove
		// only that the first had come.
		PumpFrames(2);
		ASSERT_EQ(Lines.Num(), 1);
		EXPECT_TRUE(Lines[0].StartsWith(TEXT("fail me [nobody] [] ["))) << *Lines[0];
		EXPECT_TRUE(Lines[0].Contains(Case.Error)) << *Lines[0];
		EXPECT_TRUE(Capture->Contains(TEXT("QueryUserIdMapping request failed. ")));
	}
}

TEST_F(FPersonaTest, TheUsersInterfaceHandsItsLookupsHere)
{
	StartPersona();
	Backend.SetRoute("GET", PersonaLookupPath, FFakeResponse::Json(200, "{\"id\":\"acct-7\"}"));
	IOnlineUserPtr UserInterface = Subsystem->GetUserInterface();
	// Asked through the general users interface, yet the request must reach the same lookup path,
	// once, and carry the user's access token.
	ASSERT_TRUE(UserInterface->QueryUserIdMapping(FUniqueNetIdString(TEXT("me")), TEXT("Seven"), Recorder()));
	ASSERT_TRUE(WaitForLines(1));
	EXPECT_EQ(Lines, TArray<FString>{TEXT("ok me [Seven] [acct-7] []")});
	ASSERT_EQ(Lookups().size(), 1u);
	EXPECT_EQ(Lookups()[0].GetHeader("Authorization"), std::string("bearer ") + AccessToken);
}
