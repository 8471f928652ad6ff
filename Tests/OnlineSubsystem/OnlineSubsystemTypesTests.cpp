/*
 * Pins down how string user ids compare and when they are valid, which names the online states
 * print, and which connection status follows from an HTTP result code. The name and code checks
 * run from tables of input and expected output, so a new state or code is covered by adding a row.
 * The tests share no state and can run in any order.
 */
#include "OnlineError.h"
#include "OnlineSubsystemTypes.h"
#include "TestSupport.h"

TEST(UniqueNetIdString, ComparesExactlyIncludingCase)
{
	const FUniqueNetIdString Lower(TEXT("abc123"));
	const FUniqueNetIdString Same(TEXT("abc123"));
	const FUniqueNetIdString Upper(TEXT("ABC123"));
	// Longer begins with the whole of Lower, so a comparison that stopped at the shorter length
	// would wrongly call them equal.
	const FUniqueNetIdString Longer(TEXT("abc1234"));
	EXPECT_TRUE(Lower == Same);
	EXPECT_FALSE(Lower == Upper);
	EXPECT_FALSE(Lower == Longer);
	EXPECT_TRUE(Lower != Upper);
}

TEST(UniqueNetIdString, EmptyIdIsInvalid)
{
	EXPECT_FALSE(FUniqueNetIdString().IsValid());
	EXPECT_TRUE(FUniqueNetIdString(TEXT("x")).IsValid());
	EXPECT_EQ(FUniqueNetIdString(TEXT("x")).ToString(), FString(TEXT("x")));
}

TEST(OnlineTypes, ConnectionStatusNames)
{
	struct FCase
	{
		EOnlineServerConnectionStatus::Type Status;
		const char* Name;
	};
	// The last row casts a number that has no name of its own, to check that ToString falls back
	// to Unknown.
	const FCase Cases[] = {
	    {EOnlineServerConnectionStatus::Normal, "Normal"},
	    {EOnlineServerConnectionStatus::Connected, "Connected"},
	    {EOnlineServerConnectionStatus::ConnectionDropped, "ConnectionDropped"},
	    {EOnlineServerConnectionStatus::ServiceUnavailable, "ServiceUnavailable"},
	    {EOnlineServerConnectionStatus::UpdateRequired, "UpdateRequired"},
	    {EOnlineServerConnectionStatus::ServersTooBusy, "ServersTooBusy"},
	    {EOnlineServerConnectionStatus::NotAuthorized, "NotAuthorized"},
	    {EOnlineServerConnectionStatus::Type(200), "Unknown"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_STREQ(EOnlineServerConnectionStatus::ToString(Case.Status), Case.Name);
	}
	EXPECT_STREQ(ELoginStatus::ToString(ELoginStatus::LoggedIn), "LoggedIn");
	EXPECT_STREQ(EOnlineEnvironment::ToString(EOnlineEnvironment::Production), "Production");
}

TEST(OnlineError, ConnectionStatusFromHttpResult)
{
	struct FCase
	{
		int32 Code;
		EOnlineServerConnectionStatus::Type Expected;
	};
	// Code 0 means no HTTP answer arrived. Apart from the special cases, a 4xx answer still proves
	// that the server was reached, so 400 and 404 count as Connected like 200. 401 and 403 are
	// about authorization, 426 asks for an upgrade, 429 reports too many requests, and the 5xx
	// rows mean the service itself failed.
	const FCase Cases[] = {
	    {0, EOnlineServerConnectionStatus::ConnectionDropped},
	    {200, EOnlineServerConnectionStatus::Connected},
	    {204, EOnlineServerConnectionStatus::Connected},
	    {302, EOnlineServerConnectionStatus::Connected},
	    {400, EOnlineServerConnectionStatus::Connected},
	    {404, EOnlineServerConnectionStatus::Connected},
	    {401, EOnlineServerConnectionStatus::NotAuthorized},
	    {403, EOnlineServerConnectionStatus::NotAuthorized},
	    {426, EOnlineServerConnectionStatus::UpdateRequired},
	    {429, EOnlineServerConnectionStatus::ServersTooBusy},
	    {500, EOnlineServerConnectionStatus::ServiceUnavailable},
	    {503, EOnlineServerConnectionStatus::ServiceUnavailable},
	};
	for (const FCase& Case : Cases)
	{
		// The code is added to the failure text because the loop carries on, and the macro alone
		// would not tell which row failed.
		EXPECT_EQ(FOnlineError::GetConnectionStatusFromHttpResult(Case.Code), Case.Expected) << "code " << Case.Code;
	}
}
