/*
 * Checks how an HTTP answer becomes a result record, and how secrets are blanked out of text. The
 * parsing tests serve a chosen status, content type and body from a local fake backend, fetch it
 * for real and pass the response to FJixQueryResult::Parse, which fills the result and returns the
 * JSON value if there is one. The current culture also matters, since it decides whether the
 * server's own message reaches the user. The masking test needs no backend and compares plain text
 * before and after.
 */
#include "JixHttpTestHelpers.h"
#include "Core/JixQueryResult.h"
#include "Core/SecretMaskJix.h"

using namespace JixTest;

class FJixQueryResultTest : public FJixTest
{
protected:
	FJixQueryResultTest() = default;
	void SetUp() override
	{
		FJixTest::SetUp();
		ASSERT_TRUE(Backend.Start());
	}
	// The backend stops before the base fixture is torn down, the reverse of the order in SetUp.
	void TearDown() override
	{
		Backend.Stop();
		FJixTest::TearDown();
	}
	FString Url(const char* Path) const { return FString(Backend.GetBaseUrl()) + Path; }
	FFakeBackend Backend;
};

TEST_F(FJixQueryResultTest, NoResponseIsAConnectionFailure)
{
	// The result starts out as succeeded, so the false seen below must have been written by Parse.
	FJixQueryResult Result(true);
	EXPECT_FALSE(FJixQueryResult::Parse(Result, nullptr).IsValid());
	EXPECT_FALSE(Result.bSucceeded);
	EXPECT_EQ(Result.HttpResult, 0);
	EXPECT_EQ(Result.ErrorCode, FString(TEXT("ConnectionFailure")));
	EXPECT_EQ(Result.ErrorRaw, FString(TEXT("ConnectionFailure")));
	EXPECT_EQ(Result.ErrorMessage.ToString(), FString(TEXT("Connection to the server failed.")));

	// A refused connection gives no response either.
	FHttpResponsePtr Refused = Fetch(FString::Printf(TEXT("http://127.0.0.1:%d/x"), FindClosedPort()));
	FJixQueryResult FromRefused;
	FJixQueryResult::Parse(FromRefused, Refused);
	EXPECT_EQ(FromRefused.ErrorCode, FString(TEXT("ConnectionFailure")));
}

TEST_F(FJixQueryResultTest, ClassifiesRealResponses)
{
	struct FCase
	{
		const char* Name;
		int Status;
		const char* ContentType;
		const char* Body;
		bool bSucceeded;
		const TCHAR* ErrorCode;
		const TCHAR* ErrorMessage; // null: not checked here
		bool bJsonReturned;
		int32 NumericErrorCode;
	};
	// The content type picks the path, ignoring case and a charset suffix. Outside JSON the status
	// alone decides, so an empty 204 succeeds and a 404 becomes NonJsonErrorResponse. A JSON type
	// demands a parsable body, so an empty one fails even with status 200. The array row fails yet
	// still returns its value, because it parsed but is not an object. An errorCode that is not a
	// string counts as absent.
	const FCase Cases[] = {
	    {"no-content", 204, "text/plain", "", true, TEXT(""), TEXT(""), false, 0},
	    {"text-ok", 200, "text/plain", "hello", true, TEXT(""), TEXT(""), false, 0},
	    {"html-404", 404, "text/html", "<html>gone</html>", false, TEXT("NonJsonErrorResponse"), nullptr, false, 0},
	    {"json-upper-charset", 200, "APPLICATION/JSON; charset=utf-8", "{\"a\":1}", true, TEXT(""), TEXT(""), true, 0},
	    {"json-empty-ok", 200, "application/json", "", false, TEXT("InvalidJson"), nullptr, false, 0},
	    {"json-array-error", 400, "application/json", "[1,2]", false, TEXT("NonObjectJson"),
	     TEXT("Unable to parse server response. Not a JSON object."), true, 0},
	    {"json-numeric-only", 400, "application/json", "{\"numericErrorCode\":1004}", false,
	     TEXT("JsonErrorUnknownCode"), TEXT("Server error of type JsonErrorUnknownCode"), true, 1004},
	    {"json-full-error", 403, "application/json",
	     "{\"errorCode\":\"errors.com.teskworks.x\",\"errorMessage\":\"Nope\",\"numericErrorCode\":12}", false,
	     TEXT("errors.com.teskworks.x"), TEXT("Nope"), true, 12},
	    {"json-code-not-string", 400, "application/json", "{\"errorCode\":5}", false, TEXT("JsonErrorUnknownCode"),
	     TEXT("Server error of type JsonErrorUnknownCode"), true, 0},
	    // Numeric codes beyond 32 bits stand at the nearest 32-bit value.
	    {"json-numeric-huge", 400, "application/json", "{\"numericErrorCode\":1e300}", false,
	     TEXT("JsonErrorUnknownCode"), nullptr, true, 2147483647},
	    {"json-numeric-tiny", 400, "application/json", "{\"numericErrorCode\":-1e300}", false,
	     TEXT("JsonErrorUnknownCode"), nullptr, true, -2147483647 - 1},
	    {"json-numeric-above", 400, "application/json", "{\"numericErrorCode\":2147483648}", false,
	     TEXT("JsonErrorUnknownCode"), nullptr, true, 2147483647},
	};
	for (const FCase& Case : Cases)
	{
		// Each row gets a route of its own, such as "/html-404", so no answer can come from
		// another row's setup.
		const std::string Path = std::string("/") + Case.Name;
		Backend.SetRoute("GET", Path, Respond(Case.Status, Case.ContentType, Case.Body));
		FHttpResponsePtr Response = Fetch(Url(Path.c_str()));
		// This must stop the test, since Parse would turn a missing response into
		// ConnectionFailure and hide that the fetch itself went wrong.
		ASSERT_TRUE(Response.IsValid()) << Case.Name;
		FJixQueryResult Result;
		TSharedPtr<FJsonValue> Json = FJixQueryResult::Parse(Result, Response);
		EXPECT_EQ(Result.bSucceeded, Case.bSucceeded) << Case.Name;
		EXPECT_EQ(Result.HttpResult, Case.Status) << Case.Name;
		EXPECT_EQ(Result.ErrorCode, FString(Case.ErrorCode)) << Case.Name;
		if (Case.ErrorMessage)
		{
			EXPECT_EQ(Result.ErrorMessage.ToString(), FString(Case.ErrorMessage)) << Case.Name;
		}
		EXPECT_EQ(Json.IsValid(), Case.bJsonReturned) << Case.Name;
		EXPECT_EQ(Result.NumericErrorCode, Case.NumericErrorCode) << Case.Name;
		if (Case.bSucceeded)
		{
			EXPECT_TRUE(Result.ErrorMessage.ToString().IsEmpty()) << Case.Name;
		}
	}
}

TEST_F(FJixQueryResultTest, ErrorTextsNameTheResponse)
{
	Backend.SetRoute("GET", "/html", Respond(404, "text/html", "<html>gone</html>"));
	FHttpResponsePtr Html = Fetch(Url("/html"));
	FJixQueryResult Result;
	FJixQueryResult::Parse(Result, Html);
	EXPECT_EQ(Result.ErrorRaw, FString(TEXT("<html>gone</html>")));
	// The address in the message is taken from the response, so the expected text is built from
	// the same GetURL instead of the path asked for.
	EXPECT_EQ(Result.ErrorMessage.ToString(), FString::Printf(TEXT("HTTP 404 response from %s"), *Html->GetURL()));

	// The body is cut off after the colon, so it fails to parse although the status is 200. Only
	// the start of the message is compared because the parser's own error text follows it.
	Backend.SetRoute("GET", "/badjson", Respond(200, "application/json", "{\"a\":"));
	FJixQueryResult Bad;
	FJixQueryResult::Parse(Bad, Fetch(Url("/badjson")));
	EXPECT_TRUE(Bad.ErrorMessage.ToString().StartsWith(TEXT("Unable to parse server response. Bad JSON. Error ")));
	EXPECT_EQ(Bad.ErrorRaw, FString(TEXT("{\"a\":")));

	// A JSON success leaves no raw text behind.
	Backend.SetRoute("GET", "/ok", Respond(200, "application/json", "{\"a\":1}"));
	FJixQueryResult Ok;
	// Filled beforehand so that an empty ErrorRaw proves Parse cleared it and did not merely leave
	// it alone.
	Ok.ErrorRaw = TEXT("stale");
	FJixQueryResult::Parse(Ok, Fetch(Url("/ok")));
	EXPECT_TRUE(Ok.ErrorRaw.IsEmpty());
}

TEST_F(FJixQueryResultTest, ServerMessagesOutsideEnglishBecomeGeneric)
{
	Backend.SetRoute("GET", "/err",
	                 Respond(400, "application/json",
	                         "{\"errorCode\":\"errors.com.teskworks.bad\",\"errorMessage\":\"Bad thing\"}"));
	// Server messages come in one language, so under a French culture the user gets a generic
	// sentence with the error code in it, and the original text goes to the log at Display level.
	ASSERT_TRUE(FInternationalization::Get().SetCurrentCulture(TEXT("fr-CA")));
	FLogCapture Capture;
	FJixQueryResult Result;
	FJixQueryResult::Parse(Result, Fetch(Url("/err")));
	EXPECT_EQ(Result.ErrorMessage.ToString(),
	          FString(TEXT("An error occurred while communicating with the game servers (errors.com.teskworks.bad).")));
	// The checks inside the loop run only on a matching line, so without this flag the test would
	// pass when nothing was logged.
	bool bFound = false;
	for (const FLogCapture::FLine& Line : Capture.GetLines())
	{
		if (Line.Message.Contains(TEXT("Non-Localized Error - Bad thing")))
		{
			bFound = true;
			EXPECT_EQ(Line.Verbosity, ELogVerbosity::Display);
			EXPECT_FALSE(Line.Message.Contains(TEXT("JIX: ")));
		}
	}
	EXPECT_TRUE(bFound);

	// British English shows that the whole language counts and not one particular culture: the
	// same answer now keeps the server's text.
	ASSERT_TRUE(FInternationalization::Get().SetCurrentCulture(TEXT("en-GB")));
	FJixQueryResult English;
	FJixQueryResult::Parse(English, Fetch(Url("/err")));
	EXPECT_EQ(English.ErrorMessage.ToString(), FString(TEXT("Bad thing")));
}

TEST(JixQueryResult, HandledFlagAndCopyFromError)
{
	FOnlineError Error(false);
	Error.HttpResult = 500;
	Error.ErrorCode = TEXT("code");
	Error.NumericErrorCode = 3;
	const FJixQueryResult Result(Error);
	EXPECT_EQ(Result.HttpResult, 500);
	EXPECT_EQ(Result.ErrorCode, FString(TEXT("code")));
	EXPECT_EQ(Result.NumericErrorCode, 3);
	EXPECT_FALSE(Result.HasBeenHandled());
	// The result is const here, so callers that receive it by const reference can still mark it as
	// handled.
	Result.SetAsHandled();
	EXPECT_TRUE(Result.HasBeenHandled());
	EXPECT_FALSE(Result.PrimaryNotification.IsValid());
}

TEST(JixSecretMaskTest, MasksEverySecretFieldFormAndKeepsTheRest)
{
	struct FCase
	{
		const TCHAR* Text;
		const TCHAR* Masked;
	};
	// The field name stays and only its value is replaced, whatever the letter case of the name.
	// An escaped quote does not end a value, form values end at "&", ";" or a blank, and a number
	// is replaced without quotes being added. In "grant_type=password" the word is a value and
	// stays. An empty value is left alone, and an unterminated one is masked to the end of the
	// text.
	const FCase Cases[] = {
	    {TEXT("{\"access_token\":\"a\\\"b\",\"x\":1}"), TEXT("{\"access_token\":\"[REDACTED]\",\"x\":1}")},
	    {TEXT("{\"Refresh_Token\" : \"r\"}"), TEXT("{\"Refresh_Token\" : \"[REDACTED]\"}")},
	    {TEXT("{\"nested\":{\"exchangeCode\":\"e\"}}"), TEXT("{\"nested\":{\"exchangeCode\":\"[REDACTED]\"}}")},
	    {TEXT("{\"raw\":\"{\\\"password\\\":\\\"p\\\"}\"}"),
	     TEXT("{\"raw\":\"{\\\"password\\\":\\\"[REDACTED]\\\"}\"}")},
	    {TEXT("grant_type=password&username=u&password=p&x=1"),
	     TEXT("grant_type=password&username=u&password=[REDACTED]&x=1")},
	    {TEXT("code=c1;internalAuthKey=k external_auth_token=t client_secret=s passcode=pc"),
	     TEXT("code=[REDACTED];internalAuthKey=[REDACTED] external_auth_token=[REDACTED] client_secret=[REDACTED] "
	          "passcode=[REDACTED]")},
	    {TEXT("{\"externalAuthToken\":12345}"), TEXT("{\"externalAuthToken\":[REDACTED]}")},
	    // Longer names that only contain a secret name stay, and so does plain prose.
	    {TEXT("{\"errorCode\":\"errors.x\",\"numericErrorCode\":5}"),
	     TEXT("{\"errorCode\":\"errors.x\",\"numericErrorCode\":5}")},
	    {TEXT("the password is wrong"), TEXT("the password is wrong")},
	    {TEXT("<html>502 Bad Gateway</html>"), TEXT("<html>502 Bad Gateway</html>")},
	    {TEXT("access_token="), TEXT("access_token=")},
	    {TEXT("{\"access_token\":\"unterminated"), TEXT("{\"access_token\":\"[REDACTED]")},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(JixSecretMask::MaskText(Case.Text), FString(Case.Masked)) << Case.Text;
	}
}
