#include "TestSupport.h"

#include "App.h"
#include "HostApp.h"
#include "ProgramRunner.h"
#include "SecretScanner.h"

#include <string>
#include <vector>

namespace
{
class HostTest : public testing::Test
{
protected:
	void TearDown() override { Scanner.ExpectNoLeaks(); }

	// A child's output is not a log line of this process: look for every form of every planted secret in it.
	void ExpectNoSecretIn(const std::string& Output, const std::vector<std::string>& Secrets)
	{
		for (const std::string& Secret : Secrets)
		{
			for (const std::string& Form : JixTest::FSecretScanner::FormsOf(Secret))
			{
				EXPECT_EQ(Output.find(Form), std::string::npos) << "a secret in the output:\n" << Output;
			}
		}
	}

	JixTest::FSecretScanner Scanner;
};
} // namespace

TEST_F(HostTest, MasksCredentialValuesOnTheCommandLine)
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
	    {"-party_joininfo_token=app:12:L:P:7:partykey -NOJIX", "-party_joininfo_token=[REDACTED] -NOJIX"},
	    {"-nothing", "-nothing"},
	};
	Scanner.Plant(std::string("s3cr3t"));
	Scanner.Plant(std::string("partykey"));
	for (const FCase& C : Cases)
	{
		EXPECT_EQ(FHostApp::MaskSecrets(C.In).ToStdString(), std::string(C.Out)) << C.In;
	}
}

TEST_F(HostTest, OptionsReadRoleFramesAndConfigDirectory)
{
	FHostApp::FOptions O = FHostApp::ParseOptions("-client -frames=7 -ini=/cfg -fps=30");
	EXPECT_EQ(O.Role, "client");
	EXPECT_EQ(O.MaxFrames, 7);
	EXPECT_EQ(O.ConfigDir, "/cfg");
	EXPECT_FLOAT_EQ(O.FrameSeconds, 1.0f / 30.0f);
	EXPECT_EQ(FHostApp::ParseOptions("").Role, "dedicated");
	EXPECT_EQ(FHostApp::ParseOptions("-server").Role, "server");
}

TEST_F(HostTest, ArgumentsAreCheckedBeforeAnythingRuns)
{
	using EArguments = FHostApp::EArguments;
	struct FCase
	{
		std::vector<const char*> Args;
		EArguments Expected;
		// Part of the error text (Invalid only).
		const char* Error = "";
	};
	const FCase Cases[] = {
	    {{}, EArguments::Run},
	    {{"-client", "-frames=7", "-ini=/cfg", "-fps=30", "-seconds=1.5", "-plugin=/p.so", "-instance=Two", "-login"},
	     EArguments::Run},
	    // Switch names ignore case, as the engine's parser does; a role may repeat.
	    {{"-CLIENT", "-Frames=0", "-client"}, EArguments::Run},
	    // What the engine and the modules read passes: key=value pairs with or without '-', their bare switches,
	    // words.
	    {{"AUTH_LOGIN=me", "-AUTH_PASSWORD=pw", "-AUTH_TYPE=tesk", "TESKENV=dev", "httpretryforcefailrate=0.5",
	      "-party_joininfo_token=a:1:L:P:7:K", "-SLevel=3", "-cvar=a.b=1", "-NOJIX", "-nojixxmpp", "word", ""},
	     EArguments::Run},
	    {{"-help"}, EArguments::Help},
	    {{"--help"}, EArguments::Help},
	    {{"-frames=1", "-HELP"}, EArguments::Help},
	    {{"-bogus"}, EArguments::Invalid, "unknown switch -bogus"},
	    {{"-help", "-bogus"}, EArguments::Invalid, "unknown switch -bogus"},
	    {{"--client"}, EArguments::Invalid, "unknown switch --client"},
	    {{"-"}, EArguments::Invalid, "unknown switch -"},
	    {{"-ini"}, EArguments::Invalid, "-ini needs a value: -ini=DIR"},
	    {{"-frames"}, EArguments::Invalid, "-frames needs a value: -frames=N"},
	    {{"-ini="}, EArguments::Invalid, "bad value in -ini="},
	    {{"-frames=x"}, EArguments::Invalid, "bad value in -frames=x (expected -frames=N)"},
	    {{"-frames=1O"}, EArguments::Invalid, "bad value in -frames=1O"},
	    {{"-frames=-1"}, EArguments::Invalid, "bad value in -frames=-1"},
	    {{"-frames=2147483648"}, EArguments::Invalid, "bad value in -frames=2147483648"},
	    {{"-frames=5 -bogus"}, EArguments::Invalid, "bad value in -frames=5 -bogus"},
	    // The host reads its values without the '-' too.
	    {{"frames=abc"}, EArguments::Invalid, "bad value in frames=abc"},
	    {{"--frames=abc"}, EArguments::Invalid, "bad value in --frames=abc"},
	    {{"-seconds=-1"}, EArguments::Invalid, "bad value in -seconds=-1"},
	    {{"-seconds=nan"}, EArguments::Invalid, "bad value in -seconds=nan"},
	    {{"-fps=0"}, EArguments::Invalid, "bad value in -fps=0 (expected -fps=F)"},
	    {{"-client", "-server"}, EArguments::Invalid, "-client and -server: give one process role"},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FString> Args;
		std::string Joined;
		for (const char* Arg : Case.Args)
		{
			Args.Add(FString(Arg));
			Joined += std::string(" [") + Arg + "]";
		}
		FString Error;
		EXPECT_EQ(FHostApp::CheckArguments(Args, Error), Case.Expected) << Joined;
		if (Case.Expected == EArguments::Invalid)
		{
			EXPECT_NE(Error.ToStdString().find(Case.Error), std::string::npos) << Joined << ": " << *Error;
		}
	}
}

TEST_F(HostTest, ProgramPrintsUsageRefusesUnknownSwitchesAndReportsErrorsOnStderr)
{
	const std::string BinDir = JixTest::GetBinDir();
	if (BinDir.empty())
	{
		if (JixTest::IsCI())
		{
			FAIL() << "JIX_BIN_DIR is not set";
		}
		GTEST_SKIP() << "JIX_BIN_DIR is not set (run through ctest)";
	}
	const std::string Password = "host-pw-" + std::to_string(FMath::Rand());
	const std::string PartyKey = "partykey" + std::to_string(FMath::Rand());
	Scanner.Plant(Password);
	Scanner.Plant(PartyKey);

	struct FCase
	{
		std::vector<std::string> Args;
		int ExitCode;
		std::vector<std::string> InStdOut;
		std::vector<std::string> InStdErr;
		// Nothing ran: the error is the only output.
		bool bStdOutEmpty = false;
	};
	const FCase Cases[] = {
	    {{"-help"},
	     0,
	     {"usage: jix-host", "-frames=N", "-NOJIX", "has no '=' and is", "exits with status 2"},
	     {},
	     false},
	    {{"-frames=1", "-bogus"}, 2, {}, {"jix-host: error: unknown switch -bogus; jix-host -help lists"}, true},
	    {{"-frames=x"}, 2, {}, {"jix-host: error: bad value in -frames=x"}, true},
	    {{"-frames=2", "-NOJIX", "TESKENV=dev", "httpretryforcefailrate=0",
	      "-party_joininfo_token=a:1:L:P:7:" + PartyKey, "-AUTH_PASSWORD=" + Password, "-SLevel=3", "word"},
	     0,
	     {"jix-host: command line: -frames=2 -NOJIX TESKENV=dev httpretryforcefailrate=0 "
	      "-party_joininfo_token=[REDACTED]",
	      "-SLevel=3 word", "jix-host: no JIX subsystem", "jix-host: frame loop done: 2 frames"},
	     {"JIX: Jix API disabled."}},
	    {{"-frames=1", "-ini=" + BinDir + "/no-such-config"}, 1, {}, {"jix-host: error: no ini files in "}},
	    {{"-frames=5", "-NOJIX", "-login"}, 1, {}, {"jix-host: error: login scenario failed: no subsystem"}},
	    {{"-frames=1", "-login"},
	     1,
	     {},
	     {"jix-host: error: login scenario did not finish before the frame loop ended"}},
	    {{"-frames=1", "-plugin=" + BinDir + "/no-such-plugin.so"},
	     1,
	     {},
	     {"jix-host: error: could not load the online module from "}},
	};
	for (const FCase& Case : Cases)
	{
		std::string Joined;
		for (const std::string& Arg : Case.Args)
		{
			Joined += " " + Arg;
		}
		const JixTest::FProgramResult Result = JixTest::RunProgram(BinDir + "/jix-host", Case.Args);
		const std::string Both =
		    "jix-host" + Joined + "\n--- stdout:\n" + Result.StdOut + "--- stderr:\n" + Result.StdErr;
		ASSERT_FALSE(Result.bTimedOut) << Both;
		EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Both;
		for (const std::string& Text : Case.InStdOut)
		{
			EXPECT_NE(Result.StdOut.find(Text), std::string::npos) << Text << "\n" << Both;
		}
		for (const std::string& Text : Case.InStdErr)
		{
			EXPECT_NE(Result.StdErr.find(Text), std::string::npos) << Text << "\n" << Both;
		}
		if (Case.ExitCode == 0)
		{
			EXPECT_EQ(Result.StdErr.find("error"), std::string::npos) << Both;
		}
		if (Case.bStdOutEmpty)
		{
			EXPECT_EQ(Result.StdOut, "") << Both;
		}
		ExpectNoSecretIn(Result.StdOut + Result.StdErr, {Password, PartyKey});
	}
}
