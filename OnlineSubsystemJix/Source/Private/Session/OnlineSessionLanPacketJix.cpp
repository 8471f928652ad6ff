/*
 * Turns a session into the body of a LAN answer and reads such a body back. Both directions use
 * one fixed order: owner and open slots, session info, fixed settings, a count, then the keyed
 * settings, so a change on one side needs the same change on the other. Reading has two stages:
 * ReadSettingsAsTexts collects the keyed settings as plain strings, and KeepSettings stores them
 * under names once the checks have passed. Overflow is remembered by the packet, so it is tested
 * after groups of fields and not after each one.
 */
#include "Session/OnlineSessionLanPacketJix.h"

#include "Core/OnlineSubsystemJixLog.h"
#include "Session/OnlineSessionInfoJix.h"
#include "SocketSubsystem.h"

namespace
{
bool IsAdvertisedOnline(EOnlineDataAdvertisementType::Type Type)
{
	return Type == EOnlineDataAdvertisementType::ViaOnlineService ||
	       Type == EOnlineDataAdvertisementType::ViaOnlineServiceAndPing;
}

// The port travels as a uint32, so values above the 16-bit range can arrive and have to be caught
// when reading.
constexpr uint32 MaxHostPort = 65535;

// The session id, address and port; false for a port no host can have (the port is then left unset).
bool ReadSessionInfo(FNboSerializeFromBufferJix& Ar, FOnlineSessionInfoJix& Info)
{
	FString SessionId;
	uint32 Ip = 0;
	uint32 Port = 0;
	Ar >> SessionId >> Ip >> Port;
	Info.SessionId = FUniqueNetIdString::Create(SessionId);
	// An info that already has an address object keeps it and gets new values; otherwise one is
	// created.
	if (!Info.HostAddr.IsValid())
	{
		Info.HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
	}
	Info.HostAddr->SetIp(Ip);
	// Compared while still unsigned: 70000 is refused here, and 4294967295 would turn into -1 if
	// it were cast first.
	if (Port > MaxHostPort)
	{
		UE_LOG(LogOnline, Warning, TEXT("Skipping LAN session [%s]: host port %u out of range"), *SessionId, Port);
		return false;
	}
	Info.HostAddr->SetPort(int32(Port));
	return true;
}

// A keyed setting as read, its name not yet made a name.
struct FReadSettingJix
{
	FString Name;
	FOnlineSessionSetting Setting;
};

// The fixed fields and the keyed settings as plain texts; false when the body ended before its last fixed field.
// Keyed settings are dropped when the body ended within them.
bool ReadSettingsAsTexts(FNboSerializeFromBufferJix& Packet, FOnlineSessionSettings& Settings,
                         TArray<FReadSettingJix>& OutKeyed)
{
	uint32 Count = 0;
	Packet >> Settings.NumPublicConnections >> Settings.NumPrivateConnections >> Settings.bShouldAdvertise >>
	    Settings.bIsLANMatch >> Settings.bIsDedicated >> Settings.bUsesStats >> Settings.bAllowJoinInProgress >>
	    Settings.bAllowInvites >> Settings.bUsesPresence >> Settings.bAllowJoinViaPresence >>
	    Settings.bAllowJoinViaPresenceFriendsOnly >> Settings.bAntiCheatProtected >> Settings.BuildUniqueId >> Count;
	// Has to be taken before the loop, because the keyed reads set the same overflow state, and a
	// cut among them loses only the keyed settings.
	const bool bFixedFieldsRead = !Packet.HasOverflow();
	// Each round reads at least a text's count or overflows, so a hostile count ends with the bytes.
	for (uint32 Index = 0; Index < Count && !Packet.HasOverflow(); ++Index)
	{
		FReadSettingJix& Read = OutKeyed.AddDefaulted_GetRef();
		uint8 Advertisement = 0;
		Packet >> Read.Name >> Read.Setting.Data;
		if (!Packet.HasOverflow())
		{
			Packet >> Advertisement;
		}
		// The byte is capped at the last enum value before the cast, so 200 becomes
		// ViaOnlineServiceAndPing and not a value outside the enum.
		Read.Setting.AdvertisementType = EOnlineDataAdvertisementType::Type(
		    FMath::Min<uint8>(Advertisement, uint8(EOnlineDataAdvertisementType::ViaOnlineServiceAndPing)));
	}
	if (bFixedFieldsRead)
	{
		// Names match ignoring case, as the settings' names do.
		TSet<FString> Distinct;
		for (const FReadSettingJix& Read : OutKeyed)
		{
			Distinct.Add(Read.Name);
		}
		// A mismatch is only logged. With a count of 3 and the names "Map", "map" and "Mode", two
		// are distinct, so the warning appears and the read still succeeds.
		if (Count != uint32(Distinct.Num()))
		{
			UE_LOG(LogOnline, Warning,
			       TEXT("Number of advertised settings read mismatch ReadGameSettingsFromPacket()"));
		}
	}
	if (Packet.HasOverflow())
	{
		// The entry being read at the overflow may be half filled, so the whole list is dropped
		// and not just its end.
		OutKeyed.Empty();
		UE_LOG(LogOnline, Verbose, TEXT("Packet overflow detected in ReadGameSettingsFromPacket()"));
	}
	return bFixedFieldsRead;
}

// Names are interned for good: only a body that passed its checks gets here.
void KeepSettings(const TArray<FReadSettingJix>& Keyed, FOnlineSessionSettings& Settings)
{
	for (const FReadSettingJix& Read : Keyed)
	{
		// If a name occurs twice, the later entry replaces the earlier one.
		Settings.Set(FName(*Read.Name), Read.Setting);
	}
}
} // namespace

// A missing id or address is written as an empty text or zeros, never skipped, because the reader
// expects all three fields.
FNboSerializeToBufferJix& operator<<(FNboSerializeToBufferJix& Ar, const FOnlineSessionInfoJix& Info)
{
	const FString SessionId = Info.SessionId.IsValid() ? Info.SessionId->ToString() : FString();
	const uint32 Ip = Info.HostAddr.IsValid() ? Info.HostAddr->GetIp() : 0u;
	const uint32 Port = Info.HostAddr.IsValid() ? uint32(Info.HostAddr->GetPort()) : 0u;
	Ar << SessionId << Ip << Port;
	return Ar;
}

// The result of the port check is not passed on here; ReadSessionFromPacket calls ReadSessionInfo
// directly because it needs it.
FNboSerializeFromBufferJix& operator>>(FNboSerializeFromBufferJix& Ar, FOnlineSessionInfoJix& Info)
{
	ReadSessionInfo(Ar, Info);
	return Ar;
}

// Appends to what the packet already holds, so any header must be written first. Session must not
// be null.
void AppendSessionToPacket(FNboSerializeToBufferJix& Packet, const FOnlineSession* Session)
{
	const FString OwnerId = Session->OwningUserId.IsValid() ? Session->OwningUserId->ToString() : FString();
	Packet << OwnerId << Session->OwningUserName << Session->NumOpenPrivateConnections
	       << Session->NumOpenPublicConnections;
	// Every session of this service carries this service's information.
	const FOnlineSessionInfoJix NoInfo;
	const FOnlineSessionInfoJix* Info = static_cast<const FOnlineSessionInfoJix*>(Session->SessionInfo.Get());
	// A session without info still writes its three fields, which keeps the reader in step.
	Packet << (Info ? *Info : NoInfo);
	AppendSessionSettingsToPacket(Packet, &Session->SessionSettings);
}

void AppendSessionSettingsToPacket(FNboSerializeToBufferJix& Packet, const FOnlineSessionSettings* Settings)
{
	// Counted in a pass of its own because the count precedes the entries in the packet. Both
	// loops must use the same test, or the count will not match what follows.
	int32 Advertised = 0;
	for (const auto& Entry : Settings->Settings)
	{
		Advertised += IsAdvertisedOnline(Entry.Value.AdvertisementType) ? 1 : 0;
	}
	Packet << Settings->NumPublicConnections << Settings->NumPrivateConnections << Settings->bShouldAdvertise
	       << Settings->bIsLANMatch << Settings->bIsDedicated << Settings->bUsesStats << Settings->bAllowJoinInProgress
	       << Settings->bAllowInvites << Settings->bUsesPresence << Settings->bAllowJoinViaPresence
	       << Settings->bAllowJoinViaPresenceFriendsOnly << Settings->bAntiCheatProtected << Settings->BuildUniqueId
	       << uint32(Advertised);
	for (const auto& Entry : Settings->Settings)
	{
		if (!IsAdvertisedOnline(Entry.Value.AdvertisementType))
		{
			continue;
		}
		// Once the packet has overflowed, the remaining settings would not fit either, so writing
		// stops.
		if (Packet.HasOverflow())
		{
			UE_LOG(LogOnline, Warning, TEXT("Overflow serializing session settings in LAN broadcast packet."));
			return;
		}
		Packet << Entry.Key.ToString() << Entry.Value.Data << uint8(Entry.Value.AdvertisementType);
	}
}

// Fills Session as it reads, so after a false return it may be partly overwritten and should be
// dropped. With no RequiredBuildUniqueId, a session of any build is accepted.
bool ReadSessionFromPacket(FNboSerializeFromBufferJix& Packet, FOnlineSession* Session,
                           TOptional<int32> RequiredBuildUniqueId)
{
	FString OwnerId;
	Packet >> OwnerId >> Session->OwningUserName >> Session->NumOpenPrivateConnections >>
	    Session->NumOpenPublicConnections;
	Session->OwningUserId = FUniqueNetIdString::Create(OwnerId);
	auto Info = MakeShared<FOnlineSessionInfoJix>();
	Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
	const bool bPortInRange = ReadSessionInfo(Packet, *Info);
	Session->SessionInfo = Info;
	FOnlineSessionSettings& Settings = Session->SessionSettings;
	Settings.Settings.Empty();
	TArray<FReadSettingJix> Keyed;
	const bool bFixedFieldsRead = ReadSettingsAsTexts(Packet, Settings, Keyed);
	// The build id is one of the fixed fields, so it can be compared only after they are known to
	// be complete. All three checks come before KeepSettings, so a refused body adds no names.
	if (!bFixedFieldsRead || !bPortInRange ||
	    (RequiredBuildUniqueId.IsSet() && Settings.BuildUniqueId != RequiredBuildUniqueId.GetValue()))
	{
		return false;
	}
	KeepSettings(Keyed, Settings);
	return true;
}

// Reads a body that starts at the settings, with no owner or session info before them and no check
// of the build id. On false the old keyed settings are already gone.
bool ReadSettingsFromPacket(FNboSerializeFromBufferJix& Packet, FOnlineSessionSettings& Settings)
{
	Settings.Settings.Empty();
	TArray<FReadSettingJix> Keyed;
	if (!ReadSettingsAsTexts(Packet, Settings, Keyed))
	{
		return false;
	}
	KeepSettings(Keyed, Settings);
	return true;
}
