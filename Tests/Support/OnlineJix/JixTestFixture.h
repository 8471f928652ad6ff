// The fixture of the online module's tests: a clean ini, command line, process role and delegates per test,
// subsystems that are ticked from the frame pump and torn down in the engine's order, and the secret scanner that
// every test plants its tokens, codes and keys in and that checks every log line at tear-down.
#pragma once

#include "App.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "FakeBackend.h"
#include "FramePump.h"
#include "HttpModule.h"
#include "HttpServiceTracker.h"
#include "Identity/OnlineIdentityJix.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/ServiceConfigJix.h"
#include "SecretScanner.h"
#include "TestSupport.h"
#include "Text.h"

namespace JixTest
{
class FJixTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ResetProcess();
		FApp::SetProcessRole(EJixProcessRole::Client);
		// Every line of every category, VeryVerbose ones included, goes through the scanner.
		Scanner = std::make_unique<FSecretScanner>();
		Capture = &Scanner->GetCapture();
	}

	void TearDown() override
	{
		TearDownSubsystems();
		Scanner->ExpectNoLeaks();
		Capture = nullptr;
		Scanner.reset();
	}

	// Remembers a secret no log line may hold.
	void Secret(const FString& Text) { Scanner->Plant(Text); }
	void Secret(const std::string& Text) { Scanner->Plant(Text); }
	void Secret(const char* Text) { Scanner->Plant(std::string(Text)); }

	// Shuts the subsystems down as the engine does and lets their cancelled requests complete.
	void TearDownSubsystems()
	{
		for (const FOnlineSubsystemJixPtr& Subsystem : Subsystems)
		{
			Subsystem->PreUnload();
			Subsystem->Shutdown();
		}
		FFramePump::Get().OnEndFrame.Remove(PumpHandle);
		PumpHandle.Reset();
		Subsystems.Empty();
		// Let cancelled requests complete into nothing before the next test.
		FFramePump::Get().PumpFrames(3);
		ResetProcess();
	}

	static void ResetProcess()
	{
		GConfig->EmptyAll();
		FCommandLine::Set(TEXT(""));
		FApp::ResetForTests();
		FServiceConfigJix::GetJixConfigurationDelegate().Unbind();
		FServiceConfigJix::GetJixConfigOverrideDelegate().Unbind();
		FOnlineSubsystemJix::GetXmppConfigurationDelegate().Unbind();
		FOnlineSubsystemJix::GetHttpServiceTrackerFactory().Unbind();
		FInternationalization::Get().SetCurrentCulture(TEXT("en"));
		LogOnline.ResetVerbosity();
	}

	static void SetIni(const FString& Text) { GConfig->LoadFromText(GEngineIni, Text); }

	// A tracker whose counts the test reads, given to every subsystem made afterwards; it sends nothing within a
	// test (its metrics server is unreachable and its interval an hour).
	static TSharedPtr<FHttpServiceTracker> InstallCountingTracker()
	{
		FHttpServiceTrackerConfig Config;
		Config.APIServer = TEXT("http://127.0.0.1:1/metrics");
		Config.AggregationInterval = 3600.0f;
		TSharedPtr<FHttpServiceTracker> Tracker = MakeShared<FHttpServiceTracker>(Config);
		FOnlineSubsystemJix::GetHttpServiceTrackerFactory().BindLambda([Tracker] { return Tracker; });
		return Tracker;
	}

	// A subsystem made and initialised as the factory does, ticked once per pumped frame.
	FOnlineSubsystemJixPtr CreateSubsystem(const TCHAR* InstanceName = TEXT("TestInstance"))
	{
		FOnlineSubsystemJixPtr Subsystem(MakeShared<FOnlineSubsystemJix>(FName(InstanceName)));
		EXPECT_TRUE(Subsystem->Init());
		Subsystems.Add(Subsystem);
		if (!PumpHandle.IsValid())
		{
			PumpHandle = FFramePump::Get().OnEndFrame.AddLambda(
			    [this](float DeltaSeconds)
			    {
				    for (const FOnlineSubsystemJixPtr& Each : Subsystems)
				    {
					    if (bAutoTick)
					    {
						    Each->Tick(DeltaSeconds);
					    }
					    else if (Each->GetRetryManager())
					    {
						    // Only drive the requests; the test ticks the queues itself.
						    Each->GetRetryManager()->Update();
					    }
				    }
			    });
		}
		return Subsystem;
	}

	// The ini text that points every service at the fake backend and gives the client credentials.
	static FString BackendIni(const FFakeBackend& Backend, const FString& Extra = FString())
	{
		return FString::Printf(TEXT("[OnlineSubsystemJix.BaseServiceJix]\nProtocol=http\nDomain=127.0.0.1:%d\n"
		                            "ServicePermissions=(Name=Client,Id=clientid,Key=clientsecret)\n"
		                            "ServicePermissions=(Name=DedicatedServer,Id=serverid,Key=serversecret)\n"),
		                       Backend.GetPort()) +
		       Extra;
	}

	std::unique_ptr<FSecretScanner> Scanner;
	FLogCapture* Capture = nullptr;
	TArray<FOnlineSubsystemJixPtr> Subsystems;
	FDelegateHandle PumpHandle;
	// False: frames drive only the retry managers, so a test decides when the request queues tick.
	bool bAutoTick = true;
};

// A service that records the hooks the subsystem calls on every listed service.
class FProbeServiceJix : public FBaseServiceJix, public TSharedFromThis<FProbeServiceJix>
{
public:
	explicit FProbeServiceJix(FOnlineSubsystemJix* InSubsystem) : FBaseServiceJix(InSubsystem, TEXT("")) {}
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& Connection) override
	{
		Calls.Add(TEXT("created"));
		Connections.Add(Connection);
	}
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& Connection) override
	{
		Calls.Add(TEXT("removed"));
		Connections.Add(Connection);
	}
	void HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus) override
	{
		Calls.Add(FString::Printf(TEXT("login %s %s"), *UserId.ToString(), ELoginStatus::ToString(LoginStatus)));
	}
	TArray<FString> Calls;
	TArray<TSharedRef<IXmppConnection>> Connections;
};
} // namespace JixTest
