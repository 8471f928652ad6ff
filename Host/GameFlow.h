// jix-host's sample game flow ("-gameflow"): what a game does with the online module's public interfaces once its
// user is logged in, one step at a time, each step's result printed: the friends list, the user's presence, a party
// created and left, a game session hosted, found and destroyed, the store's offers, and a user cloud file written
// and read back.
// Game thread only; driven from the frame pump by the login scenario, which logs in before and out after. The
// interfaces are asked of the subsystem at each step and never held, so nothing of the module is kept past its
// shutdown; each step's handlers are removed when the step ends.
#pragma once

#include "CoreMinimal.h"

class IOnlineSubsystem;
class FOnlineSessionSearch;
class FOnlinePartyId;
class FUniqueNetId;

class FGameFlow
{
public:
	// The user cloud file the flow writes and reads back.
	static const TCHAR* const CloudFileName;

	// StepLimitSeconds: how long one step may wait for the module's answer.
	explicit FGameFlow(double InStepLimitSeconds);
	~FGameFlow();

	// Once a frame, with the subsystem and the logged-in user; true once the flow has ended (Succeeded() says how).
	bool Tick(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	bool Succeeded() const { return bSucceeded; }
	// Why the flow failed: the step and the module's error.
	const FString& GetError() const { return Error; }

private:
	// A step's handler reports its outcome here; the flow moves on at the next tick, never inside a call of the
	// module. A report for a step that is over is ignored.
	void Done(int32 Step, bool bOk, const FString& Result);
	void EndStep(IOnlineSubsystem& Subsystem);
	// Starts step Current.
	void StartStep(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);

	void ReadFriends(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void SetPresence(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void CreateParty(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void LeaveParty(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void HostSession(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void FindSessions(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void DestroySession(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void QueryOffers(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void WriteCloudFile(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);
	void ReadCloudFile(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId);

	double StepLimitSeconds;
	int32 Current = -1;
	bool bStepDone = false;
	bool bStepOk = false;
	FString StepResult;
	double StepStartSeconds = 0.0;
	bool bSucceeded = false;
	FString Error;

	// What a later step needs of an earlier one.
	TSharedPtr<const FOnlinePartyId> PartyId;
	TSharedPtr<FOnlineSessionSearch> Search;
	TArray<uint8> WrittenBytes;
	// The multicast handler the running step added, removed when it ends.
	FDelegateHandle StepHandle;
};
