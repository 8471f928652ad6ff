#include "LoginScenario.h"

#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "HttpModule.h"
#include "PlatformTime.h"
#include "Core/OnlineAccessJix.h"
#include "GameFlow.h"
#include "Core/OnlineSubsystemJix.h"
#include "HostApp.h"
#include "Interfaces/OnlineTimeInterface.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Identity/AuthTokenJix.h"
#include "Identity/OnlineIdentityJix.h"
#include "OnlineSubsystem.h"
#include "XmppModule.h"

namespace
{
// The retry manager's settings the module leaves at their defaults: retry limit 5, back-off 1 s doubling to 30 s.
constexpr uint32 ModuleRetryLimit = 5;
constexpr double InitialBackoffSeconds = 1.0;
constexpr double MaxBackoffSeconds = 30.0;
// Requests a login may make one after the other before it completes (client token, grant, account, metadata,
// external auths and one to spare); a step waits for this many of the slowest request.
constexpr int32 LoginRequestChain = 6;
// Beyond the module's own limits, so the module's answer, not the scenario's, reports a failure.
constexpr double SpareSeconds = 5.0;

// The longest one request of the service can run before the module gives up on it: every attempt up to the HTTP
// time-out and the longest back-off between them, or the retry time-out when that comes first.
double MaxRequestSeconds(const FServiceConfigJix& Config)
{
	const uint32 Retries = Config.HttpRetryLimit.Get(ModuleRetryLimit);
	double Backoff = 0.0;
	for (uint32 Retry = 0; Retry < Retries; ++Retry)
	{
		Backoff += FMath::Min(InitialBackoffSeconds * double(1ull << FMath::Min<uint32>(Retry, 30)), MaxBackoffSeconds);
	}
	const double Attempts = double(Retries + 1) * double(FHttpModule::Get().GetHttpTimeout()) + Backoff;
	return Config.HttpRetryTimeout.IsSet() ? FMath::Min(Attempts, Config.HttpRetryTimeout.Value) : Attempts;
}

// The backend the environment table and the ini chose, the status of the game's backend services and the server
// time. Only virtual and inline members of the module are reached: the host does not link it.
void ShowBackend(FOnlineSubsystemJix& Jix)
{
	const FGameServiceJixPtr Game = Jix.GetJixGameService();
	const FServiceConfigJix& Config = Game->GetJixConfiguration();
	FHostApp::Step(
	    FString::Printf(TEXT("environment: %s backend in %s environment (override \"%s\"), app %s, game service "
	                         "%s://%s/%s"),
	                    *Config.GameBackend, *Config.BackendEnvironment, *Config.JixConfigOverride, *Jix.GetAppId(),
	                    *Config.Protocol, *Config.Domain, *Config.ServiceName));
	if (const FOnlineAccessJixPtr Access = Jix.GetJixAccess())
	{
		Access->QueryServices(
		    TArray<FString>{TEXT("skarvold"), TEXT("account"), TEXT("matchmaking")},
		    FOnQueryAccessStatus::CreateLambda(
		        [](bool bOk, const FOnlineServiceStatusMap& Statuses, const FString& Error)
		        {
			        static const TCHAR* const Names[] = {TEXT("Online"), TEXT("Restricted"), TEXT("Unknown"),
			                                             TEXT("Offline"), TEXT("Uninitialized")};
			        FHostApp::Step(FString::Printf(TEXT("service status: %s, %d service(s)%s%s"),
			                                       bOk ? TEXT("answered") : TEXT("failed"), Statuses.Num(),
			                                       Error.IsEmpty() ? TEXT("") : TEXT(", error: "), *Error));
			        for (const auto& Entry : Statuses)
			        {
				        const uint32 Status = uint32(Entry.Value.Status);
				        FHostApp::Step(FString::Printf(
				            TEXT("service status: %s is %s%s%s"), *Entry.Key, Status < 5 ? Names[Status] : TEXT("?"),
				            Entry.Value.OutageMessage.IsEmpty() ? TEXT("") : TEXT(": "), *Entry.Value.OutageMessage));
			        }
		        }));
	}
	if (const IOnlineTimePtr Time = Jix.GetTimeInterface())
	{
		Time->AddOnQueryServerUtcTimeCompleteDelegate_Handle(FOnQueryServerUtcTimeCompleteDelegate::CreateLambda(
		    [](bool bOk, const FString& TimeStr, const FString& Error)
		    {
			    FHostApp::Step(FString::Printf(TEXT("server time: %s%s"), bOk ? *TimeStr : TEXT("failed: "),
			                                   bOk ? TEXT("") : *Error));
		    }));
		Time->QueryServerUtcTime();
	}
}
} // namespace

bool FLoginScenario::IsRequested(const TCHAR* CommandLine)
{
	return FParse::Param(CommandLine, TEXT("login")) || FParse::Param(CommandLine, TEXT("gameflow"));
}

FLoginScenario::FLoginScenario(bool bInGameFlow) : bGameFlow(bInGameFlow) {}
FLoginScenario::~FLoginScenario() = default;

void FLoginScenario::SetState(EState NewState, const TCHAR* Reason)
{
	static const TCHAR* const Names[] = {TEXT("WaitingForSubsystem"), TEXT("LoggingIn"),  TEXT("WaitingForVerify"),
	                                     TEXT("PlayingGameFlow"),     TEXT("LoggingOut"), TEXT("Done")};
	FHostApp::Step(
	    FString::Printf(TEXT("login scenario: %s -> %s (%s)"), Names[int32(State)], Names[int32(NewState)], Reason));
	State = NewState;
	FramesInState = 0;
	StateStartSeconds = FPlatformTime::Seconds();
	switch (NewState)
	{
	case EState::LoggingIn:
	case EState::LoggingOut:
	case EState::PlayingGameFlow: // until the XMPP login; then each step has its own limit
		StateLimitSeconds = LoginRequestChain * RequestSeconds + SpareSeconds;
		break;
	case EState::WaitingForVerify:
		// The first verify is due one interval after the token arrived.
		StateLimitSeconds = VerifyIntervalSeconds + RequestSeconds + SpareSeconds;
		break;
	default:
		StateLimitSeconds = 0.0;
		break;
	}
}

void FLoginScenario::Finish(bool bOk, const FString& Reason)
{
	bSucceeded = bOk;
	SetState(EState::Done, *Reason);
	if (!bOk)
	{
		FHostApp::Error(FString::Printf(TEXT("login scenario failed: %s"), *Reason));
	}
	FHostApp::RequestStop();
}

void FLoginScenario::Start(IOnlineSubsystem& InSubsystem)
{
	Subsystem = &InSubsystem;
	IOnlineIdentityPtr Identity = Subsystem->GetIdentityInterface();
	if (!Identity.IsValid())
	{
		Finish(false, TEXT("no identity interface"));
		return;
	}
	Identity->AddOnLoginStatusChangedDelegate_Handle(
	    0, FOnLoginStatusChangedDelegate::CreateLambda(
	           [](int32 User, ELoginStatus::Type Old, ELoginStatus::Type New, const FUniqueNetId& Id)
	           {
		           FHostApp::Step(FString::Printf(TEXT("event: login status of user %d %s -> %s (%s)"), User,
		                                          ELoginStatus::ToString(Old), ELoginStatus::ToString(New),
		                                          *Id.ToString()));
	           }));
	Identity->AddOnLoginChangedDelegate_Handle(FOnLoginChangedDelegate::CreateLambda(
	    [](int32 User) { FHostApp::Step(FString::Printf(TEXT("event: login changed for user %d"), User)); }));
	Identity->AddOnLoginCompleteDelegate_Handle(
	    0, FOnLoginCompleteDelegate::CreateLambda(
	           [this](int32 User, bool bOk, const FUniqueNetId& Id, const FString& Error)
	           {
		           FHostApp::Step(FString::Printf(TEXT("event: login complete for user %d: %s, account %s%s%s"), User,
		                                          bOk ? TEXT("success") : TEXT("failure"), *Id.ToString(),
		                                          Error.IsEmpty() ? TEXT("") : TEXT(", error: "), *Error));
		           if (State != EState::LoggingIn)
		           {
			           return;
		           }
		           if (!bOk)
		           {
			           Finish(false, FString(TEXT("login failed: ")) +
			                             (Error.IsEmpty() ? FString(TEXT("the module gave no reason")) : Error));
			           return;
		           }
		           // The identity is reached through the subsystem: a handler that held it would keep it alive.
		           FHostApp::Step(FString::Printf(TEXT("account display name: %s"),
		                                          *Subsystem->GetIdentityInterface()->GetPlayerNickname(0)));
		           if (bGameFlow)
		           {
			           SetState(EState::PlayingGameFlow,
			                    TEXT("logged in; the game flow starts once XMPP is logged in"));
			           return;
		           }
		           SetState(EState::WaitingForVerify,
		                    *FString::Printf(TEXT("logged in; the token verify is due %.0f s after the login "
		                                          "(VerifyTokenInterval of [OnlineSubsystemJix.OnlineIdentityJix])"),
		                                     VerifyIntervalSeconds));
	           }));
	Identity->AddOnLogoutCompleteDelegate_Handle(
	    0, FOnLogoutCompleteDelegate::CreateLambda(
	           [this](int32 User, bool bOk)
	           {
		           FHostApp::Step(FString::Printf(TEXT("event: logout complete for user %d: %s"), User,
		                                          bOk ? TEXT("success") : TEXT("failure")));
		           if (State == EState::LoggingOut)
		           {
			           if (!GameFlowError.IsEmpty())
			           {
				           Finish(false, FString(TEXT("game flow failed at ")) + GameFlowError);
			           }
			           else
			           {
				           Finish(bOk, bOk ? TEXT("logged out") : TEXT("the logout failed"));
			           }
		           }
	           }));
	// The online module's own identity offers the verify event; the host reaches it only when it is that module.
	if (Subsystem->GetSubsystemName() == FName(TEXT("JIX")))
	{
		FOnlineIdentityJix* Jix = static_cast<FOnlineIdentityJix*>(Identity.Get());
		Jix->AddOnVerifyAuthCompleteDelegate_Handle(FOnVerifyAuthCompleteDelegate::CreateLambda(
		    [this](bool bOk, const FAuthTokenJix& Token, const FAuthTokenVerifyJix& Verify, const FString& Error)
		    {
			    FHostApp::Step(FString::Printf(
			        TEXT("event: token verify %s for %s account %s, %.0f s left%s%s"),
			        bOk ? TEXT("succeeded") : TEXT("failed"),
			        Token.AuthType == EAuthTokenType::AuthClient ? TEXT("client") : TEXT("user"), *Token.AccountId,
			        Verify.TokenExpires, Error.IsEmpty() ? TEXT("") : TEXT(", error: "), *Error));
			    if (Token.AuthType == EAuthTokenType::AuthUser)
			    {
				    bVerified = true;
			    }
		    }));
		ShowBackend(*static_cast<FOnlineSubsystemJix*>(Subsystem));
	}

	// The scenario's limits follow the module's own, read from the same settings, so the module's answer comes first.
	const FServiceConfigJix IdentityConfig =
	    Subsystem->GetSubsystemName() == FName(TEXT("JIX"))
	        ? static_cast<FOnlineIdentityJix*>(Identity.Get())->GetJixConfiguration()
	        : FServiceConfigJix();
	RequestSeconds = MaxRequestSeconds(IdentityConfig);
	float Interval = FAuthTokenJix::VerifyTokenInterval;
	GConfig->GetFloat(TEXT("OnlineSubsystemJix.OnlineIdentityJix"), TEXT("VerifyTokenInterval"), Interval, GEngineIni);
	VerifyIntervalSeconds = FMath::Max(0.0, double(Interval));
	FHostApp::Step(FString::Printf(
	    TEXT("login scenario: a request may take up to %.0f s (HTTP retry limit %u, %.0f s per "
	         "attempt); the login and the logout may take %.0f s each"),
	    RequestSeconds, IdentityConfig.HttpRetryLimit.Get(ModuleRetryLimit),
	    double(FHttpModule::Get().GetHttpTimeout()), LoginRequestChain * RequestSeconds + SpareSeconds));

	FString Login;
	FString Password;
	FString Type = TEXT("tesk");
	FParse::Value(FCommandLine::Get(), TEXT("AUTH_LOGIN="), Login);
	FParse::Value(FCommandLine::Get(), TEXT("AUTH_PASSWORD="), Password);
	FParse::Value(FCommandLine::Get(), TEXT("AUTH_TYPE="), Type);
	SetState(EState::LoggingIn, TEXT("login requested"));
	FHostApp::Step(FString::Printf(TEXT("login of user 0 with a %s grant for %s"), *Type, *Login));
	if (!Identity->Login(0, FOnlineAccountCredentials(Type, Login, Password)))
	{
		if (State == EState::LoggingIn)
		{
			Finish(false, TEXT("login refused"));
		}
	}
}

void FLoginScenario::Tick(IOnlineSubsystem* InSubsystem)
{
	++FramesInState;
	switch (State)
	{
	case EState::WaitingForSubsystem:
		if (InSubsystem != nullptr)
		{
			Start(*InSubsystem);
		}
		else if (FramesInState > 2)
		{
			Finish(false, TEXT("no subsystem"));
		}
		break;
	case EState::WaitingForVerify:
	case EState::PlayingGameFlow:
	{
		IOnlineIdentityPtr Identity = Subsystem->GetIdentityInterface();
		FUniqueNetIdPtr UserId = Identity->GetUniquePlayerId(0);
		if (!bXmppShown && UserId.IsValid())
		{
			TSharedPtr<IXmppConnection> Xmpp = FXmppModule::Get().GetConnection(UserId->ToString());
			if (Xmpp.IsValid() && Xmpp->GetLoginStatus() == EXmppLoginStatus::LoggedIn)
			{
				bXmppShown = true;
				FHostApp::Step(FString::Printf(TEXT("xmpp: logged in as %s"), *Xmpp->GetUserJid().GetFullPath()));
			}
		}
		if (State == EState::PlayingGameFlow)
		{
			if (!UserId.IsValid())
			{
				break;
			}
			// The login makes the user's XMPP connection when XMPP is on; the flow waits for its login, or starts
			// without it when there is none (presence and parties then report the module's refusal).
			if (!bXmppShown && !GameFlow)
			{
				if (FXmppModule::Get().GetConnection(UserId->ToString()).IsValid())
				{
					break;
				}
				FHostApp::Step(TEXT("xmpp: no connection (XMPP is off)"));
			}
			if (!GameFlow)
			{
				// The flow's steps have limits of their own.
				StateLimitSeconds = 0.0;
				GameFlow = MakeUnique<FGameFlow>(LoginRequestChain * RequestSeconds + SpareSeconds);
			}
			if (GameFlow->Tick(*Subsystem, *UserId))
			{
				GameFlowError = GameFlow->Succeeded() ? FString() : GameFlow->GetError();
				SetState(EState::LoggingOut, GameFlow->Succeeded() ? TEXT("game flow done") : TEXT("game flow failed"));
				Identity->Logout(0);
			}
			break;
		}
		if (bVerified)
		{
			if (!bXmppShown)
			{
				FHostApp::Step(TEXT("xmpp: not logged in"));
			}
			SetState(EState::LoggingOut, TEXT("token verified"));
			Identity->Logout(0);
		}
		break;
	}
	default:
		break;
	}
	if (State != EState::Done && StateLimitSeconds > 0.0 &&
	    FPlatformTime::Seconds() - StateStartSeconds > StateLimitSeconds)
	{
		Finish(false, FString::Printf(TEXT("no answer from the module within %.0f s"), StateLimitSeconds));
	}
}
