// Writing session documents, search bodies and player lists for the matchmaking service.
#include "CommandLine.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJsonJix.h"
#include "SocketSubsystem.h"

#include <atomic>
#include <cmath>

namespace
{
// Decides which settings WriteSession sends: one with any other advertisement type, such as ping
// only, is skipped there without a log line.
bool IsAdvertisedToService(EOnlineDataAdvertisementType::Type Type)
{
	return Type == EOnlineDataAdvertisementType::ViaOnlineService ||
	       Type == EOnlineDataAdvertisementType::ViaOnlineServiceAndPing;
}

// Writes the value under Key by its type; false for a type that is not sent or an empty text.
bool WriteTypedValue(FSessionJsonWriterJix& Writer, const FString& Key, const FVariantData& Data)
{
	// A false return means nothing was written, so a caller may carry on with the same writer. A
	// caller that has already opened an object for the value has to rule out the false cases
	// first, as WriteCriterion does.
	switch (Data.GetType())
	{
	case EOnlineKeyValuePairDataType::Int32:
	{
		int32 Value = 0;
		Data.GetValue(Value);
		Writer.WriteValue(Key, Value);
		return true;
	}
	case EOnlineKeyValuePairDataType::Float:
	{
		float Value = 0.0f;
		Data.GetValue(Value);
		// NaN and infinity would come out of %g as words such as nan or inf, which are not JSON
		// numbers, so only finite values may take the raw path.
		if (std::isfinite(Value))
		{
			// Six significant digits, exponent included (1.23457e+06): the writer would print an integral value whole.
			Writer.WriteRawJSONValue(Key, FString::Printf(TEXT("%g"), double(Value)));
		}
		else
		{
			Writer.WriteValue(Key, Value);
		}
		return true;
	}
	case EOnlineKeyValuePairDataType::Bool:
	{
		bool Value = false;
		Data.GetValue(Value);
		Writer.WriteValue(Key, Value);
		return true;
	}
	case EOnlineKeyValuePairDataType::String:
	{
		FString Value;
		Data.GetValue(Value);
		if (Value.IsEmpty())
		{
			return false;
		}
		Writer.WriteValue(Key, Value);
		return true;
	}
	default:
		return false;
	}
}

// Used by WriteSession while a session has no session info yet. The address is sent only when
// UseLocalIPs is on the command line, whereas the port is sent in either case.
void WriteFirstAddressAndPort(const FSessionDocumentContextJix& Context, FSessionJsonWriterJix& Writer)
{
	if (FParse::Param(FCommandLine::Get(), TEXT("UseLocalIPs")))
	{
		// This text stays in place when there is no socket subsystem or no valid local address, so
		// the key is still sent and the failure shows only in the log.
		FString AddressText = TEXT("0.0.0.0");
		ISocketSubsystem* Sockets = ISocketSubsystem::Get();
		if (Sockets == nullptr)
		{
			UE_LOG(LogOnline, Error, TEXT("Failed to find socket subsystem"));
		}
		else
		{
			bool bCanBindAll = false;
			TSharedRef<FInternetAddr> LocalAddress = Sockets->GetLocalHostAddr(bCanBindAll);
			if (LocalAddress->IsValid())
			{
				// The false argument leaves the port out of the text, since the port has its own
				// key below.
				AddressText = LocalAddress->ToString(false);
			}
			else
			{
				UE_LOG(LogOnline, Error, TEXT("Failed to retrieve local ip address"));
			}
		}
		Writer.WriteValue(TEXT("serverAddress"), AddressText);
	}
	int32 Port = GetPortFromNetDriver(Context.InstanceName);
	// 0 means the net driver gave no port. With a DefaultPort of 7777 the document then says 7777
	// if there is a session service, and 0 if there is none.
	if (Port == 0)
	{
		Port = Context.bHasSessionService ? Context.DefaultPort : 0;
	}
	Writer.WriteValue(TEXT("serverPort"), Port);
}

// The parts of a ";"-separated text, empty parts dropped.
TArray<FString> SplitTokens(const FString& Text)
{
	TArray<FString> Parts;
	// A text such as ";;" is not empty yet gives no parts at all, which is why both callers check
	// the count as well as the text.
	Text.ParseIntoArray(Parts, TEXT(";"), true);
	return Parts;
}

// Runs WriteBody on a fresh writer and returns what it wrote. WriteBody must close each object and
// array it opens, because nothing here does so for it.
template <typename WriteBodyType> FString WriteToString(WriteBodyType&& WriteBody)
{
	FString Text;
	TSharedRef<FSessionJsonWriterJix> Writer = FSessionJsonWriterJix::Create(&Text);
	WriteBody(*Writer);
	// Closing comes before the return so that the finished document is in Text when it is handed
	// back.
	Writer->Close();
	return Text;
}
} // namespace

// Builds the service's name for a setting from its key and value type. Session attributes and
// search criteria both go through here, so a search finds an attribute only if the two have the
// same type as well as the same name. On false KeyStr is left untouched.
bool SessionKeyToJixKey(const FString& Key, const FVariantData& Data, FString& KeyStr)
{
	const TCHAR* Suffix = nullptr;
	switch (Data.GetType())
	{
	case EOnlineKeyValuePairDataType::Int32:
		Suffix = TEXT("_i");
		break;
	case EOnlineKeyValuePairDataType::String:
		Suffix = TEXT("_s");
		break;
	case EOnlineKeyValuePairDataType::Float:
		Suffix = TEXT("_f");
		break;
	case EOnlineKeyValuePairDataType::Bool:
		Suffix = TEXT("_b");
		break;
	default:
		return false;
	}
	// Only the key is put in upper case, the suffix stays lower: "MapName" holding a string
	// becomes "MAPNAME_s", and holding an int32 "MAPNAME_i".
	KeyStr = Key.ToUpper() + Suffix;
	return true;
}

// Writes its keys into an object the caller has already opened and will close, which lets
// WriteNamedSession add the player lists to the same object. A null session writes nothing.
void WriteSession(const FSessionDocumentContextJix& Context, FSessionJsonWriterJix& Writer,
                  const FOnlineSession* Session)
{
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to write null session!"));
		return;
	}
	const FOnlineSessionSettings& Settings = Session->SessionSettings;
	// Every caller sets an owner before writing; a session without one leaves the key out rather than send "".
	if (Session->OwningUserId.IsValid())
	{
		Writer.WriteValue(TEXT("ownerId"), Session->OwningUserId->ToString());
	}
	Writer.WriteValue(TEXT("ownerName"), Session->OwningUserName);
	Writer.WriteValue(TEXT("serverName"), Session->OwningUserName);
	Writer.WriteValue(TEXT("maxPublicPlayers"), Settings.NumPublicConnections);
	Writer.WriteValue(TEXT("maxPrivatePlayers"), Settings.NumPrivateConnections);
	Writer.WriteValue(TEXT("shouldAdvertise"), Settings.bShouldAdvertise);
	Writer.WriteValue(TEXT("allowJoinInProgress"), Settings.bAllowJoinInProgress);
	Writer.WriteValue(TEXT("isDedicated"), Settings.bIsDedicated);
	Writer.WriteValue(TEXT("usesStats"), Settings.bUsesStats);
	Writer.WriteValue(TEXT("allowInvites"), Settings.bAllowInvites);
	Writer.WriteValue(TEXT("usesPresence"), Settings.bUsesPresence);
	Writer.WriteValue(TEXT("allowJoinViaPresence"), Settings.bAllowJoinViaPresence);
	Writer.WriteValue(TEXT("allowJoinViaPresenceFriendsOnly"), Settings.bAllowJoinViaPresenceFriendsOnly);
	// Sent as text, in the same form WriteSearchSettings uses for the build id of a search.
	Writer.WriteValue(TEXT("buildUniqueId"), FString::Printf(TEXT("%d"), Settings.BuildUniqueId));

	// The object is written even when no setting qualifies, so the document then has an empty
	// "attributes".
	Writer.WriteObjectStart(TEXT("attributes"));
	for (const auto& Setting : Settings.Settings)
	{
		if (!IsAdvertisedToService(Setting.Value.AdvertisementType))
		{
			continue;
		}
		FString Key;
		// The order matters: the key is made first, and a type without a suffix stops there before
		// anything is written. An empty string passes that step and is refused by WriteTypedValue.
		// Either way the setting is logged and the loop goes on.
		if (!SessionKeyToJixKey(Setting.Key.ToString(), Setting.Value.Data, Key) ||
		    !WriteTypedValue(Writer, Key, Setting.Value.Data))
		{
			UE_LOG(LogOnline, Warning, TEXT("Unable to write session setting %s: %s"), *Setting.Key.ToString(),
			       *FString::Printf(TEXT("%s :%s"), *Setting.Value.Data.ToString(),
			                        EOnlineDataAdvertisementType::ToString(Setting.Value.AdvertisementType)));
		}
	}
	Writer.WriteObjectEnd();

	// The cast is unchecked, so a session passed here must carry either no info or an
	// FOnlineSessionInfoJix.
	const FOnlineSessionInfoJix* Info = static_cast<const FOnlineSessionInfoJix*>(Session->SessionInfo.Get());
	if (Info == nullptr)
	{
		// Without info there is no session id to send, and the address and port come from this
		// machine instead.
		WriteFirstAddressAndPort(Context, Writer);
	}
	else
	{
		if (Info->SessionId.IsValid())
		{
			Writer.WriteValue(TEXT("id"), Info->SessionId->ToString());
		}
		else
		{
			static std::atomic<bool> bReported{false};
			// exchange returns the old value, so even with several threads writing sessions just
			// one of them reports the missing id; the document is still written, without "id".
			if (!bReported.exchange(true))
			{
				ensureMsgf(false, TEXT("SessionInfo->SessionId.IsValid()"));
			}
		}
		if (Info->HostAddr.IsValid())
		{
			// The address goes out as one unsigned decimal number in a string, not in dotted form:
			// the value 0x7F000001 is written as "2130706433".
			Writer.WriteValue(TEXT("serverAddress"), FString::Printf(TEXT("%u"), Info->HostAddr->GetIp()));
			Writer.WriteValue(TEXT("serverPort"), Info->HostAddr->GetPort());
		}
	}
	Writer.WriteValue(TEXT("openPrivatePlayers"), Session->NumOpenPrivateConnections);
	Writer.WriteValue(TEXT("openPublicPlayers"), Session->NumOpenPublicConnections);
	if (Context.bHasSessionService)
	{
		Writer.WriteValue(TEXT("sortWeight"), Context.SortWeight);
	}
}

// Wraps the fields of WriteSession in an object and adds the player lists. The null check comes
// before the object is opened, so a null session leaves no half-written object behind.
void WriteNamedSession(const FSessionDocumentContextJix& Context, FSessionJsonWriterJix& Writer,
                       const FNamedOnlineSession* Session)
{
	if (Session == nullptr)
	{
		UE_LOG(LogOnline, Error, TEXT("Unable to write null named session!"));
		return;
	}
	Writer.WriteObjectStart();
	WriteSession(Context, Writer, Session);
	Writer.WriteArrayStart(TEXT("publicPlayers"));
	for (const FUniqueNetIdRef& Player : Session->RegisteredPlayers)
	{
		Writer.WriteValue(Player->ToString());
	}
	Writer.WriteArrayEnd();
	// All registered players are listed as public; the private list is sent as an empty array.
	Writer.WriteArrayStart(TEXT("privatePlayers"));
	Writer.WriteArrayEnd();
	Writer.WriteObjectEnd();
}

// With a null session the text holds no object, since WriteNamedSession returns before opening
// one.
FString WriteNamedSessionString(const FSessionDocumentContextJix& Context, const FNamedOnlineSession* Session)
{
	return WriteToString([&](FSessionJsonWriterJix& Writer) { WriteNamedSession(Context, Writer, Session); });
}

const TCHAR* ToJixCompareOp(EOnlineComparisonOp::Type InComparisonOp)
{
	switch (InComparisonOp)
	{
	case EOnlineComparisonOp::NotEquals:
		return TEXT("NOT_EQUAL");
	case EOnlineComparisonOp::GreaterThan:
		return TEXT("GREATER_THAN");
	case EOnlineComparisonOp::GreaterThanEquals:
		return TEXT("GREATER_THAN_OR_EQUAL");
	case EOnlineComparisonOp::LessThan:
		return TEXT("LESS_THAN");
	case EOnlineComparisonOp::LessThanEquals:
		return TEXT("LESS_THAN_OR_EQUAL");
	case EOnlineComparisonOp::Near:
		return TEXT("DISTANCE");
	case EOnlineComparisonOp::In:
		return TEXT("IN");
	case EOnlineComparisonOp::NotIn:
		return TEXT("NOT_IN");
	// A value outside the listed operators is treated as an equality test.
	case EOnlineComparisonOp::Equals:
	default:
		return TEXT("EQUAL");
	}
}

namespace
{
// Takes the special parameter out of the working copy; its value when it was there with that type.
template <typename ValueType>
ValueType TakeSpecialParam(FSearchParams& Params, FName Key, EOnlineKeyValuePairDataType::Type Type)
{
	// Value initialisation gives false, 0 or an empty string, which WriteSearchSettings reads as
	// "not asked for". A missing parameter and one of the wrong type therefore look the same.
	ValueType Value{};
	if (const FOnlineSessionSearchParam* Param = Params.Find(Key))
	{
		if (Param->Data.GetType() == Type)
		{
			Param->Data.GetValue(Value);
		}
		// Removal happens even when the type was wrong, or the parameter would turn up again among
		// the criteria. It has to follow GetValue, because Param points into the map.
		Params.Remove(Key);
	}
	return Value;
}

// Writes one search condition as an object with type, key and value. Each check is made before
// WriteObjectStart, so a rejected parameter is logged and leaves no incomplete object in the
// criteria array.
void WriteCriterion(FSessionJsonWriterJix& Writer, const FName& Name, const FOnlineSessionSearchParam& Param)
{
	const bool bTokenized =
	    Param.ComparisonOp == EOnlineComparisonOp::In || Param.ComparisonOp == EOnlineComparisonOp::NotIn;
	FString Key;
	const bool bHasKey = SessionKeyToJixKey(Name.ToString(), Param.Data, Key);
	FString Text;
	if (Param.Data.GetType() == EOnlineKeyValuePairDataType::String)
	{
		Param.Data.GetValue(Text);
	}
	if (bTokenized)
	{
		// In and NotIn take their list from a ";"-separated string, so a parameter of another type
		// cannot be used with them.
		if (!bHasKey || Param.Data.GetType() != EOnlineKeyValuePairDataType::String || Text.IsEmpty())
		{
			UE_LOG(LogOnline, Warning, TEXT("Unable to write tokenized search parameter %s"), *Param.ToString());
			return;
		}
		const TArray<FString> Parts = SplitTokens(Text);
		if (Parts.Num() == 0)
		{
			UE_LOG(LogOnline, Warning, TEXT("No tokenized search elements in parameter %s"), *Param.ToString());
			return;
		}
		Writer.WriteObjectStart();
		Writer.WriteValue(TEXT("type"), ToJixCompareOp(Param.ComparisonOp));
		Writer.WriteValue(TEXT("key"), Key);
		// The value is an array here: In with "a;b" gives type "IN" and the value ["a","b"].
		Writer.WriteValue(TEXT("value"), Parts);
		Writer.WriteObjectEnd();
		return;
	}
	// These are the two cases in which WriteTypedValue returns false, an unsupported type and an
	// empty string, so its result need not be checked below.
	if (!bHasKey || (Param.Data.GetType() == EOnlineKeyValuePairDataType::String && Text.IsEmpty()))
	{
		UE_LOG(LogOnline, Warning, TEXT("Unable to write search parameter %s"), *Param.ToString());
		return;
	}
	Writer.WriteObjectStart();
	Writer.WriteValue(TEXT("type"), ToJixCompareOp(Param.ComparisonOp));
	Writer.WriteValue(TEXT("key"), Key);
	WriteTypedValue(Writer, TEXT("value"), Param.Data);
	Writer.WriteObjectEnd();
}
} // namespace

// Writes the whole search body as one object. Parameters with a field of their own are taken out
// first, and what remains becomes the criteria array.
void WriteSearchSettings(FSessionJsonWriterJix& Writer, const FOnlineSessionSearch& SearchSettings)
{
	using EType = EOnlineKeyValuePairDataType::Type;
	Writer.WriteObjectStart();
	// A copy, because TakeSpecialParam removes entries and the caller's search must stay as it
	// was.
	FSearchParams Params = SearchSettings.QuerySettings.SearchParams;
	const bool bDedicatedOnly = TakeSpecialParam<bool>(Params, SEARCH_DEDICATED_ONLY, EType::Bool);
	const bool bEmptyOnly = TakeSpecialParam<bool>(Params, SEARCH_EMPTY_SERVERS_ONLY, EType::Bool);
	const bool bNonEmptyOnly = TakeSpecialParam<bool>(Params, SEARCH_NONEMPTY_SERVERS_ONLY, EType::Bool);
	const int32 MinSlots = TakeSpecialParam<int32>(Params, SEARCH_MINSLOTSAVAILABLE, EType::Int32);
	const FString ExcludedIds = TakeSpecialParam<FString>(Params, SEARCH_EXCLUDE_UNIQUEIDS, EType::String);

	Writer.WriteArrayStart(TEXT("criteria"));
	for (const auto& Param : Params)
	{
		// These three are left out of the body without a log line.
		if (Param.Key == SETTING_MAPNAME || Param.Key == SEARCH_SECURE_SERVERS_ONLY || Param.Key == SEARCH_PRESENCE)
		{
			continue;
		}
		WriteCriterion(Writer, Param.Key, Param.Value);
	}
	Writer.WriteArrayEnd();

	if (bDedicatedOnly)
	{
		Writer.WriteValue(TEXT("requireDedicated"), true);
	}
	if (bEmptyOnly)
	{
		// When both are set the empty-server limit wins, and only "maxCurrentPlayers" is sent.
		if (bNonEmptyOnly)
		{
			UE_LOG(LogOnline, Warning,
			       TEXT("Can't have empty and non-empty search criteria at the same time!  Ignoring non-empty."));
		}
		Writer.WriteValue(TEXT("maxCurrentPlayers"), 0);
	}
	else if (bNonEmptyOnly)
	{
		Writer.WriteValue(TEXT("minCurrentPlayers"), 1);
	}
	// Zero, a negative number and a missing parameter all leave the key out.
	if (MinSlots > 0)
	{
		Writer.WriteValue(TEXT("openPlayersRequired"), MinSlots);
	}
	if (!ExcludedIds.IsEmpty())
	{
		const TArray<FString> Parts = SplitTokens(ExcludedIds);
		if (Parts.Num() == 0)
		{
			UE_LOG(LogOnline, Warning, TEXT("Failed to parse excluded users search criteria %s"), *ExcludedIds);
		}
		else
		{
			Writer.WriteValue(TEXT("excludePlayers"), Parts);
		}
	}
	Writer.WriteValue(TEXT("buildUniqueId"), FString::Printf(TEXT("%d"), GetBuildUniqueId()));
	Writer.WriteValue(TEXT("maxResults"), SearchSettings.MaxSearchResults);
	Writer.WriteObjectEnd();
}

// The body is an object with two arrays, both present even when empty, unlike the bare array that
// SerializeUnregisterPlayers writes.
FString SerializeRegisterPlayers(const TArray<FString>& PublicPlayers, const TArray<FString>& PrivatePlayers)
{
	return WriteToString(
	    [&](FSessionJsonWriterJix& Writer)
	    {
		    Writer.WriteObjectStart();
		    Writer.WriteValue(TEXT("publicPlayers"), PublicPlayers);
		    Writer.WriteValue(TEXT("privatePlayers"), PrivatePlayers);
		    Writer.WriteObjectEnd();
	    });
}

// The body is a plain array of player ids with no object around it; no players gives an empty
// array.
FString SerializeUnregisterPlayers(const TArray<FString>& PlayersToUnregister)
{
	return WriteToString(
	    [&](FSessionJsonWriterJix& Writer)
	    {
		    Writer.WriteArrayStart();
		    for (const FString& Player : PlayersToUnregister)
		    {
			    Writer.WriteValue(Player);
		    }
		    Writer.WriteArrayEnd();
	    });
}
