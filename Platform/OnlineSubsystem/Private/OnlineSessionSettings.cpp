/*
 * Holds the shared logic behind online sessions: text for their enums, lookup and update of keyed
 * settings, player lookup, and a log dump of a named session. Settings and search parameters live
 * in maps by name, and reading a missing key gives a default instead of an error. Membership
 * checks go from the session interface to the named session and then to its registered players.
 * Apart from the sessions, a process-wide table guarded by a lock links net driver names to ports,
 * with 0 standing for no port.
 */
#include "OnlineSessionSettings.h"

#include "App.h"
#include "ConfigCacheIni.h"
#include "CriticalSection.h"
#include "Interfaces/OnlineSessionInterface.h"
#include "OnlineSubsystemLog.h"

const TCHAR* EOnlineDataAdvertisementType::ToString(Type InType)
{
	switch (InType)
	{
	case DontAdvertise:
		return TEXT("DontAdvertise");
	case ViaPingOnly:
		return TEXT("ViaPingOnly");
	case ViaOnlineService:
		// This text and the next one drop the "Via" of the enumerator, so they can't be matched
		// against the enumerator names.
		return TEXT("OnlineService");
	case ViaOnlineServiceAndPing:
		return TEXT("OnlineServiceAndPing");
	}
	// Values outside the enum give an empty string here and in the other converters of session
	// enums, not "Unknown", so a log line may end in nothing.
	return TEXT("");
}

const TCHAR* EOnlineComparisonOp::ToString(Type InType)
{
	switch (InType)
	{
	case Equals:
		return TEXT("Equals");
	case NotEquals:
		return TEXT("NotEquals");
	case GreaterThan:
		return TEXT("GreaterThan");
	case GreaterThanEquals:
		return TEXT("GreaterThanEquals");
	case LessThan:
		return TEXT("LessThan");
	case LessThanEquals:
		return TEXT("LessThanEquals");
	case Near:
		return TEXT("Near");
	case In:
		return TEXT("In");
	case NotIn:
		return TEXT("NotIn");
	}
	return TEXT("");
}

const TCHAR* EOnlineSessionState::ToString(Type InState)
{
	switch (InState)
	{
	case NoSession:
		return TEXT("NoSession");
	case Creating:
		return TEXT("Creating");
	case Pending:
		return TEXT("Pending");
	case Starting:
		return TEXT("Starting");
	case InProgress:
		return TEXT("InProgress");
	case Ending:
		return TEXT("Ending");
	case Ended:
		return TEXT("Ended");
	case Destroying:
		return TEXT("Destroying");
	}
	return TEXT("");
}

const TCHAR* EOnJoinSessionCompleteResult::ToString(Type InResult)
{
	switch (InResult)
	{
	case Success:
		return TEXT("Success");
	case SessionIsFull:
		return TEXT("SessionIsFull");
	case SessionDoesNotExist:
		return TEXT("SessionDoesNotExist");
	case CouldNotRetrieveAddress:
		return TEXT("CouldNotRetrieveAddress");
	case AlreadyInSession:
		return TEXT("AlreadyInSession");
	case UnknownError:
		return TEXT("UnknownError");
	}
	return TEXT("");
}

FString FOnlineSessionSetting::ToString() const
{
	// The advertisement type follows the value, so an integer 5 that is not advertised reads "5 :
	// DontAdvertise". The key is not part of the text; DumpNamedSession adds it.
	return FString::Printf(TEXT("%s : %s"), *Data.ToString(),
	                       EOnlineDataAdvertisementType::ToString(AdvertisementType));
}

FString FOnlineSessionSearchParam::ToString() const
{
	return FString::Printf(TEXT("Value=%s : %s"), *Data.ToString(), EOnlineComparisonOp::ToString(ComparisonOp));
}

// Inserts the setting or updates the one already under the key, so a key has a single entry. An
// update overwrites just the value and the advertisement type, in place.
void FOnlineSessionSettings::Set(FName Key, const FOnlineSessionSetting& SrcSetting)
{
	if (FOnlineSessionSetting* Existing = Settings.Find(Key))
	{
		Existing->Data = SrcSetting.Data;
		Existing->AdvertisementType = SrcSetting.AdvertisementType;
		return;
	}
	Settings.Add(Key, SrcSetting);
}

void FOnlineSessionSettings::Set(FName Key, FOnlineSessionSetting&& SrcSetting)
{
	if (FOnlineSessionSetting* Existing = Settings.Find(Key))
	{
		Existing->Data = MoveTemp(SrcSetting.Data);
		// Only Data was moved from above, so the advertisement type of the source is still intact
		// and can be copied. The caller should treat the source's value as spent after either
		// path.
		Existing->AdvertisementType = SrcSetting.AdvertisementType;
		return;
	}
	Settings.Add(Key, MoveTemp(SrcSetting));
}

EOnlineDataAdvertisementType::Type FOnlineSessionSettings::GetAdvertisementType(FName Key) const
{
	const FOnlineSessionSetting* Setting = Settings.Find(Key);
	// A missing key reads the same as one stored with DontAdvertise; a caller that must tell them
	// apart has to look in Settings itself.
	return Setting ? Setting->AdvertisementType : EOnlineDataAdvertisementType::DontAdvertise;
}

EOnlineComparisonOp::Type FOnlineSearchSettings::GetComparisonOp(FName Key) const
{
	const FOnlineSessionSearchParam* Param = SearchParams.Find(Key);
	// Equals stands in for a missing key, so this result alone does not show that a search
	// parameter exists.
	return Param ? Param->ComparisonOp : EOnlineComparisonOp::Equals;
}

FString FOnlineSession::GetSessionIdStr() const
{
	// A session has no info until some service supplies it, so the pointer is tested first; the
	// fixed text then takes the place of an id.
	return SessionInfo.IsValid() ? SessionInfo->GetSessionId().ToString() : FString(TEXT("InvalidSession"));
}

int32 FNamedOnlineSession::FindRegisteredPlayer(const FUniqueNetId& PlayerId) const
{
	// Dereferences the stored reference to compare the ids themselves, so a separate object
	// holding the same id still matches. Gives the index of the first match, or INDEX_NONE when
	// the player is not registered.
	return RegisteredPlayers.IndexOfByPredicate([&PlayerId](const FUniqueNetIdRef& Player)
	                                            { return *Player == PlayerId; });
}

bool IsPlayerInSessionImpl(const IOnlineSession* SessionInt, FName SessionName, const FUniqueNetId& UniqueId)
{
	if (SessionInt == nullptr)
	{
		return false;
	}
	// The table lookup is not const in the interface; it changes nothing.
	const FNamedOnlineSession* Session = const_cast<IOnlineSession*>(SessionInt)->GetNamedSession(SessionName);
	// An unknown session and an unregistered player both give false, as does a null interface
	// above.
	return Session != nullptr && Session->FindRegisteredPlayer(UniqueId) != INDEX_NONE;
}

// Logs at Verbose level only, so nothing shows unless the category lets Verbose through. A null
// session is ignored, and a missing owner or session info is logged as a placeholder word.
void DumpNamedSession(const FNamedOnlineSession* NamedSession)
{
	if (NamedSession == nullptr)
	{
		return;
	}
	const FOnlineSessionSettings& Settings = NamedSession->SessionSettings;
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("dumping NamedSession: "));
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	SessionName: %s"), *NamedSession->SessionName.ToString());
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	HostingPlayerNum: %d"), NamedSession->HostingPlayerNum);
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	SessionState: %s"),
	       EOnlineSessionState::ToString(NamedSession->SessionState));
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	OwningUserId: %s"),
	       NamedSession->OwningUserId.IsValid() ? *NamedSession->OwningUserId->ToDebugString() : TEXT("INVALID"));
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	SessionInfo: %s"),
	       NamedSession->SessionInfo.IsValid() ? *NamedSession->SessionInfo->ToDebugString() : TEXT("NULL"));
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	NumPublicConnections: %d (open %d)"), Settings.NumPublicConnections,
	       NamedSession->NumOpenPublicConnections);
	UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	NumPrivateConnections: %d (open %d)"), Settings.NumPrivateConnections,
	       NamedSession->NumOpenPrivateConnections);
	for (const auto& Setting : Settings.Settings)
	{
		UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	%s=%s"), *Setting.Key.ToString(), *Setting.Value.ToString());
	}
	for (const FUniqueNetIdRef& Player : NamedSession->RegisteredPlayers)
	{
		UE_LOG(LogOnlineSubsystem, Verbose, TEXT("	RegisteredPlayer: %s"), *Player->ToDebugString());
	}
}

int32 GetBuildUniqueId()
{
	return FApp::GetBuildUniqueId();
}

namespace
{
// Lock guards Ports; both accessors below hold it for their whole body.
struct FNetDriverPorts
{
	FCriticalSection Lock;
	TMap<FName, int32> Ports;
};
FNetDriverPorts& GetNetDriverPorts()
{
	// Built on first use, so code that runs during static initialization can already reach it; the
	// language makes that first construction thread-safe.
	static FNetDriverPorts Ports;
	return Ports;
}
} // namespace

int32 GetPortFromNetDriver(FName InstanceName)
{
	FNetDriverPorts& Registry = GetNetDriverPorts();
	FScopeLock Lock(&Registry.Lock);
	const int32* Port = Registry.Ports.Find(InstanceName);
	// The port is copied into the return value while the lock is still held, so no pointer into
	// the map leaves the function.
	return Port ? *Port : 0;
}

void SetPortForNetDriver(FName InstanceName, int32 Port)
{
	FNetDriverPorts& Registry = GetNetDriverPorts();
	FScopeLock Lock(&Registry.Lock);
	// Zero means "no port", the same value a lookup gives for an unknown name, so the entry is
	// removed instead of stored. Setting 7778 and then 0 leaves the map without that name.
	if (Port == 0)
	{
		Registry.Ports.Remove(InstanceName);
		return;
	}
	Registry.Ports.Add(InstanceName, Port);
}

void FUrlConfig::Init()
{
	// Assigned before the config is consulted, so the port has a value even when GConfig is null.
	DefaultPort = 7777;
	if (GConfig)
	{
		GConfig->GetInt(TEXT("URL"), TEXT("Port"), DefaultPort, GEngineIni);
	}
}
