#include "HostApp.h"

#include "App.h"
#include "AsyncWork.h"
#include "ConsoleManager.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "FramePump.h"
#include "PlatformTime.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
bool GStopRequested = false;
}

void FHostApp::RequestStop()
{
	GStopRequested = true;
}

void FHostApp::Step(const FString& Text)
{
	std::printf("jix-host: %s\n", *Text);
	std::fflush(stdout);
}

FHostApp::FOptions FHostApp::ParseOptions(const TCHAR* CommandLine)
{
	FOptions O;
	FParse::Value(CommandLine, TEXT("ini="), O.ConfigDir);
	FParse::Value(CommandLine, TEXT("frames="), O.MaxFrames);
	FParse::Value(CommandLine, TEXT("seconds="), O.MaxSeconds);
	float Fps = 0.0f;
	if (FParse::Value(CommandLine, TEXT("fps="), Fps) && Fps > 0.0f)
		O.FrameSeconds = 1.0f / Fps;
	if (FParse::Param(CommandLine, TEXT("client")))
		O.Role = "client";
	else if (FParse::Param(CommandLine, TEXT("server")))
		O.Role = "server";
	else if (FParse::Param(CommandLine, TEXT("dedicated")))
		O.Role = "dedicated";
	return O;
}

FString FHostApp::MaskSecrets(const FString& CommandLine)
{
	// Values of these switches are credentials; the rest of the line is printed as given.
	static const TCHAR* const SecretKeys[] = {TEXT("AUTH_PASSWORD="), TEXT("AUTH_TICKET="), TEXT("AUTH_JSON=")};
	FString Out = CommandLine;
	for (const TCHAR* Key : SecretKeys)
	{
		int32 From = 0;
		const int32 KeyLen = FCString::Strlen(Key);
		while ((From = Out.Find(Key, ESearchCase::IgnoreCase, ESearchDir::FromStart, From)) != INDEX_NONE)
		{
			const int32 ValueStart = From + KeyLen;
			int32 ValueEnd = ValueStart;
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
		if (Files == 0)
		{
			Step(TEXT("no ini files found; stopping"));
			return false;
		}
	}
	else
	{
		Step(TEXT("no config directory given (-ini=DIR); running with empty ini files"));
	}
	EJixProcessRole Role = EJixProcessRole::DedicatedServer;
	LexFromString(Role, *Options.Role);
	FApp::SetProcessRole(Role);
	Step(FString::Printf(TEXT("process role: %s"), LexToString(FApp::GetProcessRole())));
	IConsoleManager::Get().ApplyCommandLine(FCommandLine::Get());
	GThreadPool = FQueuedThreadPool::Allocate();
	GThreadPool->Create(4);
	Step(TEXT("thread pool started with 4 workers"));
	return true;
}

void FHostApp::RunFrames()
{
	Step(FString::Printf(TEXT("frame loop: up to %d frames, %.1f seconds, %.4f s per frame"), Options.MaxFrames,
	                     Options.MaxSeconds, Options.FrameSeconds));
	const double Start = FPlatformTime::Seconds();
	int32 Frame = 0;
	for (; Options.MaxFrames <= 0 || Frame < Options.MaxFrames; ++Frame)
	{
		if (GStopRequested || (Options.MaxSeconds > 0.0 && FPlatformTime::Seconds() - Start >= Options.MaxSeconds))
			break;
		const double FrameStart = FPlatformTime::Seconds();
		FFramePump::Get().Tick(Options.FrameSeconds);
		const double Spent = FPlatformTime::Seconds() - FrameStart;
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
		GThreadPool = nullptr;
	}
	Step(TEXT("shutdown complete"));
}

int32 FHostApp::Run()
{
	if (!Setup())
		return 1;
	RunFrames();
	Teardown();
	return 0;
}
