// jix-host's login scenario ("-login"): logs local user 0 in through the identity interface with the credentials of
// the command line ("AUTH_LOGIN=", "AUTH_PASSWORD=", "AUTH_TYPE=", default type "tesk"), prints the login steps and
// events as they happen, the account's display name, the token verify and the user's XMPP login, then logs out and
// asks the host to stop. With "-gameflow" it runs the sample game flow (GameFlow.h) between the login, once the
// user's XMPP connection is up, and the logout, instead of waiting for the token verify.
// Every wait has a limit in seconds above the module's own request limits, so a failure is reported with the
// module's error. Game thread only; driven from the frame pump. No credential or token is printed.
#pragma once

#include "CoreMinimal.h"

class IOnlineSubsystem;
class FOutputDevice;
class FGameFlow;

class FLoginScenario
{
public:
	// True when the command line asks for the scenario ("-login" or "-gameflow").
	static bool IsRequested(const TCHAR* CommandLine);

	explicit FLoginScenario(bool bInGameFlow = false);
	~FLoginScenario();

	// Called once a frame with the subsystem (null until it exists).
	void Tick(IOnlineSubsystem* Subsystem);
	bool IsDone() const { return State == EState::Done; }
	bool Succeeded() const { return bSucceeded; }

private:
	enum class EState
	{
		WaitingForSubsystem,
		LoggingIn,
		WaitingForVerify,
		PlayingGameFlow,
		LoggingOut,
		Done,
	};
	void SetState(EState NewState, const TCHAR* Reason);
	void Start(IOnlineSubsystem& Subsystem);
	void Finish(bool bOk, const FString& Reason);

	EState State = EState::WaitingForSubsystem;
	IOnlineSubsystem* Subsystem = nullptr;
	FOutputDevice* LogWatch = nullptr;
	int32 FramesInState = 0;
	double StateStartSeconds = 0.0;
	// 0: no limit of its own (waiting for the subsystem counts frames).
	double StateLimitSeconds = 0.0;
	double RequestSeconds = 0.0;
	double VerifyIntervalSeconds = 0.0;
	bool bSucceeded = false;
	bool bVerified = false;
	bool bXmppShown = false;
	bool bGameFlow = false;
	TUniquePtr<FGameFlow> GameFlow;
	// Why the game flow failed; the scenario still logs out.
	FString GameFlowError;
};
