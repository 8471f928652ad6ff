/*
 * Base behaviour shared by online subsystems: a queue of delegates run on the next tick, a
 * registry of named interfaces, and checks for server role and local players. Work enters through
 * ExecuteDelegateNextTick and leaves in Tick. Shutdown drops the interfaces, the pending delegates
 * and the notification objects, so delegates still queued then are never run.
 */
#include "OnlineSubsystemImpl.h"

#include "App.h"
#include "OnlineNotificationHandler.h"
#include "OnlineNotificationTransportManager.h"

FOnlineSubsystemImpl::FOnlineSubsystemImpl(FName InSubsystemName, FName InInstanceName)
    : SubsystemName(InSubsystemName), InstanceName(InInstanceName)
{
}

FOnlineSubsystemImpl::~FOnlineSubsystemImpl() = default;

bool FOnlineSubsystemImpl::Shutdown()
{
	NamedInterfaces.Empty();
	NextTickQueue.Empty();
	OnlineNotificationTransportManager.Reset();
	OnlineNotificationHandler.Reset();
	return true;
}

bool FOnlineSubsystemImpl::Exec(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar)
{
	UNUSED_JIX(World);
	UNUSED_JIX(Cmd);
	UNUSED_JIX(Ar);
	return false;
}

bool FOnlineSubsystemImpl::Tick(float DeltaTime)
{
	UNUSED_JIX(DeltaTime);
	// The queue is left untouched while ticking is suspended, so the waiting delegates run once it
	// resumes.
	if (bTickSuspendedForTests)
	{
		return false;
	}
	if (NextTickQueue.Num() > 0)
	{
		// Delegates queued while these run wait for the next tick.
		TArray<FNextTickDelegate> Current = std::move(NextTickQueue);
		// Makes the moved-from queue surely empty before callbacks add to it. Running from the
		// local array also means such an add can't reallocate the array being walked.
		NextTickQueue.Empty();
		for (const FNextTickDelegate& Callback : Current)
		{
			Callback.ExecuteIfBound();
		}
	}
	return true;
}

IMessageSanitizerPtr FOnlineSubsystemImpl::GetMessageSanitizer(int32 LocalUserNum, FString& OutAuthTypeToExclude) const
{
	UNUSED_JIX(LocalUserNum);
	// Filled in even when the returned sanitizer is null, so callers must test the pointer and not
	// this text.
	OutAuthTypeToExclude = SanitizerExcludePlatform;
	return MessageSanitizer;
}

TSharedPtr<IOnlineSubsystem> FOnlineSubsystemImpl::GetNamedInterface(FName InterfaceName)
{
	const TSharedPtr<IOnlineSubsystem>* Found = NamedInterfaces.Find(InterfaceName);
	return Found ? *Found : TSharedPtr<IOnlineSubsystem>();
}

void FOnlineSubsystemImpl::SetNamedInterface(FName InterfaceName, const TSharedPtr<IOnlineSubsystem>& NewInterface)
{
	// Passing a null pointer unregisters the name; the map thus holds only valid interfaces.
	if (NewInterface.IsValid())
	{
		NamedInterfaces.Add(InterfaceName, NewInterface);
	}
	else
	{
		NamedInterfaces.Remove(InterfaceName);
	}
}

bool FOnlineSubsystemImpl::IsDedicated() const
{
	return bForceDedicated || IsRunningDedicatedServer();
}

bool FOnlineSubsystemImpl::IsServer() const
{
	// A dedicated server counts as a server too, including one forced through bForceDedicated.
	return IsDedicated() || IsRunningServer();
}

bool FOnlineSubsystemImpl::IsLocalPlayer(const FUniqueNetId& UniqueId) const
{
	IOnlineIdentityPtr Identity = GetIdentityInterface();
	if (!Identity.IsValid())
	{
		return false;
	}
	for (int32 LocalUserNum = 0; LocalUserNum < MAX_LOCAL_PLAYERS; ++LocalUserNum)
	{
		FUniqueNetIdPtr LocalId = Identity->GetUniquePlayerId(LocalUserNum);
		// Slots without a user give a null id and are skipped. The ids are compared by value, not
		// by pointer.
		if (LocalId.IsValid() && *LocalId == UniqueId)
		{
			return true;
		}
	}
	return false;
}

void FOnlineSubsystemImpl::SetUsingMultiplayerFeatures(const FUniqueNetId& UniqueId, bool bUsingMP)
{
	UNUSED_JIX(UniqueId);
	UNUSED_JIX(bUsingMP);
}

void FOnlineSubsystemImpl::ExecuteDelegateNextTick(const FNextTickDelegate& Callback)
{
	NextTickQueue.Add(Callback);
}
