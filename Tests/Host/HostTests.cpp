#include "TestSupport.h"

#include "App.h"
#include "HostApp.h"

TEST(HostApp, MasksCredentialValuesOnTheCommandLine)
{
	struct FCase
	{
		const char* In;
		const char* Out;
	};
	const FCase Cases[] = {
	    {"-client AUTH_LOGIN=me AUTH_PASSWORD=s3cr3t -frames=1",
	     "-client AUTH_LOGIN=me AUTH_PASSWORD=[REDACTED] -frames=1"},
	    {"auth_password=\"two words\" -x", "auth_password=[REDACTED] -x"},
	    {"AUTH_TYPE=exchangecode AUTH_PASSWORD=a AUTH_PASSWORD=b",
	     "AUTH_TYPE=exchangecode AUTH_PASSWORD=[REDACTED] AUTH_PASSWORD=[REDACTED]"},
	    {"AUTH_TICKET=t AUTH_JSON={x}", "AUTH_TICKET=[REDACTED] AUTH_JSON=[REDACTED]"},
	    {"AUTH_PASSWORD=", "AUTH_PASSWORD=[REDACTED]"},
	    {"-nothing", "-nothing"},
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(FHostApp::MaskSecrets(C.In).ToStdString(), std::string(C.Out)) << C.In;
}

TEST(HostApp, OptionsReadRoleFramesAndConfigDirectory)
{
	FHostApp::FOptions O = FHostApp::ParseOptions("-client -frames=7 -ini=/tmp/cfg -fps=30");
	EXPECT_EQ(O.Role, "client");
	EXPECT_EQ(O.MaxFrames, 7);
	EXPECT_EQ(O.ConfigDir, "/tmp/cfg");
	EXPECT_FLOAT_EQ(O.FrameSeconds, 1.0f / 30.0f);
	EXPECT_EQ(FHostApp::ParseOptions("").Role, "dedicated");
	EXPECT_EQ(FHostApp::ParseOptions("-server").Role, "server");
}
