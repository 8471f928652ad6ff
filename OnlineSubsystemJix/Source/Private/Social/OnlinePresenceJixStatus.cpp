/*
 * Converts a presence status between FPresenceStatusJix and the JSON text that travels in an XMPP
 * presence. Write emits the fixed fields and then one object per property; Read resets its output
 * and takes over whatever members have the expected type. Both sides use the same member names, so
 * a change to one has to be made to the other. MaskForLog prepares such a text for the log.
 */
#include "Social/OnlinePresenceJixStatus.h"

#include "Core/SecretMaskJix.h"
#include "Dom/JsonObject.h"
#include "Policies/CondensedJsonPrintPolicy.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Serialization/JsonWriter.h"

namespace
{
const TCHAR* const MaskedFields[] = {TEXT("key"), TEXT("accessKey"), TEXT("password")};

// The member by pointer (null when missing or null-valued), with no reference count changing hands.
const FJsonValue* FindMember(const FJsonObject& Object, const TCHAR* Name)
{
	// The pointer belongs to Object and is good only while Object lives unchanged.
	const TSharedPtr<FJsonValue>* Field = Object.Values.Find(Name);
	return Field != nullptr ? Field->Get() : nullptr;
}

// A member of the wrong type leaves Out as it is.
template <typename ValueType> void ReadTyped(const FJsonObject& Object, const TCHAR* Name, EJson Type, ValueType& Out)
{
	// The type has to match exactly, so a number or the string "true" is not converted to a bool.
	const FJsonValue* Field = FindMember(Object, Name);
	if (Field == nullptr || Field->Type != Type)
	{
		return;
	}
	// Decided at compile time: bool takes AsBool, and the other type used here, FString, takes
	// TryGetString. A further type would need a branch of its own.
	if constexpr (std::is_same_v<ValueType, bool>)
	{
		Out = Field->AsBool();
	}
	else
	{
		Field->TryGetString(Out);
	}
}
} // namespace

bool JixPresenceStatus::IsReservedKey(const FString& Key)
{
	// FString's == ignores case, so "appid" is reserved just as "AppId" is.
	return Key == AppIdKey || Key == PlatformKey || Key == ResourceKey;
}

FString JixPresenceStatus::Write(const FPresenceStatusJix& Status)
{
	FString Out;
	TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
	    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out);
	Writer->WriteObjectStart();
	Writer->WriteValue(TEXT("Status"), Status.Status);
	Writer->WriteValue(TEXT("bIsPlaying"), Status.bIsPlaying);
	Writer->WriteValue(TEXT("bIsJoinable"), Status.bIsJoinable);
	Writer->WriteValue(TEXT("bHasVoiceSupport"), Status.bHasVoiceSupport);
	Writer->WriteValue(TEXT("SessionId"), Status.SessionId);
	Writer->WriteArrayStart(TEXT("Properties"));
	for (const auto& Property : Status.Properties)
	{
		if (IsReservedKey(Property.Key))
		{
			continue;
		}
		Writer->WriteObjectStart();
		const TSharedRef<FJsonObject> Value = Property.Value.ToJson();
		// The variant's own JSON members are written straight into the property object and Name is
		// put beside them. Read depends on this flat form: it passes the same object to FromJson.
		for (const auto& Member : Value->Values)
		{
			Writer->WriteJsonValue(Member.Key, Member.Value);
		}
		Writer->WriteValue(TEXT("Name"), Property.Key);
		Writer->WriteObjectEnd();
	}
	Writer->WriteArrayEnd();
	Writer->WriteObjectEnd();
	Writer->Close();
	return Out;
}

bool JixPresenceStatus::Read(const FString& Text, FPresenceStatusJix& Out)
{
	// Back to the defaults in place: a caller that reads into the same record again keeps its buffers.
	Out.Status.Empty();
	Out.bIsPlaying = false;
	Out.bIsJoinable = false;
	Out.bHasVoiceSupport = false;
	Out.SessionId.Empty();
	Out.Properties.Empty();
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object) || !Object.IsValid())
	{
		// The text becomes the status as it stands, so a plain "In the lobby" is still shown, with
		// all flags false and no properties.
		Out.Status = Text;
		return false;
	}
	ReadTyped(*Object, TEXT("Status"), EJson::String, Out.Status);
	ReadTyped(*Object, TEXT("bIsPlaying"), EJson::Boolean, Out.bIsPlaying);
	ReadTyped(*Object, TEXT("bIsJoinable"), EJson::Boolean, Out.bIsJoinable);
	ReadTyped(*Object, TEXT("bHasVoiceSupport"), EJson::Boolean, Out.bHasVoiceSupport);
	ReadTyped(*Object, TEXT("SessionId"), EJson::String, Out.SessionId);
	const FJsonValue* Properties = FindMember(*Object, TEXT("Properties"));
	// Missing or mistyped properties are no failure: the fields read so far stand and the result
	// is true.
	if (Properties == nullptr || Properties->Type != EJson::Array)
	{
		return true;
	}
	for (const TSharedPtr<FJsonValue>& Element : Properties->AsArray())
	{
		const TSharedPtr<FJsonObject>* Property = nullptr;
		if (!Element.IsValid() || Element->Type != EJson::Object || !Element->TryGetObject(Property) ||
		    !Property->IsValid())
		{
			continue;
		}
		FString Name;
		ReadTyped(**Property, TEXT("Name"), EJson::String, Name);
		FVariantData Value;
		// A property without a name, or whose variant cannot be read, is skipped and the rest are
		// still taken. If a name comes twice, Add lets the later value win.
		if (!Name.IsEmpty() && Value.FromJson(Property->ToSharedRef()))
		{
			Out.Properties.Add(MoveTemp(Name), MoveTemp(Value));
		}
	}
	return true;
}

FString JixPresenceStatus::MaskForLog(const FString& Text)
{
	return JixSecretMask::MaskFields(Text, MaskedFields);
}
