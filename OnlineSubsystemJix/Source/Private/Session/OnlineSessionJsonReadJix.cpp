// Reading session documents from the matchmaking service and game invites.
#include "Core/OnlineSubsystemJixLog.h"
#include "Interfaces/OnlineIdentityInterface.h"
#include "Session/NamedOnlineSessionJix.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJsonJix.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

// Never defined: called only where a member name is not letters alone, which then fails to compile.
void MemberNamesAreLettersOnly();

namespace
{
// Keys are read into a buffer of this many characters, terminator included.
constexpr int32 MaxSettingKeyChars = 1024;
constexpr int32 MaxServerPort = 65535;

// The members ReadSession reads, in the order the matchmaking service writes them. A document has some thirty
// members and twenty are read: one pass over the members finds them all, where a lookup each would scan the
// document twenty times.
enum ESessionMember : int32
{
	MemberId,
	MemberOwnerId,
	MemberServerName,
	// The required members, from here to MemberAttributes.
	MemberMaxPublic,
	MemberMaxPrivate,
	MemberShouldAdvertise,
	MemberAllowJoinInProgress,
	MemberIsDedicated,
	MemberUsesStats,
	MemberAllowInvites,
	MemberUsesPresence,
	MemberAllowJoinViaPresence,
	MemberAllowJoinViaPresenceFriendsOnly,
	MemberBuildUniqueId,
	MemberAttributes,
	MemberLastUpdated,
	MemberServerAddress,
	MemberServerPort,
	MemberOpenPrivate,
	MemberOpenPublic,
	NumSessionMembers
};

// A member name, compared ignoring ASCII case a word at a time.
class FMemberName
{
public:
	consteval FMemberName(std::string_view Name) : Size(Name.size())
	{
		if (Name.size() > sizeof(Lower))
		{
			MemberNamesAreLettersOnly();
		}
		for (size_t I = 0; I < Name.size(); ++I)
		{
			const char C = Name[I];
			if (!((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')))
			{
				MemberNamesAreLettersOnly();
			}
			Lower[I] = char(C | 0x20);
		}
	}

	constexpr size_t GetSize() const { return Size; }

	// Setting bit 0x20 lowers a letter, and only a letter's two cases become that lower-case letter.
	bool Matches(std::string_view Name) const
	{
		if (Name.size() != Size)
		{
			return false;
		}
		if (Size < sizeof(uint64))
		{
			for (size_t I = 0; I < Size; ++I)
			{
				if (char(Name[I] | 0x20) != Lower[I])
				{
					return false;
				}
			}
			return true;
		}
		// Whole words, the last one overlapping the one before where the size is no multiple of a word.
		for (size_t I = 0;; I += sizeof(uint64))
		{
			const size_t At = I + sizeof(uint64) <= Size ? I : Size - sizeof(uint64);
			if (!SameWord(Name.data() + At, Lower + At))
			{
				return false;
			}
			if (At + sizeof(uint64) == Size)
			{
				return true;
			}
		}
	}

private:
	static bool SameWord(const char* Text, const char* LowerText)
	{
		uint64 Word = 0;
		uint64 Wanted = 0;
		std::memcpy(&Word, Text, sizeof(uint64));
		std::memcpy(&Wanted, LowerText, sizeof(uint64));
		return (Word | 0x2020202020202020ull) == Wanted;
	}

	char Lower[32] = {};
	size_t Size = 0;
};

constexpr FMemberName SessionMemberNames[] = {
    FMemberName("id"),
    FMemberName("ownerId"),
    FMemberName("serverName"),
    FMemberName("maxPublicPlayers"),
    FMemberName("maxPrivatePlayers"),
    FMemberName("shouldAdvertise"),
    FMemberName("allowJoinInProgress"),
    FMemberName("isDedicated"),
    FMemberName("usesStats"),
    FMemberName("allowInvites"),
    FMemberName("usesPresence"),
    FMemberName("allowJoinViaPresence"),
    FMemberName("allowJoinViaPresenceFriendsOnly"),
    FMemberName("buildUniqueId"),
    FMemberName("attributes"),
    FMemberName("lastUpdated"),
    FMemberName("serverAddress"),
    FMemberName("serverPort"),
    FMemberName("openPrivatePlayers"),
    FMemberName("openPublicPlayers"),
};
static_assert(UE_ARRAY_COUNT(SessionMemberNames) == NumSessionMembers);

// For each name length, the members with names of that length (bit N: member N): most of a document's other
// members then cost one look-up.
constexpr auto SessionMembersBySize = []
{
	std::array<uint32, 33> Masks{};
	for (int32 Member = 0; Member < NumSessionMembers; ++Member)
	{
		Masks[SessionMemberNames[Member].GetSize()] |= uint32(1) << Member;
	}
	return Masks;
}();

// The values of the members ReadSession reads, null where the document has none. Names compare ignoring case, as
// the object's own lookups do; an object holds each name once, so the pass finds what a lookup would.
class FSessionMembers
{
public:
	explicit FSessionMembers(const FJsonObject& Document)
	{
		// The next name in the usual order is tried first, so a document in that order costs one comparison a member.
		int32 Next = 0;
		for (const auto& Member : Document.Values)
		{
			const std::string_view Name = Member.Key.View();
			uint32 Candidates = Name.size() < SessionMembersBySize.size() ? SessionMembersBySize[Name.size()] : 0;
			if (Next < NumSessionMembers && (Candidates >> Next & 1) != 0 && SessionMemberNames[Next].Matches(Name))
			{
				Values[Next] = Member.Value.Get();
				++Next;
				continue;
			}
			for (; Candidates != 0; Candidates &= Candidates - 1)
			{
				const int32 Candidate = std::countr_zero(Candidates);
				if (SessionMemberNames[Candidate].Matches(Name))
				{
					Values[Candidate] = Member.Value.Get();
					Next = Candidate + 1;
					break;
				}
			}
		}
	}

	const FJsonValue* operator[](ESessionMember Member) const { return Values[Member]; }
	bool HasRequired() const
	{
		for (int32 Member = MemberMaxPublic; Member <= MemberAttributes; ++Member)
		{
			if (Values[Member] == nullptr)
			{
				return false;
			}
		}
		return true;
	}

private:
	const FJsonValue* Values[NumSessionMembers] = {};
};

// A member's text as Get/TryGetStringField give it: false (Out unchanged) when it is missing or no text.
bool TryReadString(const FJsonValue* Value, FString& Out)
{
	return Value != nullptr && Value->TryGetString(Out);
}

FString ReadString(const FJsonValue* Value)
{
	FString Text;
	TryReadString(Value, Text);
	return Text;
}

// A member's number as GetNumberField gives it, as the document's integers: 0 when it is missing or no number.
int32 ReadInt(const FJsonValue* Value)
{
	return SessionJsonNumberToInt32(Value != nullptr ? Value->AsNumber() : 0.0);
}

// The leading signed decimal integer of a text as strtoll reads it in the C locale: leading blanks skipped, an
// optional sign, saturated at the int64 range; no digits: 0.
int64 ReadDecimalText(std::string_view Text)
{
	size_t I = 0;
	while (I < Text.size() && (Text[I] == ' ' || (Text[I] >= '\t' && Text[I] <= '\r')))
	{
		++I;
	}
	const bool bNegative = I < Text.size() && Text[I] == '-';
	if (I < Text.size() && (Text[I] == '+' || Text[I] == '-'))
	{
		++I;
	}
	const uint64 Limit = bNegative ? uint64(std::numeric_limits<int64>::max()) + 1 : std::numeric_limits<int64>::max();
	uint64 Magnitude = 0;
	for (; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; ++I)
	{
		const uint64 Digit = uint64(Text[I] - '0');
		if (Magnitude > (Limit - Digit) / 10)
		{
			Magnitude = Limit;
			break;
		}
		Magnitude = Magnitude * 10 + Digit;
	}
	if (!bNegative)
	{
		return int64(Magnitude);
	}
	return Magnitude == Limit ? std::numeric_limits<int64>::min() : -int64(Magnitude);
}

// "serverAddress" in either form; logs when neither gives an address.
void ReadServerAddress(const FString& AddressText, FInternetAddr& Address)
{
	const TCHAR* const Text =
	    AddressText.Equals(TEXT("0:0:0:0:0:0:0:1"), ESearchCase::IgnoreCase) ? TEXT("127.0.0.1") : *AddressText;
	bool bIsValid = false;
	Address.SetIp(Text, bIsValid);
	if (bIsValid && Address.IsValid())
	{
		return;
	}
	if (!bIsValid)
	{
		// The decimal form the writer uses: an unsigned 32-bit value, most significant byte first; of a wider
		// value only the low 32 bits count.
		const uint32 Ip = uint32(uint64(ReadDecimalText(Text)) & 0xFFFFFFFFu);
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
	return int32(FMath::Clamp<int64>(ReadDecimalText(Text.View()), std::numeric_limits<int32>::min(),
	                                 std::numeric_limits<int32>::max()));
}

int32 GetEnginePortFromNetDriver(FName InstanceName)
{
	return GetPortFromNetDriver(InstanceName);
}

namespace
{
// The port of a document whose "serverPort" member is Port (null: none).
int32 CompareServerPort(const FSessionDocumentContextJix& Context, const FJsonValue* Port, bool bSessionOwner)
{
	if (Port == nullptr)
	{
		return 0;
	}
	const int32 AdvertisedPort = ReadInt(Port);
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

const FJsonValue* FindMember(const TSharedPtr<FJsonObject>& JsonObject, std::string_view Name)
{
	const TSharedPtr<FJsonValue>* Found = JsonObject.IsValid() ? JsonObject->Values.Find(Name) : nullptr;
	return Found != nullptr ? Found->Get() : nullptr;
}
} // namespace

int32 GetAndCompareServerPort(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                              bool bSessionOwner)
{
	return CompareServerPort(Context, FindMember(JsonObject, "serverPort"), bSessionOwner);
}

namespace
{
// One attribute whose member value the caller already holds (null when there is none).
bool ReadSessionSettingValue(std::string_view JixKey, const FJsonValue* Member, FOnlineSessionSettings& Settings)
{
	const std::string_view Key = JixKey.substr(0, MaxSettingKeyChars - 1);
	const size_t Underscore = Key.rfind('_');
	const bool bHasUnderscore = Underscore != std::string_view::npos;
	const TCHAR TypeLetter = bHasUnderscore && Underscore + 1 < Key.size() ? Key[Underscore + 1] : TEXT('\0');
	if (Member == nullptr || !bHasUnderscore ||
	    (TypeLetter != TEXT('b') && TypeLetter != TEXT('f') && TypeLetter != TEXT('i') && TypeLetter != TEXT('s')))
	{
		UE_LOG(LogOnline, Warning, TEXT("Failed to parse setting from key %s"), *FString(JixKey));
		return false;
	}
	// Set's outcome, made in place: a new setting keeps its default id, an existing one its own.
	FOnlineSessionSetting& Setting = Settings.Settings.FindOrAdd(FName(Key.substr(0, Underscore)));
	Setting.AdvertisementType = EOnlineDataAdvertisementType::ViaOnlineService;
	switch (TypeLetter)
	{
	case TEXT('b'):
		Setting.Data.SetValue(Member->AsBool());
		break;
	case TEXT('f'):
	{
		const double Number = FMath::Clamp(Member->AsNumber(), -double(std::numeric_limits<float>::max()),
		                                   double(std::numeric_limits<float>::max()));
		Setting.Data.SetValue(float(Number));
		break;
	}
	case TEXT('i'):
		Setting.Data.SetValue(SessionJsonNumberToInt32(Member->AsNumber()));
		break;
	default:
		Setting.Data.SetValue(Member->AsString());
		break;
	}
	return true;
}
} // namespace

bool ReadSessionSetting(const FString& JixKey, const TSharedPtr<FJsonObject>& JsonMap, FOnlineSessionSettings& Settings)
{
	return ReadSessionSettingValue(JixKey.View(), FindMember(JsonMap, JixKey.View()), Settings);
}

namespace
{
bool PassesCheck(const FSessionDocumentCheckJix& Check, const FOnlineSession& Session)
{
	const FOnlineSessionInfoJix* Info = static_cast<const FOnlineSessionInfoJix*>(Session.SessionInfo.Get());
	const bool bHasHost = Info != nullptr && Info->SessionId.IsValid() && Info->SessionId->IsValid() &&
	                      Info->HostAddr.IsValid() && Info->HostAddr->IsValid();
	const int32 Build = Session.SessionSettings.BuildUniqueId;
	return (!Check.bRequireOwner || Session.OwningUserId.IsValid()) && (!Check.bRequireHost || bHasHost) &&
	       (!Check.RequiredBuildUniqueId.IsSet() || (Build != 0 && Build == Check.RequiredBuildUniqueId.GetValue()));
}
} // namespace

void ReadSession(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                 FOnlineSession* Session, bool bSessionOwner, const TOptional<FSessionDocumentCheckJix>& Check)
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
	const FSessionMembers Members(*JsonObject);
	if (Context.Identity != nullptr)
	{
		const FString OwnerId = ReadString(Members[MemberOwnerId]);
		Session->OwningUserId = OwnerId.IsEmpty() ? nullptr : Context.Identity->CreateUniquePlayerId(OwnerId);
	}
	// "serverName" is read after "ownerName" and wins, also when it is missing: one read gives the same name.
	Session->OwningUserName = ReadString(Members[MemberServerName]);

	const TSharedPtr<FJsonObject>* Attributes = nullptr;
	// All the required members must be there before any setting changes.
	if (!Members.HasRequired())
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to read session settings!"));
	}
	else
	{
		FOnlineSessionSettings& Settings = Session->SessionSettings;
		Settings.NumPublicConnections = ReadInt(Members[MemberMaxPublic]);
		Settings.NumPrivateConnections = ReadInt(Members[MemberMaxPrivate]);
		Settings.bShouldAdvertise = Members[MemberShouldAdvertise]->AsBool();
		Settings.bAllowJoinInProgress = Members[MemberAllowJoinInProgress]->AsBool();
		Settings.bIsDedicated = Members[MemberIsDedicated]->AsBool();
		Settings.bUsesStats = Members[MemberUsesStats]->AsBool();
		Settings.bAllowInvites = Members[MemberAllowInvites]->AsBool();
		Settings.bUsesPresence = Members[MemberUsesPresence]->AsBool();
		Settings.bAllowJoinViaPresence = Members[MemberAllowJoinViaPresence]->AsBool();
		Settings.bAllowJoinViaPresenceFriendsOnly = Members[MemberAllowJoinViaPresenceFriendsOnly]->AsBool();
		Settings.BuildUniqueId = SessionDecimalTextToInt32(Members[MemberBuildUniqueId]->AsString());
		if (!Members[MemberAttributes]->TryGetObject(Attributes) || !Attributes->IsValid())
		{
			Attributes = nullptr;
		}
	}
	auto ReadAttributes = [&]
	{
		FOnlineSessionSettings& Settings = Session->SessionSettings;
		Settings.Settings.Reserve(Settings.Settings.Num() + (*Attributes)->Values.Num());
		for (const auto& Member : (*Attributes)->Values)
		{
			ReadSessionSettingValue(Member.Key.View(), Member.Value.Get(), Settings);
		}
	};
	if (Attributes != nullptr && !Check.IsSet())
	{
		ReadAttributes();
	}

	// Only a session whose caller gave it info beforehand learns where it is.
	if (FOnlineSessionInfoJix* Info = static_cast<FOnlineSessionInfoJix*>(Session->SessionInfo.Get()))
	{
		if (Members[MemberId] != nullptr)
		{
			// The id's text is read straight into the id.
			const TSharedRef<FUniqueNetIdString> Id = MakeShared<FUniqueNetIdString>();
			if (TryReadString(Members[MemberId], Id->UniqueNetIdStr))
			{
				Info->SessionId = Id;
			}
		}
		TryReadString(Members[MemberLastUpdated], Info->LastUpdated);
		if (Info->HostAddr.IsValid())
		{
			if (Members[MemberServerAddress] != nullptr)
			{
				ReadServerAddress(ReadString(Members[MemberServerAddress]), *Info->HostAddr);
			}
			const int32 Port = CompareServerPort(Context, Members[MemberServerPort], bSessionOwner);
			if (Port > MaxServerPort)
			{
				// No host has such a port: the address is dropped, so that a search or an invite skips the
				// session; a session of our own keeps the address it has.
				UE_LOG(LogOnline, Warning, TEXT("Skipping session [%s]: server port %d out of range"),
				       Info->SessionId.IsValid() ? *Info->SessionId->ToString() : TEXT("InvalidSession"), Port);
				if (!bSessionOwner)
				{
					Info->HostAddr->SetIp(0u);
				}
			}
			else if (Port > 0)
			{
				Info->HostAddr->SetPort(Port);
			}
		}
	}
	if (Attributes != nullptr && Check.IsSet() && PassesCheck(Check.GetValue(), *Session))
	{
		ReadAttributes();
	}
	Session->NumOpenPrivateConnections = ReadInt(Members[MemberOpenPrivate]);
	Session->NumOpenPublicConnections = ReadInt(Members[MemberOpenPublic]);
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
	Session->NumOpenPrivateConnections = ReadInt(FindMember(JsonObject, "openPrivatePlayers"));
	Session->NumOpenPublicConnections = ReadInt(FindMember(JsonObject, "openPublicPlayers"));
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
