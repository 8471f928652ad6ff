// Reading session documents from the matchmaking service and game invites.
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Session/NamedOnlineSessionJix.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJsonJix.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace
{
// Keys are read into a buffer of this many characters, terminator included.
constexpr int32 MaxSettingKeyChars = 1024;

const TCHAR* const RequiredKeys[] = {
    TEXT("maxPublicPlayers"),     TEXT("maxPrivatePlayers"),
    TEXT("shouldAdvertise"),      TEXT("allowJoinInProgress"),
    TEXT("isDedicated"),          TEXT("usesStats"),
    TEXT("allowInvites"),         TEXT("usesPresence"),
    TEXT("allowJoinViaPresence"), TEXT("allowJoinViaPresenceFriendsOnly"),
    TEXT("buildUniqueId"),        TEXT("attributes"),
};

int32 ReadInt(const FJsonObject& Object, const TCHAR* Key)
{
	return SessionJsonNumberToInt32(Object.GetNumberField(Key));
}

// The leading signed decimal integer of a text, clamped to the int64 range by strtoll; no digits: 0.
int64 ReadDecimalText(const FString& Text)
{
	errno = 0;
	return std::strtoll(*Text, nullptr, 10);
}

// "serverAddress" in either form; logs when neither gives an address.
void ReadServerAddress(const FString& AddressText, FInternetAddr& Address)
{
	FString Text = AddressText;
	if (Text.Equals(TEXT("0:0:0:0:0:0:0:1"), ESearchCase::IgnoreCase))
	{
		Text = TEXT("127.0.0.1");
	}
	bool bIsValid = false;
	Address.SetIp(*Text, bIsValid);
	if (bIsValid && Address.IsValid())
	{
		return;
	}
	if (!bIsValid)
	{
		// The decimal form the writer uses: an unsigned 32-bit value, most significant byte first. Values outside
		// what 32 bits (or a negative int32) can hold are clamped rather than wrapped.
		const int64 Value = ReadDecimalText(Text);
		const int64 Clamped =
		    FMath::Clamp<int64>(Value, std::numeric_limits<int32>::min(), int64(std::numeric_limits<uint32>::max()));
		const uint32 Ip = uint32(Clamped);
		if (Ip != 0)
		{
			Address.SetIp(Ip);
			return;
		}
	}
	UE_LOG(LogOnline, Error, TEXT("Failed to parse ip address %s"), *AddressText);
}
} // namespace

int32 SessionJsonNumberToInt32(double Number)
{
	if (!(Number == Number))
	{
		return 0;
	}
	// Clamp before narrowing: converting an out-of-range value to float or int32 is undefined.
	const double Clamped =
	    FMath::Clamp(Number, double(std::numeric_limits<int32>::min()), double(std::numeric_limits<int32>::max()));
	const float Single = float(Clamped);
	if (Single >= 2147483648.0f)
	{
		return std::numeric_limits<int32>::max();
	}
	return int32(Single);
}

int32 SessionDecimalTextToInt32(const FString& Text)
{
	return int32(FMath::Clamp<int64>(ReadDecimalText(Text), std::numeric_limits<int32>::min(),
	                                 std::numeric_limits<int32>::max()));
}

int32 GetEnginePortFromNetDriver(FName InstanceName)
{
	return GetPortFromNetDriver(InstanceName);
}

int32 GetAndCompareServerPort(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                              bool bSessionOwner)
{
	if (!JsonObject.IsValid() || !JsonObject->HasField(TEXT("serverPort")))
	{
		return 0;
	}
	const int32 AdvertisedPort = ReadInt(*JsonObject, TEXT("serverPort"));
	if (AdvertisedPort < 1 || !bSessionOwner)
	{
		return AdvertisedPort;
	}
	const int32 DriverPort = GetPortFromNetDriver(Context.InstanceName);
	if (DriverPort == 0 || DriverPort == AdvertisedPort)
	{
		return AdvertisedPort;
	}
	UE_LOG(LogOnline, Error,
	       TEXT("Port advertised [%d] does not match net driver port [%d], ignoring backend, but matchmaking "
	            "will be broken."),
	       AdvertisedPort, DriverPort);
	return DriverPort;
}

bool ReadSessionSetting(const FString& JixKey, const TSharedPtr<FJsonObject>& JsonMap, FOnlineSessionSettings& Settings)
{
	TSharedPtr<FJsonValue> Member = JsonMap.IsValid() ? JsonMap->TryGetField(JixKey) : nullptr;
	const FString Key = JixKey.Left(MaxSettingKeyChars - 1);
	int32 Underscore = INDEX_NONE;
	const bool bHasUnderscore = Key.FindLastChar(TEXT('_'), Underscore);
	const TCHAR TypeLetter = bHasUnderscore && Underscore + 1 < Key.Len() ? Key[Underscore + 1] : TEXT('\0');
	if (!Member.IsValid() || !bHasUnderscore ||
	    (TypeLetter != TEXT('b') && TypeLetter != TEXT('f') && TypeLetter != TEXT('i') && TypeLetter != TEXT('s')))
	{
		UE_LOG(LogOnline, Warning, TEXT("Failed to parse setting from key %s"), *JixKey);
		return false;
	}
	const FName SettingName(Key.Left(Underscore));
	constexpr EOnlineDataAdvertisementType::Type Advertised = EOnlineDataAdvertisementType::ViaOnlineService;
	switch (TypeLetter)
	{
	case TEXT('b'):
		Settings.Set(SettingName, Member->AsBool(), Advertised);
		break;
	case TEXT('f'):
	{
		const double Number = FMath::Clamp(Member->AsNumber(), -double(std::numeric_limits<float>::max()),
		                                   double(std::numeric_limits<float>::max()));
		Settings.Set(SettingName, float(Number), Advertised);
		break;
	}
	case TEXT('i'):
		Settings.Set(SettingName, SessionJsonNumberToInt32(Member->AsNumber()), Advertised);
		break;
	default:
		Settings.Set(SettingName, Member->AsString(), Advertised);
		break;
	}
	return true;
}

void ReadSession(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                 FOnlineSession* Session, bool bSessionOwner)
{
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to read null session!"));
		return;
	}
	if (!JsonObject.IsValid())
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to read session settings!"));
		return;
	}
	const FJsonObject& Document = *JsonObject;
	const FString OwnerId = Document.GetStringField(TEXT("ownerId"));
	if (Context.Identity != nullptr)
	{
		Session->OwningUserId = OwnerId.IsEmpty() ? nullptr : Context.Identity->CreateUniquePlayerId(OwnerId);
	}
	Session->OwningUserName = Document.GetStringField(TEXT("ownerName"));
	Session->OwningUserName = Document.GetStringField(TEXT("serverName"));

	bool bHasRequiredKeys = true;
	for (const TCHAR* Key : RequiredKeys)
	{
		bHasRequiredKeys = bHasRequiredKeys && Document.HasField(Key);
	}
	if (!bHasRequiredKeys)
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to read session settings!"));
	}
	else
	{
		FOnlineSessionSettings& Settings = Session->SessionSettings;
		Settings.NumPublicConnections = ReadInt(Document, TEXT("maxPublicPlayers"));
		Settings.NumPrivateConnections = ReadInt(Document, TEXT("maxPrivatePlayers"));
		Settings.bShouldAdvertise = Document.GetBoolField(TEXT("shouldAdvertise"));
		Settings.bAllowJoinInProgress = Document.GetBoolField(TEXT("allowJoinInProgress"));
		Settings.bIsDedicated = Document.GetBoolField(TEXT("isDedicated"));
		Settings.bUsesStats = Document.GetBoolField(TEXT("usesStats"));
		Settings.bAllowInvites = Document.GetBoolField(TEXT("allowInvites"));
		Settings.bUsesPresence = Document.GetBoolField(TEXT("usesPresence"));
		Settings.bAllowJoinViaPresence = Document.GetBoolField(TEXT("allowJoinViaPresence"));
		Settings.bAllowJoinViaPresenceFriendsOnly = Document.GetBoolField(TEXT("allowJoinViaPresenceFriendsOnly"));
		Settings.BuildUniqueId = SessionDecimalTextToInt32(Document.GetStringField(TEXT("buildUniqueId")));
		TSharedPtr<FJsonObject> Attributes;
		if (Document.TryGetObjectField(TEXT("attributes"), Attributes) && Attributes.IsValid())
		{
			for (const auto& Member : Attributes->Values)
			{
				ReadSessionSetting(Member.Key, Attributes, Settings);
			}
		}
	}

	// Only a session whose caller gave it info beforehand learns where it is.
	if (FOnlineSessionInfoJix* Info = static_cast<FOnlineSessionInfoJix*>(Session->SessionInfo.Get()))
	{
		FString Text;
		if (Document.TryGetStringField(TEXT("id"), Text))
		{
			Info->SessionId = FUniqueNetIdString::Create(Text);
		}
		if (Document.TryGetStringField(TEXT("lastUpdated"), Text))
		{
			Info->LastUpdated = Text;
		}
		if (Info->HostAddr.IsValid())
		{
			if (Document.HasField(TEXT("serverAddress")))
			{
				ReadServerAddress(Document.GetStringField(TEXT("serverAddress")), *Info->HostAddr);
			}
			const int32 Port = GetAndCompareServerPort(Context, JsonObject, bSessionOwner);
			if (Port > 0)
			{
				Info->HostAddr->SetPort(Port);
			}
		}
	}
	Session->NumOpenPrivateConnections = ReadInt(Document, TEXT("openPrivatePlayers"));
	Session->NumOpenPublicConnections = ReadInt(Document, TEXT("openPublicPlayers"));
}

void ReadNamedSession(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                      FNamedOnlineSession* Session)
{
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to read null named session!"));
		return;
	}
	ReadSession(Context, JsonObject, Session, true);
}

void ReadSessionForConnectionCounts(const FSessionDocumentContextJix& Context,
                                    const TSharedPtr<FJsonObject>& JsonObject, FNamedOnlineSessionJix* Session,
                                    bool bOwnsSession)
{
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to read null session for update!"));
		return;
	}
	if (!JsonObject.IsValid())
	{
		return;
	}
	const FJsonObject& Document = *JsonObject;
	Session->NumOpenPrivateConnections = ReadInt(Document, TEXT("openPrivatePlayers"));
	Session->NumOpenPublicConnections = ReadInt(Document, TEXT("openPublicPlayers"));
	// For its check and log line only.
	GetAndCompareServerPort(Context, JsonObject, bOwnsSession);

	TArray<FString> BackendPlayers;
	for (const TCHAR* ListKey : {TEXT("publicPlayers"), TEXT("privatePlayers")})
	{
		const TArray<TSharedPtr<FJsonValue>>* List = nullptr;
		if (Document.TryGetArrayField(ListKey, List) && List != nullptr)
		{
			for (const TSharedPtr<FJsonValue>& Entry : *List)
			{
				BackendPlayers.Add(Entry.IsValid() ? Entry->AsString() : FString());
			}
		}
	}
	const int32 Backend = BackendPlayers.Num();
	const int32 Local = Session->RegisteredPlayers.Num();
	int32 NumMatches = 0;
	for (const FUniqueNetIdRef& Player : Session->RegisteredPlayers)
	{
		const FString PlayerText = Player->ToString();
		// FString equality ignores case.
		NumMatches += BackendPlayers.Contains(PlayerText) ? 1 : 0;
	}
	const FOnlineSessionSettings& Settings = Session->SessionSettings;
	const int32 PendingAdds = Session->NumPendingAddRegistrants;
	const int32 PendingRemoves = Session->NumPendingRemoveRegistrants;
	bool bMismatch = false;
	if (NumMatches != Local - PendingAdds)
	{
		UE_LOG(LogOnline, Warning, TEXT("Local registration view mismatch"));
		bMismatch = true;
	}
	if (NumMatches != Backend - PendingRemoves)
	{
		UE_LOG(LogOnline, Warning, TEXT("Remote registration view mismatch"));
		bMismatch = true;
	}
	const int64 SlotsInUse = int64(Settings.NumPublicConnections) - Session->NumOpenPublicConnections +
	                         int64(Settings.NumPrivateConnections) - Session->NumOpenPrivateConnections;
	if (SlotsInUse != int64(Local) - PendingAdds + PendingRemoves)
	{
		UE_LOG(LogOnline, Warning, TEXT("Open slots count mismatch"));
		bMismatch = true;
	}
	if (bMismatch)
	{
		UE_LOG(LogOnline, Warning,
		       TEXT("Session: %s, mismatch in player registration \n maxpub: %d maxpriv: %d\n openpub: %d "
		            "openpriv: %d\n backend: %d local: %d nummatches: %d\n pendingadds: %d pendingremoves: %d"),
		       *Session->SessionName.ToString(), Settings.NumPublicConnections, Settings.NumPrivateConnections,
		       Session->NumOpenPublicConnections, Session->NumOpenPrivateConnections, Backend, Local, NumMatches,
		       PendingAdds, PendingRemoves);
	}
}
