/*
 * Vets and parses the host's command line, then runs one process lifetime: set-up, a paced frame
 * loop, teardown. The switch tables drive both the argument check and the usage text, so a new row
 * reaches both, but the code that reads its value is written separately. ParseOptions does not
 * report bad values, so the arguments have to pass CheckArguments first. Run acts on the resulting
 * options, and code called from the frame pump ends the loop through a stop flag shared by the
 * whole process.
 */
#include "HostApp.h"

#include "App.h"
#include "AsyncWork.h"
#include "ConsoleManager.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "FramePump.h"
#include "PlatformTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

namespace
{
// Set by RequestStop and read by RunFrames at the top of each frame. Nothing clears it, so a
// second Run in the same process would end its loop before the first frame.
bool GStopRequested = false;

// The kind of value a switch takes, which picks the rule IsValidValue applies to the text after
// the '='.
enum class EHostValue
{
	None,
	// Any text that is not empty, so "-ini=" is refused while "-ini=x" passes, whether or not the
	// directory exists.
	Text,
	// A whole number, 0 or more.
	Count,
	// A number, 0 or more.
	Seconds,
	// A number above 0.
	Rate,
};

// One row of the switch tables. Rows are built by position, so the order of these fields matters
// to every entry.
struct FHostSwitch
{
	const TCHAR* Name;
	EHostValue Value;
	// Stands for the value in usage and error texts. It is empty for a switch without a value, and
	// DescribeSwitch relies on that to leave out the '='.
	const TCHAR* Placeholder;
	const TCHAR* Help;
	// Marks the switches that exclude one another; rows that leave it out get false.
	bool bRole = false;
};

// Every switch jix-host itself reads (HostApp, PluginLoader, LoginScenario); the usage text is made from this table.
const FHostSwitch HostSwitches[] = {
    {TEXT("client"), EHostValue::None, TEXT(""), TEXT("process role: game client"), true},
    {TEXT("server"), EHostValue::None, TEXT(""), TEXT("process role: listen server"), true},
    {TEXT("dedicated"), EHostValue::None, TEXT(""), TEXT("process role: dedicated server (the default)"), true},
    {TEXT("ini"), EHostValue::Text, TEXT("DIR"), TEXT("load the ini files of DIR (default: empty ini files)")},
    {TEXT("frames"), EHostValue::Count, TEXT("N"), TEXT("stop after N frames (default 60; 0: no frame limit)")},
    {TEXT("seconds"), EHostValue::Seconds, TEXT("S"), TEXT("stop after S seconds (default 0: no time limit)")},
    {TEXT("fps"), EHostValue::Rate, TEXT("F"), TEXT("frames per second (default 60)")},
    {TEXT("plugin"), EHostValue::Text, TEXT("PATH"),
     TEXT("the online module's library (default: libOnlineSubsystemJix.so beside jix-host)")},
    {TEXT("instance"), EHostValue::Text, TEXT("NAME"), TEXT("the subsystem's instance name (default: the default)")},
    {TEXT("login"), EHostValue::None, TEXT(""),
     TEXT("log user 0 in with AUTH_LOGIN=, AUTH_PASSWORD= and AUTH_TYPE= (default tesk), then out; no frame "
          "limit unless -frames= is given")},
    {TEXT("gameflow"), EHostValue::None, TEXT(""),
     TEXT("as -login, with the sample game flow between the login and the logout: friends, presence, a party, a "
          "session hosted and found, the store's offers, a user cloud file written and read")},
    {TEXT("help"), EHostValue::None, TEXT(""), TEXT("print this text and exit")},
};

// Switches without a value that the online module reads from the command line.
const FHostSwitch ModuleSwitches[] = {
    {TEXT("NOJIX"), EHostValue::None, TEXT(""), TEXT("the online module makes no subsystem")},
    {TEXT("NOJIXXMPP"), EHostValue::None, TEXT(""), TEXT("the online module opens no XMPP connection")},
    {TEXT("UseLocalIPs"), EHostValue::None, TEXT(""), TEXT("session documents carry this machine's local address")},
};

// Looks a name without its dashes up in the host's table, then in the module's. The result points
// into a constant table, so it stays valid and two lookups of one switch give the same address,
// which the role check in CheckArguments compares.
const FHostSwitch* FindSwitch(const FString& Name)
{
	for (const FHostSwitch& Switch : HostSwitches)
	{
		if (Name == Switch.Name)
		{
			return &Switch;
		}
	}
	for (const FHostSwitch& Switch : ModuleSwitches)
	{
		if (Name == Switch.Name)
		{
			return &Switch;
		}
	}
	return nullptr;
}

// A read value must be all number: the engine's parse takes the leading digits, so "-frames=1O" would quietly mean
// one frame and "-frames=x" no limit at all.
bool IsValidValue(EHostValue Kind, const FString& Value)
{
	if (Value.IsEmpty())
	{
		return false;
	}
	const char* Text = *Value;
	char* End = nullptr;
	switch (Kind)
	{
	case EHostValue::Count:
	{
		// Digits only: a sign, a space or a decimal point fails here, so "-5" and "1.5" are no
		// counts.
		for (const char* C = Text; *C != '\0'; ++C)
		{
			if (*C < '0' || *C > '9')
			{
				return false;
			}
		}
		// Keeps the count within int32: 2147483647 passes and 2147483648 does not. A number too
		// long even for 64 bits is clamped by strtoll to its maximum, which is still above the
		// limit and so refused.
		return std::strtoll(Text, nullptr, 10) <= std::numeric_limits<int32>::max();
	}
	case EHostValue::Seconds:
	case EHostValue::Rate:
	{
		const double Number = std::strtod(Text, &End);
		// End must have reached the terminator, so "1.5x" fails. The finite test is needed because
		// strtod also accepts "inf" and "nan". Zero is a valid time, meaning no limit, but not a
		// valid rate, since the frame time is its reciprocal.
		return *End == '\0' && std::isfinite(Number) && (Kind == EHostValue::Seconds ? Number >= 0.0 : Number > 0.0);
	}
	default:
		return true;
	}
}

FString DescribeSwitch(const FHostSwitch& Switch)
{
	// The first character of the placeholder decides on the '=': the frames row gives "-frames=N",
	// the client row plain "-client".
	return FString::Printf(TEXT("-%s%s%s"), Switch.Name, *Switch.Placeholder ? TEXT("=") : TEXT(""),
	                       Switch.Placeholder);
}
} // namespace

// Goes through the arguments in order and returns at the first bad one, so OutError describes only
// that one and is left untouched when all pass.
FHostApp::EArguments FHostApp::CheckArguments(const TArray<FString>& Args, FString& OutError)
{
	const FHostSwitch* Role = nullptr;
	bool bHelp = false;
	for (const FString& Arg : Args)
	{
		const bool bDash = Arg.StartsWith(TEXT("-"));
		int32 Equals = INDEX_NONE;
		// Equals receives the position of the '=' and splits the argument into name and value.
		const bool bHasValue = Arg.FindChar('=', Equals);
		if (bHasValue)
		{
			// The engine's parser finds "frames=" after any number of dashes, so the check does too.
			int32 NameStart = 0;
			while (NameStart < Equals && Arg[NameStart] == '-')
			{
				++NameStart;
			}
			// For "--frames=10", NameStart is 2 and Equals is 8, so the name is "frames" and the
			// value checked below is "10". Without a dash NameStart stays 0, so "frames=10" is
			// checked the same way.
			const FString Name = Arg.Mid(NameStart, Equals - NameStart);
			// A key=value pair is the engine's or a module's unless it names one of the host's value switches.
			const FHostSwitch* Switch = FindSwitch(Name);
			if (Switch != nullptr && Switch->Value != EHostValue::None &&
			    !IsValidValue(Switch->Value, Arg.Mid(Equals + 1)))
			{
				OutError = FString::Printf(TEXT("bad value in %s (expected %s)"), *Arg, *DescribeSwitch(*Switch));
				return EArguments::Invalid;
			}
			continue;
		}
		if (!bDash)
		{
			// A bare word goes to the engine's command line.
			continue;
		}
		const FString Name = Arg.Mid(1);
		// Only one dash is stripped from a switch without a value, so "--help" would be looked up
		// as "-help" and refused as unknown. It is the one double-dash form accepted here.
		if (Arg == TEXT("--help"))
		{
			bHelp = true;
			continue;
		}
		const FHostSwitch* Switch = FindSwitch(Name);
		if (Switch == nullptr)
		{
			OutError = FString::Printf(TEXT("unknown switch %s"), *Arg);
			return EArguments::Invalid;
		}
		// Reached only without an '=', so a bare "-frames" is an error instead of silently keeping
		// the default.
		if (Switch->Value != EHostValue::None)
		{
			OutError = FString::Printf(TEXT("%s needs a value: %s"), *Arg, *DescribeSwitch(*Switch));
			return EArguments::Invalid;
		}
		if (Switch->bRole)
		{
			// Repeating the same role is allowed; only two different ones, such as "-client
			// -server", conflict.
			if (Role != nullptr && Role != Switch)
			{
				OutError = FString::Printf(TEXT("-%s and -%s: give one process role"), Role->Name, Switch->Name);
				return EArguments::Invalid;
			}
			Role = Switch;
		}
		bHelp = bHelp || Name == TEXT("help");
	}
	// Help is answered only after every argument has passed, so "-help" together with an unknown
	// switch is still Invalid.
	return bHelp ? EArguments::Help : EArguments::Run;
}

FString FHostApp::GetUsage()
{
	// Generic so that it takes each table as an array reference; the two differ in length, and the
	// range loop needs the size that a pointer would lose.
	auto Lines = [](const auto& Table)
	{
		FString Out;
		for (const FHostSwitch& Switch : Table)
		{
			Out += FString::Printf(TEXT("  %-16s %s\n"), *DescribeSwitch(Switch), Switch.Help);
		}
		return Out;
	};
	return FString(
	           TEXT("usage: jix-host [switches] [engine arguments]\n"
	                "\n"
	                "Plays the engine for the online module: loads the plug-in, sets up the process, runs the frame\n"
	                "loop and shuts everything down in order, printing each step.\n"
	                "\n"
	                "Switches of jix-host (give at most one process role):\n")) +
	       Lines(HostSwitches) + TEXT("\nSwitches the online module reads:\n") + Lines(ModuleSwitches) +
	       TEXT("\n"
	            "Everything else is handed on in the engine's command line: key=value pairs, with or without a\n"
	            "leading '-' (AUTH_LOGIN=, AUTH_PASSWORD=, AUTH_TYPE=, TESKENV=, httpretryforcefailrate=, -SLevel=,\n"
	            "-cvar=, ...), and words that do not start with '-'. A switch that starts with '-', has no '=' and is\n"
	            "none of the above is an error, as is a bad value of a jix-host switch: the error goes to stderr and\n"
	            "jix-host exits with status 2.\n"
	            "\n"
	            "Log verbosity: -LogCmds=\"LogOnline Verbose, LogHttp Warning\" on the command line, or\n"
	            "LogOnline=Verbose in the [Core.Log] section of the engine ini (the command line wins).\n"
	            "Steps go to stdout, errors and the modules' log lines to stderr.\n");
}

void FHostApp::RequestStop()
{
	GStopRequested = true;
}

void FHostApp::Step(const FString& Text)
{
	std::printf("jix-host: %s\n", *Text);
	// Output to a pipe or file is buffered in blocks, so without the flush a step could show up
	// after a later error on stderr, or be lost in a crash.
	std::fflush(stdout);
}

void FHostApp::Error(const FString& Text)
{
	// Steps before it are flushed already, so a reader of both streams sees them in order.
	std::fprintf(stderr, "jix-host: error: %s\n", *Text);
	std::fflush(stderr);
}

// A switch that is absent leaves the default from FOptions in place.
FHostApp::FOptions FHostApp::ParseOptions(const TCHAR* CommandLine)
{
	FOptions O;
	FParse::Value(CommandLine, TEXT("ini="), O.ConfigDir);
	FParse::Value(CommandLine, TEXT("frames="), O.MaxFrames);
	FParse::Value(CommandLine, TEXT("seconds="), O.MaxSeconds);
	float Fps = 0.0f;
	// The options hold the time per frame, not the rate: "-fps=50" gives 0.02 s. The test above
	// zero also guards the division.
	if (FParse::Value(CommandLine, TEXT("fps="), Fps) && Fps > 0.0f)
		O.FrameSeconds = 1.0f / Fps;
	// The first match wins, in the order client, server, dedicated; CheckArguments has the job of
	// refusing a mix.
	if (FParse::Param(CommandLine, TEXT("client")))
		O.Role = "client";
	else if (FParse::Param(CommandLine, TEXT("server")))
		O.Role = "server";
	else if (FParse::Param(CommandLine, TEXT("dedicated")))
		O.Role = "dedicated";
	return O;
}

// Works on a copy, replacing each value after a secret key: "AUTH_PASSWORD=abc -fps=30" becomes
// "AUTH_PASSWORD=[REDACTED] -fps=30". Keys match in any letter case and at every occurrence. A new
// switch that carries a credential needs its key added to the list, because Setup prints the
// result.
FString FHostApp::MaskSecrets(const FString& CommandLine)
{
	// Values of these switches are credentials (the party join token ends in the party's key); the rest of the line
	// is printed as given.
	static const TCHAR* const SecretKeys[] = {TEXT("AUTH_PASSWORD="), TEXT("AUTH_TICKET="), TEXT("AUTH_JSON="),
	                                          TEXT("party_joininfo_token=")};
	FString Out = CommandLine;
	for (const TCHAR* Key : SecretKeys)
	{
		int32 From = 0;
		const int32 KeyLen = FCString::Strlen(Key);
		while ((From = Out.Find(Key, ESearchCase::IgnoreCase, ESearchDir::FromStart, From)) != INDEX_NONE)
		{
			const int32 ValueStart = From + KeyLen;
			int32 ValueEnd = ValueStart;
			// A quoted value may contain spaces, so it runs to the closing quote, or to the end of
			// the line if there is none; an unquoted one ends at the first whitespace.
			const bool bQuoted = ValueEnd < Out.Len() && Out[ValueEnd] == '"';
			if (bQuoted)
			{
				++ValueEnd;
				while (ValueEnd < Out.Len() && Out[ValueEnd] != '"')
					++ValueEnd;
				if (ValueEnd < Out.Len())
					++ValueEnd;
			}
			else
			{
				while (ValueEnd < Out.Len() && !FChar::IsWhitespace(Out[ValueEnd]))
					++ValueEnd;
			}
			Out = Out.Left(ValueStart) + TEXT("[REDACTED]") + Out.Mid(ValueEnd);
			// Continues behind the key just handled. Searching from the key itself would find it
			// again and never end.
			From = ValueStart;
		}
	}
	return Out;
}

bool FHostApp::Setup()
{
	Step(FString::Printf(TEXT("command line: %s"), *MaskSecrets(FCommandLine::Get())));
	if (!Options.ConfigDir.IsEmpty())
	{
		const int32 Files = GConfig->LoadConfigDirectory(Options.ConfigDir);
		Step(FString::Printf(TEXT("loaded %d ini file(s) from %s"), Files, *Options.ConfigDir));
		// A directory that was asked for but yields no ini file stops the start-up, whereas giving
		// no directory at all is a normal run.
		if (Files == 0)
		{
			Error(FString::Printf(TEXT("no ini files in %s"), *Options.ConfigDir));
			return false;
		}
	}
	else
	{
		Step(TEXT("no config directory given (-ini=DIR); running with empty ini files"));
	}
	// The module's categories are registered already; a category registered later takes its setting then.
	const TArray<FString> LogSettings = FLogCategoryBase::ApplyLogSettings(FCommandLine::Get());
	if (LogSettings.Num() > 0)
	{
		Step(FString::Printf(TEXT("log verbosity ([Core.Log], -LogCmds=): %s"),
		                     *FString::Join(LogSettings, TEXT(", "))));
	}
	EJixProcessRole Role = EJixProcessRole::DedicatedServer;
	LexFromString(Role, *Options.Role);
	FApp::SetProcessRole(Role);
	Step(FString::Printf(TEXT("process role: %s"), LexToString(FApp::GetProcessRole())));
	IConsoleManager::Get().ApplyCommandLine(FCommandLine::Get());
	// The pool comes after the only failing return above, so Run can skip Teardown when Setup
	// fails without leaving worker threads behind.
	GThreadPool = FQueuedThreadPool::Allocate();
	GThreadPool->Create(4);
	Step(TEXT("thread pool started with 4 workers"));
	return true;
}

void FHostApp::RunFrames()
{
	const FString Frames = Options.MaxFrames > 0 ? FString::Printf(TEXT("up to %d frames"), Options.MaxFrames)
	                                             : FString(TEXT("no frame limit"));
	const FString Seconds = Options.MaxSeconds > 0.0 ? FString::Printf(TEXT("up to %.1f seconds"), Options.MaxSeconds)
	                                                 : FString(TEXT("no time limit"));
	Step(FString::Printf(TEXT("frame loop: %s, %s, %.4f s per frame"), *Frames, *Seconds, Options.FrameSeconds));
	const double Start = FPlatformTime::Seconds();
	int32 Frame = 0;
	// With a frame limit of 0 only the stop flag or the time limit ends the loop. Both are tested
	// between frames, so a frame under way is completed and counted, and the run can overshoot its
	// time limit by about a frame.
	for (; Options.MaxFrames <= 0 || Frame < Options.MaxFrames; ++Frame)
	{
		if (GStopRequested || (Options.MaxSeconds > 0.0 && FPlatformTime::Seconds() - Start >= Options.MaxSeconds))
			break;
		const double FrameStart = FPlatformTime::Seconds();
		// The pump gets the nominal frame time, not the measured one, so a slow frame does not
		// enlarge the step it is told.
		FFramePump::Get().Tick(Options.FrameSeconds);
		const double Spent = FPlatformTime::Seconds() - FrameStart;
		// Sleeps off the rest of the frame: at 0.02 s per frame, 0.005 s of work leaves 0.015 s. A
		// frame that ran over is followed at once by the next, and the lost time is not caught up.
		if (Spent < Options.FrameSeconds)
			std::this_thread::sleep_for(std::chrono::duration<double>(Options.FrameSeconds - Spent));
	}
	Step(FString::Printf(TEXT("frame loop done: %d frames in %.2f s"), Frame, FPlatformTime::Seconds() - Start));
}

void FHostApp::Teardown()
{
	if (GThreadPool)
	{
		GThreadPool->Destroy();
		delete GThreadPool;
		// Cleared so that later code testing the global does not find a deleted pool.
		GThreadPool = nullptr;
	}
	Step(TEXT("shutdown complete"));
}

// Returns the process status: 1 when Setup fails, otherwise 0. How a scenario ended is not
// reflected here; the caller has to ask the scenario.
int32 FHostApp::Run()
{
	if (!Setup())
		return 1;
	RunFrames();
	Teardown();
	return 0;
}
