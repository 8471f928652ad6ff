/*
 * Tests the host from two sides: FHostApp's masking, option and argument functions are called
 * directly, while jix-host, jix-fake-backend and the prosody script run as child processes judged
 * by exit status and output. The program tests share one path: rows of a case table supply
 * arguments, RunProgram captures both streams, and the assertions look for fragments of text in
 * them. Secrets need two separate checks. The fixture's scanner covers this process and is
 * evaluated at teardown, so a secret has to be planted before the code that might leak it runs; a
 * child's output is searched explicitly after its run.
 */
#include "TestSupport.h"

#include "App.h"
#include "FakeBackend.h"
#include "HostApp.h"
#include "OAuthService.h"
#include "ProgramRunner.h"
#include "SecretScanner.h"
#include "ShellCommand.h"

#include <fstream>
#include <string>
#include <vector>

namespace
{
// Gives each test a fresh scanner, so secrets planted by one test do not carry over to the next. A
// test that starts a child with secrets must also call ExpectNoSecretIn on the output it captured,
// as the scanner does not see that text.
class HostTest : public testing::Test
{
protected:
	// GoogleTest calls this even when an ASSERT or a skip left the test body early, so the leak
	// check also covers tests that failed halfway.
	void TearDown() override { Scanner.ExpectNoLeaks(); }

	// A child's output is not a log line of this process: look for every form of every planted secret in it.
	void ExpectNoSecretIn(const std::string& Output, const std::vector<std::string>& Secrets)
	{
		for (const std::string& Secret : Secrets)
		{
			// Searching for the literal text alone would miss a secret printed in another form the
			// scanner knows.
			for (const std::string& Form : JixTest::FSecretScanner::FormsOf(Secret))
			{
				EXPECT_EQ(Output.find(Form), std::string::npos) << "a secret in the output:\n" << Output;
			}
		}
	}

	JixTest::FSecretScanner Scanner;
};

// Runs one of the build's programs; Described names the call and holds its output, for failure messages.
struct FDescribedRun
{
	// Kept whole beside the description, since callers check the exit status and each stream
	// separately.
	JixTest::FProgramResult Result;
	std::string Described;
};
FDescribedRun RunDescribed(const std::string& BinDir, const std::string& Program, const std::vector<std::string>& Args)
{
	// The program runs inside this initializer, so its result is complete before the description
	// is put together. Described starts as the bare program name and grows from there.
	FDescribedRun Run{JixTest::RunProgram(BinDir + "/" + Program, Args), Program};
	for (const std::string& Arg : Args)
	{
		Run.Described += " " + Arg;
	}
	// No line break is added after the standard output, so the stderr label starts its own line
	// only if the program ended its output with one.
	Run.Described += "\n--- stdout:\n" + Run.Result.StdOut + "--- stderr:\n" + Run.Result.StdErr;
	return Run;
}
// The run ended by itself with ExitCode, and its standard output holds each of InStdOut.
void ExpectEnded(const FDescribedRun& Run, int ExitCode, const std::vector<std::string>& InStdOut)
{
	// A fatal assertion leaves only this helper, not the test that called it. Callers therefore
	// wrap the call in ASSERT_NO_FATAL_FAILURE. The time-out is checked first because the exit
	// status of a run that did not end by itself says nothing about the program.
	ASSERT_FALSE(Run.Result.bTimedOut) << Run.Described;
	EXPECT_EQ(Run.Result.ExitCode, ExitCode) << Run.Described;
	for (const std::string& Text : InStdOut)
	{
		// Each text is searched from the start of the output, so the order of the expected texts
		// is not checked.
		EXPECT_NE(Run.Result.StdOut.find(Text), std::string::npos) << Text << "\n" << Run.Described;
	}
}
} // namespace

// Masking must replace the value and leave the rest of the line as it was, including the spelling
// of the key and the arguments around it.
TEST_F(HostTest, MasksCredentialValuesOnTheCommandLine)
{
	struct FCase
	{
		const char* In;
		const char* Out;
	};
	// The rows cover the ways a value can end or repeat. A quoted value goes as a whole:
	// auth_password="two words" -x becomes auth_password=[REDACTED] -x, so the blank inside the
	// quotes does not end it and the quotes go too. Repeated keys are each masked, and a key with
	// nothing after the '=' still gets the marker. The colons in a join token do not end its
	// value.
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
	// Planted before the first call, so that a masking function that logged its own input would
	// fail at teardown.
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
	// The option is a rate but the field is a duration: -fps=30 is stored as 1/30 s per frame. The
	// comparison allows for float rounding.
	EXPECT_FLOAT_EQ(O.FrameSeconds, 1.0f / 30.0f);
	EXPECT_EQ(FHostApp::ParseOptions("").Role, "dedicated");
	EXPECT_EQ(FHostApp::ParseOptions("-server").Role, "server");
}

// CheckArguments only judges the list; it returns a verdict and, for Invalid, fills in the error
// text. That lets these rows run without starting a program. The argument list arrives already
// split, so each entry is one argument even if it holds blanks.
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
	// Some rows sit on a boundary. 2147483648 is one above the largest int32, and 1O ends in a
	// letter, so a parser that stops at the first non-digit would wrongly accept it. "-frames=5
	// -bogus" is a single argument with a blank inside, hence a bad value and not an unknown
	// switch. A double dash is accepted for help but not for -client. Help does not hide a
	// mistake: -help followed by -bogus is Invalid. The same role twice is fine, two different
	// roles are not.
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
		// Brackets around each argument keep blanks inside an argument visible in a failure
		// message, as in " [-frames=5 -bogus]".
		std::string Joined;
		for (const char* Arg : Case.Args)
		{
			Args.Add(FString(Arg));
			Joined += std::string(" [") + Arg + "]";
		}
		FString Error;
		EXPECT_EQ(FHostApp::CheckArguments(Args, Error), Case.Expected) << Joined;
		// The error text is compared only for refused lists; for Run and Help the test makes no
		// claim about it.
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
		// On a developer's machine a missing program folder skips the test, but on CI it fails, so
		// a broken setup cannot pass as a skip.
		if (JixTest::IsCI())
		{
			FAIL() << "JIX_BIN_DIR is not set";
		}
		GTEST_SKIP() << "JIX_BIN_DIR is not set (run through ctest)";
	}
	// The random suffix makes it unlikely that the search for the secret matches fixed text the
	// program prints anyway.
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
	// The exit status separates three outcomes: 0 for help or a completed run, 2 for arguments
	// that were refused, 1 for accepted arguments followed by a failure, such as a missing config
	// folder or plugin. In the long -NOJIX row the expected command line is split in two around
	// the masked password. With -frames=1 -login the loop ends after one frame, before the login
	// can finish, which must be reported as an error and not as a normal end.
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
	    {{"-frames=2", "-NOJIX", "-LogCmds=LogOnline Verbose, LogHttp Warning"},
	     0,
	     {"jix-host: log verbosity ([Core.Log], -LogCmds=): LogOnline Verbose, LogHttp Warning"},
	     {}},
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
		const FDescribedRun Run = RunDescribed(BinDir, "jix-host", Case.Args);
		const JixTest::FProgramResult& Result = Run.Result;
		const std::string& Both = Run.Described;
		// Stops at the first row with a fatal failure; without the wrapper the loop would go on
		// checking the output of a run that timed out.
		ASSERT_NO_FATAL_FAILURE(ExpectEnded(Run, Case.ExitCode, Case.InStdOut));
		for (const std::string& Text : Case.InStdErr)
		{
			EXPECT_NE(Result.StdErr.find(Text), std::string::npos) << Text << "\n" << Both;
		}
		// A successful run may still write to stderr, as the "JIX: Jix API disabled." row expects,
		// but the word "error" must not appear there.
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

namespace
{
// A config folder of the test's own with one engine ini, removed when the test ends.
class FHostConfig
{
public:
	// The stream is a temporary, so the file is flushed and closed at the end of that statement
	// and a child started afterwards reads it complete. If no folder could be made the path stays
	// empty and nothing is written; callers assert on GetPath before they start the program.
	explicit FHostConfig(const std::string& EngineIni)
	{
		if (!Directory.GetPath().empty())
		{
			std::ofstream(Directory.GetPath() + "/DefaultEngine.ini") << EngineIni;
		}
	}
	const std::string& GetPath() const { return Directory.GetPath(); }

private:
	// Ties the folder to this object, so a config has to stay in scope until the program reading
	// it has ended. The tests create one per case inside the loop.
	JixTest::FScopedTempDirectory Directory{"jix-host-config"};
};
} // namespace

// With the backend down the module's own error ends the login, within the scenario's limit in seconds, which the
// scenario works out from the same retry and time-out settings the module uses.
TEST_F(HostTest, LoginScenarioWithTheBackendDownReportsTheModulesError)
{
	const std::string BinDir = JixTest::GetBinDir();
	// Unlike the usage test, this one fails rather than skips when the program folder is unknown.
	ASSERT_FALSE(BinDir.empty());
	const std::string Password = "down-pw-" + std::to_string(FMath::Rand());
	Scanner.Plant(Password);
	struct FCase
	{
		// Appended right after the Domain line, so it lands in the BaseServiceJix section. Each
		// line needs its own line break, or the ServicePermissions entry that follows would run
		// into it.
		std::string RetrySettings;
		// The first row works out as 2 attempts x 2 s + 1 s back-off = 5 s per request, then 6 x 5
		// s + 5 s = 35 s. In the second, three attempts of 2 s would take at least 6 s, but the
		// retry time-out caps the request at 3 s, giving 6 x 3 s + 5 s = 23 s.
		std::string Limits;
	};
	// Retry limit 1, 2 s per attempt: two attempts and one back-off of at most 1 s; the login may make six
	// requests in a row, and 5 s are spare. A retry time-out shortens a request.
	const FCase Cases[] = {
	    {"HttpRetryLimit=1\n", "a request may take up to 5 s (HTTP retry limit 1, 2 s per attempt); the login and "
	                           "the logout may take 35 s each"},
	    {"HttpRetryLimit=2\nHttpRetryTimeout=3\n", "a request may take up to 3 s (HTTP retry limit 2, 2 s per "
	                                               "attempt); the login and the logout may take 23 s each"},
	};
	for (const FCase& Case : Cases)
	{
		// Nothing listens on the chosen port, so connection attempts fail and the module has to go
		// through its retries. HttpTimeout=2 is the 2 s per attempt that the expected limits are
		// built from.
		const FHostConfig Config("[OnlineSubsystemJix]\nbEnabled=true\n"
		                         "[HTTP]\nHttpTimeout=2\n"
		                         "[OnlineSubsystemJix.BaseServiceJix]\nProtocol=http\nDomain=127.0.0.1:" +
		                         std::to_string(JixTest::FindClosedPort()) + "\n" + Case.RetrySettings +
		                         "ServicePermissions=(Name=Client,Id=hostclient,Key=hostsecret)\n");
		ASSERT_FALSE(Config.GetPath().empty());
		// No -frames=: the scenario's own limits end the run.
		const JixTest::FProgramResult Result =
		    JixTest::RunProgram(BinDir + "/jix-host", {"-ini=" + Config.GetPath(), "-client", "-login",
		                                               "-AUTH_LOGIN=down@example.com", "-AUTH_PASSWORD=" + Password});
		const std::string Both = "--- stdout:\n" + Result.StdOut + "--- stderr:\n" + Result.StdErr;
		ASSERT_FALSE(Result.bTimedOut) << Both;
		EXPECT_EQ(Result.ExitCode, 1) << Both;
		EXPECT_NE(Result.StdOut.find("jix-host: frame loop: no frame limit"), std::string::npos) << Both;
		EXPECT_NE(Result.StdOut.find("jix-host: login scenario: " + Case.Limits), std::string::npos) << Both;
		EXPECT_NE(Result.StdErr.find("jix-host: error: login scenario failed: login failed: "
		                             "errormessage=Connection to the server failed."),
		          std::string::npos)
		    << Both;
		// Together with the module's message above, this shows that the login ended through the
		// module's own error and not because the scenario gave up waiting.
		EXPECT_EQ(Result.StdErr.find("no answer from the module"), std::string::npos) << Both;
		ExpectNoSecretIn(Result.StdOut + Result.StdErr, {Password});
	}
}

// jix-fake-backend refuses what it cannot use with the reason and exit status 2, says why a server cannot start,
// and its usage names every option and the routes it serves.
TEST_F(HostTest, FakeBackendProgramChecksItsArguments)
{
	const std::string BinDir = JixTest::GetBinDir();
	ASSERT_FALSE(BinDir.empty());
	// Occupies a port for the last row. It has to be started before the table is built, because
	// its port goes into both the arguments and the expected message, and it must stay alive until
	// the loop is done.
	JixTest::FFakeBackend Busy;
	ASSERT_TRUE(Busy.Start());
	const JixTest::FScopedTempDirectory Directory("jix-fake-args");
	const std::string BadSeed = Directory.GetPath() + "/seed.json";
	// This file can be read but not parsed, while missing.json in the config row does not exist,
	// so the two rows reach different errors.
	std::ofstream(BadSeed) << "{not json";
	struct FCase
	{
		std::vector<std::string> Args;
		int ExitCode;
		std::vector<std::string> InStdOut;
		std::string InStdErr;
	};
	// Ports are tried on both sides of the range 0 to 65535, with -1 and 70000, and as plain text.
	// --oauth-prefix and --game-flow are valid options that are refused when --oauth-seed is
	// absent. The last row has sound arguments and fails only when the server tries to listen, so
	// it ends with 1 where the refused ones end with 2.
	const FCase Cases[] = {
	    {{"--help"},
	     0,
	     {"--status-prefix P", "--status-service ID:STATUS[:MESSAGE]", "--oauth-prefix P", "--port N",
	      "GET    S/api/service/bulk/status", "POST   O/api/oauth/token", "GET    O/api/public/account/ID ",
	      "--game-flow", "POST   /api/matchmaking/session", "GET|PUT|DELETE /api/cloudstorage/user/ID/GameFlow.sav"},
	     ""},
	    {{"--port", "abc"},
	     2,
	     {},
	     "jix-fake-backend: bad value in --port abc (expected a port number from 0 to 65535)"},
	    {{"--port", "70000"}, 2, {}, "bad value in --port 70000"},
	    {{"--port", "-1"}, 2, {}, "bad value in --port -1"},
	    {{"--port"}, 2, {}, "jix-fake-backend: --port needs a value"},
	    {{"--status-service"}, 2, {}, "--status-service needs a value"},
	    {{"--status-service", ":UP"}, 2, {}, "bad value in --status-service :UP"},
	    {{"--bogus"}, 2, {}, "jix-fake-backend: unknown option --bogus; jix-fake-backend --help lists the options"},
	    {{"--oauth-prefix", "/account"}, 2, {}, "--oauth-prefix needs --oauth-seed"},
	    {{"--game-flow"}, 2, {}, "--game-flow needs --oauth-seed"},
	    {{"--oauth-seed", BadSeed}, 2, {}, "jix-fake-backend: "},
	    {{"--config", Directory.GetPath() + "/missing.json"}, 2, {}, "jix-fake-backend: cannot read "},
	    {{"--port", std::to_string(Busy.GetPort())},
	     1,
	     {},
	     "jix-fake-backend: cannot start the server: cannot listen on 127.0.0.1:" + std::to_string(Busy.GetPort()) +
	         ": Address already in use"},
	};
	for (const FCase& Case : Cases)
	{
		const FDescribedRun Run = RunDescribed(BinDir, "jix-fake-backend", Case.Args);
		const JixTest::FProgramResult& Result = Run.Result;
		const std::string& Both = Run.Described;
		ASSERT_NO_FATAL_FAILURE(ExpectEnded(Run, Case.ExitCode, Case.InStdOut));
		EXPECT_NE(Result.StdErr.find(Case.InStdErr), std::string::npos) << Both;
		if (Case.ExitCode != 0)
		{
			// A caller could take a "listening" line as the sign that the server is up, so a run
			// that failed must not print one.
			EXPECT_EQ(Result.StdOut.find("listening"), std::string::npos) << Both;
		}
	}
}

// tools/prosody.sh start on a folder whose server still runs refuses and leaves that server in its care; a server
// that cannot listen because another holds the port is stopped and reported, not taken for a success.
TEST_F(HostTest, ProsodyScriptStartedTwice)
{
	if (JixTest::RunShellCommand("command -v prosody >/dev/null") != 0)
	{
		if (JixTest::IsCI())
		{
			FAIL() << "prosody is not installed";
		}
		GTEST_SKIP() << "prosody is not installed";
	}
	// Paths are quoted because they become part of shell command lines. Searches in the process
	// list use the plain GetPath() instead, since the shell has removed the quotes by then.
	const std::string Script = JixTest::ShellQuote(FString(JIX_PROSODY_SCRIPT));
	const JixTest::FScopedTempDirectory First("jix-prosody-first");
	const JixTest::FScopedTempDirectory Second("jix-prosody-second");
	const std::string FirstDir = JixTest::ShellQuote(FString(First.GetPath().c_str()));
	const std::string SecondDir = JixTest::ShellQuote(FString(Second.GetPath().c_str()));
	// Succeeds only if a TCP connection to the port can be opened. bash is named explicitly
	// because /dev/tcp is its own feature and a plain sh may lack it; the connection closes when
	// that bash exits.
	auto Answers = [](const std::string& Port)
	{ return JixTest::RunShellCommand("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + Port + "' 2>/dev/null") == 0; };
	// Whatever fails below, no server outlives the test.
	struct FStopBoth
	{
		// The two stop commands are joined with ';', so the second runs even if the first fails.
		std::string Command;
		// Runs on each way out of the test, including a failed ASSERT. The object is declared
		// after the two folders and so is destroyed before them, which means the servers are
		// stopped while their folders still exist.
		~FStopBoth() { JixTest::RunShellCommand(Command); }
	} StopBoth{Script + " stop " + FirstDir + "; " + Script + " stop " + SecondDir};
	// Lists the full command line of each process. A server is recognised by the path of its
	// config file, which is unique to its folder, so other prosody instances on the machine do not
	// disturb the check.
	auto Processes = []()
	{
		std::string Out;
		JixTest::RunShellCommand("ps -eo args", &Out);
		return Out;
	};

	std::string Output;
	ASSERT_EQ(JixTest::RunShellCommand(Script + " start " + FirstDir, &Output), 0) << Output;
	// The port is the last line.
	std::string FirstPort = Output.substr(0, Output.find_last_not_of('\n') + 1);
	// Takes what follows the last line break, or the whole text if there is none. With
	// "started\n40001\n", the line above has cut the final break, and this one leaves "40001".
	FirstPort = FirstPort.substr(FirstPort.rfind('\n') == std::string::npos ? 0 : FirstPort.rfind('\n') + 1);
	// Fatal, because the remaining steps need a live first server and a usable port number.
	ASSERT_TRUE(Answers(FirstPort)) << Output;
	std::string FirstPid;
	ASSERT_EQ(JixTest::RunShellCommand("cat " + FirstDir + "/prosody.pid.run", &FirstPid), 0);

	// Started again on the same folder: refused, the running server and its pid file untouched.
	EXPECT_EQ(JixTest::RunShellCommand(Script + " start " + FirstDir, &Output), 1) << Output;
	EXPECT_NE(Output.find("already runs from"), std::string::npos) << Output;
	std::string PidAfter;
	JixTest::RunShellCommand("cat " + FirstDir + "/prosody.pid.run", &PidAfter);
	// The same pid before and after shows that the refused start neither replaced the server's
	// record nor started a new server under it.
	EXPECT_EQ(PidAfter, FirstPid);

	// Another folder on the first server's port: the new server cannot listen; it is stopped and reported.
	EXPECT_EQ(JixTest::RunShellCommand(Script + " start " + SecondDir + " " + FirstPort, &Output), 1) << Output;
	EXPECT_NE(Output.find("prosody cannot listen on port " + FirstPort), std::string::npos) << Output;
	EXPECT_NE(Output.find("stopped it"), std::string::npos) << Output;
	// The message alone would not prove the stop, so the process list must no longer show the
	// second config, and the check below expects its pid file to be gone too.
	EXPECT_EQ(Processes().find(Second.GetPath() + "/prosody.cfg.lua"), std::string::npos) << Processes();
	EXPECT_EQ(JixTest::RunShellCommand("test -e " + SecondDir + "/prosody.pid.run"), 1);

	// Stop ends the first server, the one that was started first.
	EXPECT_EQ(JixTest::RunShellCommand(Script + " stop " + FirstDir, &Output), 0) << Output;
	// A closed port does not prove that the process ended, so the process list is checked as well.
	EXPECT_FALSE(Answers(FirstPort));
	EXPECT_EQ(Processes().find(First.GetPath() + "/prosody.cfg.lua"), std::string::npos) << Processes();
}

// The login scenario says when the token verify it waits for is due (VerifyTokenInterval, 60 s by default) rather
// than timing out silently without the demo's setting.
TEST_F(HostTest, LoginScenarioNamesTheVerifyItWaitsFor)
{
	const std::string BinDir = JixTest::GetBinDir();
	ASSERT_FALSE(BinDir.empty());
	const std::string Password = "verify-pw-" + std::to_string(FMath::Rand());
	// The backend hands this access token to the child at login, so it can leak through the
	// child's output although it was never on the command line.
	const std::string Token = "verify-at-" + std::to_string(FMath::Rand());
	Scanner.Plant(Password);
	Scanner.Plant(Token);
	Scanner.Plant(std::string("hostsecret"));
	JixTest::FFakeBackend Backend;
	JixTest::FOAuthService OAuth;
	std::string SeedError;
	// The password and token are pasted into the JSON without escaping, which works because they
	// consist of letters, digits and hyphens. The client id and secret must match
	// ServicePermissions in the config below, and the user name must match -AUTH_LOGIN, or the
	// login would be refused.
	ASSERT_TRUE(OAuth.LoadSeed(R"({"clients": [{"id": "hostclient", "secret": "hostsecret"}],
		"accounts": [{"id": "0123456789abcdef0123456789abcdef", "username": "verify@example.com",
		"password": ")" + Password +
	                               R"(", "displayName": "Verify Player", "accessToken": ")" + Token + R"("}]})",
	                           SeedError))
	    << SeedError;
	// The routes are installed before the server starts, and the port is read only after that. One
	// backend in this process serves the child of both cases.
	OAuth.Install(Backend);
	ASSERT_TRUE(Backend.Start());
	struct FCase
	{
		std::string IdentityIni;
		std::string Due;
	};
	const FCase Cases[] = {
	    {"", "the token verify is due 60 s after the login (VerifyTokenInterval of "
	         "[OnlineSubsystemJix.OnlineIdentityJix])"},
	    {"[OnlineSubsystemJix.OnlineIdentityJix]\nVerifyTokenInterval=45\n", "the token verify is due 45 s after"},
	};
	for (const FCase& Case : Cases)
	{
		// The identity settings come last because they open a section of their own; keys placed
		// after them would fall into that section.
		const FHostConfig Config("[OnlineSubsystemJix]\nbEnabled=true\n"
		                         "[OnlineSubsystemJix.BaseServiceJix]\nProtocol=http\nDomain=127.0.0.1:" +
		                         std::to_string(Backend.GetPort()) +
		                         "\nServiceName=\nServicePermissions=(Name=Client,Id=hostclient,Key=hostsecret)\n" +
		                         Case.IdentityIni);
		ASSERT_FALSE(Config.GetPath().empty());
		// The run is cut short by the frame loop's own limit once the login is through.
		const JixTest::FProgramResult Result =
		    JixTest::RunProgram(BinDir + "/jix-host", {"-ini=" + Config.GetPath(), "-client", "-login", "-seconds=4",
		                                               "-AUTH_LOGIN=verify@example.com", "-AUTH_PASSWORD=" + Password});
		const std::string Both = "--- stdout:\n" + Result.StdOut + "--- stderr:\n" + Result.StdErr;
		// The exit status is left unchecked here: -seconds=4 ends the run long before a verify due
		// after 45 or 60 s, so the scenario cannot complete. What counts is that the login
		// succeeded and the wait was announced.
		ASSERT_FALSE(Result.bTimedOut) << Both;
		EXPECT_NE(Result.StdOut.find("jix-host: event: login complete for user 0: success"), std::string::npos) << Both;
		EXPECT_NE(Result.StdOut.find("LoggingIn -> WaitingForVerify (logged in; " + Case.Due), std::string::npos)
		    << Both;
		ExpectNoSecretIn(Result.StdOut + Result.StdErr, {Password, Token});
	}
}
