// The session records of the online framework: settings with their advertised values, the session, the named session
// a local process keeps, its reachability info, and searches with their parameters and results. Plain values; no
// threading rules beyond those of their owner.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/OnlineUserCloudInterface.h"
#include "OnlineKeyValuePair.h"
#include "OnlineSubsystemTypes.h"

namespace EOnlineDataAdvertisementType
{
enum Type : uint8
{
	// Kept on this machine.
	DontAdvertise = 0,
	// Told only to whoever pings the host.
	ViaPingOnly,
	// Written to the backend.
	ViaOnlineService,
	// Written to the backend and told to whoever pings the host.
	ViaOnlineServiceAndPing,
};
const TCHAR* ToString(Type InType);
} // namespace EOnlineDataAdvertisementType

namespace EOnlineComparisonOp
{
enum Type : uint8
{
	Equals = 0,
	NotEquals,
	GreaterThan,
	GreaterThanEquals,
	LessThan,
	LessThanEquals,
	Near,
	In,
	NotIn,
};
const TCHAR* ToString(Type InType);
} // namespace EOnlineComparisonOp

namespace EOnlineSessionState
{
enum Type : uint8
{
	NoSession = 0,
	Creating,
	Pending,
	Starting,
	InProgress,
	Ending,
	Ended,
	Destroying,
};
const TCHAR* ToString(Type InState);
} // namespace EOnlineSessionState

namespace EOnJoinSessionCompleteResult
{
enum Type : uint8
{
	Success = 0,
	SessionIsFull,
	SessionDoesNotExist,
	CouldNotRetrieveAddress,
	AlreadyInSession,
	UnknownError,
};
const TCHAR* ToString(Type InResult);
} // namespace EOnJoinSessionCompleteResult

// The search keys with a meaning of their own.
#define SETTING_MAPNAME FName(TEXT("MAPNAME"))
#define SEARCH_DEDICATED_ONLY FName(TEXT("DEDICATEDONLY"))
#define SEARCH_EMPTY_SERVERS_ONLY FName(TEXT("EMPTYONLY"))
#define SEARCH_NONEMPTY_SERVERS_ONLY FName(TEXT("NONEMPTYONLY"))
#define SEARCH_SECURE_SERVERS_ONLY FName(TEXT("SECUREONLY"))
#define SEARCH_PRESENCE FName(TEXT("PRESENCESEARCH"))
#define SEARCH_MINSLOTSAVAILABLE FName(TEXT("MINSLOTSAVAILABLE"))
#define SEARCH_EXCLUDE_UNIQUEIDS FName(TEXT("EXCLUDEUNIQUEIDS"))

// One keyed setting of a session: its value and who gets to see it.
class FOnlineSessionSetting
{
public:
	FVariantData Data;
	EOnlineDataAdvertisementType::Type AdvertisementType = EOnlineDataAdvertisementType::DontAdvertise;
	int32 ID = -1;

	FOnlineSessionSetting() = default;
	template <typename ValueType>
	FOnlineSessionSetting(const ValueType& InData, EOnlineDataAdvertisementType::Type InAdvertisementType)
	    : Data(InData), AdvertisementType(InAdvertisementType)
	{
	}
	// "<value> : <advertisement>".
	FString ToString() const;
};

// One parameter of a search: its value and how the backend compares it.
class FOnlineSessionSearchParam
{
public:
	FVariantData Data;
	EOnlineComparisonOp::Type ComparisonOp = EOnlineComparisonOp::Equals;
	int32 ID = -1;

	FOnlineSessionSearchParam() = default;
	template <typename ValueType>
	FOnlineSessionSearchParam(const ValueType& InData, EOnlineComparisonOp::Type InComparisonOp)
	    : Data(InData), ComparisonOp(InComparisonOp)
	{
	}
	FString ToString() const;
};

using FSessionSettings = TMap<FName, FOnlineSessionSetting>;
using FSearchParams = TMap<FName, FOnlineSessionSearchParam>;

class FOnlineSessionSettings
{
public:
	int32 NumPublicConnections = 0;
	int32 NumPrivateConnections = 0;
	bool bShouldAdvertise = false;
	bool bAllowJoinInProgress = false;
	bool bIsLANMatch = false;
	bool bIsDedicated = false;
	bool bUsesStats = false;
	bool bAllowInvites = false;
	bool bUsesPresence = false;
	bool bAllowJoinViaPresence = false;
	bool bAllowJoinViaPresenceFriendsOnly = false;
	bool bAntiCheatProtected = false;
	int32 BuildUniqueId = 0;
	// Keyed settings, in the order they were first set.
	FSessionSettings Settings;

	FOnlineSessionSettings() = default;
	virtual ~FOnlineSessionSettings() = default;
	FOnlineSessionSettings(const FOnlineSessionSettings&) = default;
	FOnlineSessionSettings& operator=(const FOnlineSessionSettings&) = default;

	// Adds the setting or replaces its value and advertisement.
	template <typename ValueType> void Set(FName Key, const ValueType& Value, EOnlineDataAdvertisementType::Type InType)
	{
		Set(Key, FOnlineSessionSetting(Value, InType));
	}
	void Set(FName Key, const FOnlineSessionSetting& SrcSetting);
	void Set(FName Key, FOnlineSessionSetting&& SrcSetting);
	// Writes the value when the setting exists and holds that type.
	template <typename ValueType> bool Get(FName Key, ValueType& Value) const
	{
		const FOnlineSessionSetting* Setting = Settings.Find(Key);
		if (Setting == nullptr)
		{
			return false;
		}
		Setting->Data.GetValue(Value);
		return true;
	}
	bool Remove(FName Key) { return Settings.Remove(Key) > 0; }
	EOnlineDataAdvertisementType::Type GetAdvertisementType(FName Key) const;
};

// The search parameters of one search.
class FOnlineSearchSettings
{
public:
	FSearchParams SearchParams;

	virtual ~FOnlineSearchSettings() = default;

	template <typename ValueType> void Set(FName Key, const ValueType& Value, EOnlineComparisonOp::Type InType)
	{
		SearchParams.Add(Key, FOnlineSessionSearchParam(Value, InType));
	}
	template <typename ValueType> bool Get(FName Key, ValueType& Value) const
	{
		const FOnlineSessionSearchParam* Param = SearchParams.Find(Key);
		if (Param == nullptr)
		{
			return false;
		}
		Param->Data.GetValue(Value);
		return true;
	}
	// Equals when there is no such parameter.
	EOnlineComparisonOp::Type GetComparisonOp(FName Key) const;
};

// Where a session can be reached; each platform gives its own form.
class FOnlineSessionInfo
{
public:
	virtual ~FOnlineSessionInfo() = default;

	virtual bool operator==(const FOnlineSessionInfo& Other) const { return this == &Other; }
	virtual const uint8* GetBytes() const = 0;
	virtual int32 GetSize() const = 0;
	virtual bool IsValid() const = 0;
	virtual FString ToString() const = 0;
	virtual FString ToDebugString() const = 0;
	virtual const FUniqueNetId& GetSessionId() const = 0;
};

// One game session: its owner, its settings, where it can be reached and its open slots.
class FOnlineSession
{
public:
	FUniqueNetIdPtr OwningUserId;
	FString OwningUserName;
	FOnlineSessionSettings SessionSettings;
	TSharedPtr<FOnlineSessionInfo> SessionInfo;
	int32 NumOpenPrivateConnections = 0;
	int32 NumOpenPublicConnections = 0;

	FOnlineSession() = default;
	explicit FOnlineSession(const FOnlineSessionSettings& InSessionSettings) : SessionSettings(InSessionSettings) {}
	virtual ~FOnlineSession() = default;
	FOnlineSession(const FOnlineSession&) = default;
	FOnlineSession& operator=(const FOnlineSession&) = default;

	// The session id's text, or "InvalidSession" without session info.
	FString GetSessionIdStr() const;
};

// A session this process created or joined, under the name the game gave it.
class FNamedOnlineSession : public FOnlineSession
{
public:
	FName SessionName;
	int32 HostingPlayerNum = INDEX_NONE;
	bool bHosting = false;
	FUniqueNetIdPtr LocalOwnerId;
	// Players registered with the session, in registration order.
	TArray<FUniqueNetIdRef> RegisteredPlayers;
	EOnlineSessionState::Type SessionState = EOnlineSessionState::NoSession;

	FNamedOnlineSession(FName InSessionName, const FOnlineSessionSettings& InSessionSettings)
	    : FOnlineSession(InSessionSettings), SessionName(InSessionName)
	{
	}
	FNamedOnlineSession(FName InSessionName, const FOnlineSession& Session)
	    : FOnlineSession(Session), SessionName(InSessionName)
	{
	}
	FNamedOnlineSession(const FNamedOnlineSession&) = default;
	FNamedOnlineSession& operator=(const FNamedOnlineSession&) = default;
	~FNamedOnlineSession() override = default;

	// The index of the player among the registered players (id equality), or INDEX_NONE.
	int32 FindRegisteredPlayer(const FUniqueNetId& PlayerId) const;
};

// One session a search found.
class FOnlineSessionSearchResult
{
public:
	FOnlineSession Session;
	int32 PingInMs = MAX_QUERY_PING;

	static constexpr int32 MAX_QUERY_PING = 9999;

	bool IsValid() const { return Session.OwningUserId.IsValid() && IsSessionInfoValid(); }
	bool IsSessionInfoValid() const { return Session.SessionInfo.IsValid() && Session.SessionInfo->IsValid(); }
	FString GetSessionIdStr() const { return Session.GetSessionIdStr(); }
};

// A search in progress or done: what to look for and what was found.
class FOnlineSessionSearch
{
public:
	TArray<FOnlineSessionSearchResult> SearchResults;
	EOnlineAsyncTaskState::Type SearchState = EOnlineAsyncTaskState::NotStarted;
	int32 MaxSearchResults = 1;
	FOnlineSearchSettings QuerySettings;
	bool bIsLanQuery = false;
	int32 PingBucketSize = 0;
	int32 PlatformHash = 0;
	float TimeoutInSeconds = 15.0f;

	virtual ~FOnlineSessionSearch() = default;

	// Called once a search that found sessions is done; a game's search class orders its results here.
	virtual void SortSearchResults() {}
	// The settings every result of this search starts from before its document is read.
	virtual FOnlineSessionSettings GetDefaultSessionSettings() const { return FOnlineSessionSettings(); }
};

// Whether the player is among the session's registered players.
bool IsPlayerInSessionImpl(const class IOnlineSession* SessionInt, FName SessionName, const FUniqueNetId& UniqueId);
// Logs the named session's state, settings and registered players at Verbose.
void DumpNamedSession(const FNamedOnlineSession* NamedSession);
// The build id that sessions advertise and searches ask for.
int32 GetBuildUniqueId();

// The game port of the net driver of an instance's world; 0 when that instance has no listening net driver.
int32 GetPortFromNetDriver(FName InstanceName);
// Tests and the host: the port the instance's net driver listens on (0 for none).
void SetPortForNetDriver(FName InstanceName, int32 Port);

// The engine's URL defaults: the game port a server listens on when nothing else says (engine ini, section "URL",
// key "Port"; 7777 when absent).
struct FUrlConfig
{
	int32 DefaultPort = 7777;
	void Init();
};
