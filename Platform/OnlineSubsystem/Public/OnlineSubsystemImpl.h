// The common base of online subsystems: instance name, forced-dedicated flag, process role, named interfaces,
// next-tick delegates, and the optional notification handler and transport manager.
// Game thread only. Delegates queued with ExecuteDelegateNextTick run from the next Tick, in queue order.
#pragma once

#include "OnlineSubsystem.h"

class FOnlineNotificationHandler;
class FOnlineNotificationTransportManager;

DECLARE_DELEGATE(FNextTickDelegate);

class FOnlineSubsystemImpl : public IOnlineSubsystem, public TSharedFromThis<FOnlineSubsystemImpl>
{
public:
	~FOnlineSubsystemImpl() override;

	// IOnlineSubsystem
	bool Shutdown() override;
	bool Exec(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar) override;
	bool Tick(float DeltaTime) override;
	FName GetSubsystemName() const override { return SubsystemName; }
	FName GetInstanceName() const override { return InstanceName; }
	IMessageSanitizerPtr GetMessageSanitizer(int32 LocalUserNum, FString& OutAuthTypeToExclude) const override;
	TSharedPtr<IOnlineSubsystem> GetNamedInterface(FName InterfaceName) override;
	void SetNamedInterface(FName InterfaceName, const TSharedPtr<IOnlineSubsystem>& NewInterface) override;
	bool IsDedicated() const override;
	bool IsServer() const override;
	void SetForceDedicated(bool bForce) override { bForceDedicated = bForce; }
	bool IsLocalPlayer(const FUniqueNetId& UniqueId) const override;
	void SetUsingMultiplayerFeatures(const FUniqueNetId& UniqueId, bool bUsingMP) override;

	// Runs the delegate from the next Tick on the game thread.
	void ExecuteDelegateNextTick(const FNextTickDelegate& Callback);
	template <typename LambdaType> void ExecuteNextTick(LambdaType&& Callback)
	{
		ExecuteDelegateNextTick(FNextTickDelegate::CreateLambda(std::forward<LambdaType>(Callback)));
	}

	bool IsForceDedicated() const { return bForceDedicated; }

	const TSharedPtr<FOnlineNotificationHandler, ESPMode::ThreadSafe>& GetOnlineNotificationHandler() const
	{
		return OnlineNotificationHandler;
	}
	const TSharedPtr<FOnlineNotificationTransportManager, ESPMode::ThreadSafe>&
	GetOnlineNotificationTransportManager() const
	{
		return OnlineNotificationTransportManager;
	}

	// Installs the sanitizer every local user gets (none by default) and the platform it leaves out.
	void SetMessageSanitizer(const IMessageSanitizerPtr& InSanitizer, const FString& InExcludePlatform = FString())
	{
		MessageSanitizer = InSanitizer;
		SanitizerExcludePlatform = InExcludePlatform;
	}

	// Tests: make the base Tick report that no work may be done this frame.
	void SetTickSuspendedForTests(bool bSuspended) { bTickSuspendedForTests = bSuspended; }

protected:
	FOnlineSubsystemImpl(FName InSubsystemName, FName InInstanceName);

	FName SubsystemName;
	FName InstanceName;
	bool bForceDedicated = false;
	IMessageSanitizerPtr MessageSanitizer;
	FString SanitizerExcludePlatform;
	TSharedPtr<FOnlineNotificationHandler, ESPMode::ThreadSafe> OnlineNotificationHandler;
	TSharedPtr<FOnlineNotificationTransportManager, ESPMode::ThreadSafe> OnlineNotificationTransportManager;

private:
	TMap<FName, TSharedPtr<IOnlineSubsystem>> NamedInterfaces;
	TArray<FNextTickDelegate> NextTickQueue;
	bool bTickSuspendedForTests = false;
};
