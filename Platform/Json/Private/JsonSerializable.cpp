/*
 * Moves data between a record's C++ fields and JSON through the record's single Serialize method.
 * FromJson gives Serialize a reader over a parsed object, and ToJson gives it a writer, so one
 * list of field names serves both directions. When reading, a missing field or one of another JSON
 * type leaves the C++ value as it was, so defaults set beforehand survive. The reader dereferences
 * its object without a check, which is why both FromJson overloads turn away a null one first.
 */
#include "Serialization/JsonSerializerMacros.h"

// ---- Reading ----

void FJsonSerializerReader::Serialize(FJsonFieldName Name, int32& Value)
{
	// The type test matters because string values can also convert to numbers: a quoted "12" is
	// skipped here and Value stays as it was.
	if (JsonObject->HasTypedField<EJson::Number>(Name))
		JsonObject->TryGetNumberField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, uint32& Value)
{
	if (JsonObject->HasTypedField<EJson::Number>(Name))
		JsonObject->TryGetNumberField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, int64& Value)
{
	if (JsonObject->HasTypedField<EJson::Number>(Name))
		JsonObject->TryGetNumberField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, bool& Value)
{
	// Numbers convert to booleans too, so without the type test a 1 could be read as true.
	if (JsonObject->HasTypedField<EJson::Boolean>(Name))
		JsonObject->TryGetBoolField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, FString& Value)
{
	// Keeps a number or boolean from arriving as its text, such as 12 as "12".
	if (JsonObject->HasTypedField<EJson::String>(Name))
		JsonObject->TryGetStringField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, FText& Value)
{
	FString Text;
	if (JsonObject->HasTypedField<EJson::String>(Name) && JsonObject->TryGetStringField(Name, Text))
		Value = FText::FromString(std::move(Text));
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, float& Value)
{
	if (JsonObject->HasTypedField<EJson::Number>(Name))
		JsonObject->TryGetNumberField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, double& Value)
{
	if (JsonObject->HasTypedField<EJson::Number>(Name))
		JsonObject->TryGetNumberField(Name, Value);
}

void FJsonSerializerReader::Serialize(FJsonFieldName Name, FDateTime& Value)
{
	FString Text;
	if (!JsonObject->HasTypedField<EJson::String>(Name) || !JsonObject->TryGetStringField(Name, Text))
		return;
	// Parsed into a local first, so text that is not a valid date leaves the earlier Value in
	// place.
	FDateTime Parsed;
	if (FDateTime::ParseIso8601(*Text, Parsed))
		Value = Parsed;
}

// Appends to Array without clearing it. Elements that are not strings are skipped, so positions
// can shift: ["a", 1, "b"] adds "a" and "b".
void FJsonSerializerReader::SerializeArray(FJsonFieldName Name, FJsonSerializableArray& Array)
{
	const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
	if (!JsonObject->TryGetArrayField(Name, Elements))
		return;
	for (const TSharedPtr<FJsonValue>& Element : *Elements)
		if (Element.IsValid() && Element->Type == EJson::String)
			Array.Add(Element->AsString());
}

void FJsonSerializerReader::SerializeMap(FJsonFieldName Name, FJsonSerializableKeyValueMap& Map)
{
	const TSharedPtr<FJsonObject>* Members = nullptr;
	if (!JsonObject->TryGetObjectField(Name, Members))
		return;
	for (const auto& Member : (*Members)->Values)
		if (Member.Value.IsValid() && Member.Value->Type == EJson::String)
			Map.Add(Member.Key, Member.Value->AsString());
}

// Takes the string members of the reader's own object, not of a nested one, so names that the
// record also reads as separate fields end up in Map as well.
void FJsonSerializerReader::SerializeSimpleMap(FJsonSerializableKeyValueMap& Map)
{
	for (const auto& Member : JsonObject->Values)
		if (Member.Value.IsValid() && Member.Value->Type == EJson::String)
			Map.Add(Member.Key, Member.Value->AsString());
}

// ---- Writing ----

void FJsonSerializerWriterBase::Serialize(FJsonFieldName Name, FDateTime& Value)
{
	// A date with zero or negative ticks is left out altogether; reading the result back then
	// leaves the target's date untouched.
	if (Value.GetTicks() > 0)
		Writer.WriteValue(Name, Value.ToIso8601());
}

void FJsonSerializerWriterBase::SerializeArray(FJsonFieldName Name, FJsonSerializableArray& Array)
{
	Writer.WriteArrayStart(Name);
	for (const FString& Element : Array)
		Writer.WriteValue(Element);
	Writer.WriteArrayEnd();
}

void FJsonSerializerWriterBase::SerializeMap(FJsonFieldName Name, FJsonSerializableKeyValueMap& Map)
{
	Writer.WriteObjectStart(Name);
	for (const auto& Pair : Map)
		Writer.WriteValue(Pair.Key, Pair.Value);
	Writer.WriteObjectEnd();
}

// Writes no object start or end of its own: the pairs join the object that is already open,
// mirroring the reader's version.
void FJsonSerializerWriterBase::SerializeSimpleMap(FJsonSerializableKeyValueMap& Map)
{
	for (const auto& Pair : Map)
		Writer.WriteValue(Pair.Key, Pair.Value);
}

// ---- The record base ----

const FString FJsonSerializable::ToJson(bool bPrettyPrint) const
{
	FString Json;
	if (bPrettyPrint)
	{
		TSharedRef<TJsonWriter<>> Writer = TJsonWriterFactory<>::Create(&Json);
		ToJson(Writer, false);
		Writer->Close();
	}
	else
	{
		// The print policy is part of the writer's type, so the branches cannot share a variable,
		// and each call picks its own ToJson overload below.
		TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>> Writer =
		    TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Json);
		ToJson(Writer, false);
		Writer->Close();
	}
	return Json;
}

// Serialize reads as well as writes, so it is not const; writing leaves the record unchanged.
void FJsonSerializable::ToJson(TSharedRef<TJsonWriter<>>& JsonWriter, bool bFlatObject) const
{
	FJsonSerializerWriter<> Serializer(JsonWriter);
	const_cast<FJsonSerializable*>(this)->Serialize(Serializer, bFlatObject);
}

void FJsonSerializable::ToJson(TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>>& JsonWriter,
                               bool bFlatObject) const
{
	FJsonSerializerWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>> Serializer(JsonWriter);
	const_cast<FJsonSerializable*>(this)->Serialize(Serializer, bFlatObject);
}

// Returns false, with the record untouched, when the text does not parse or yields no object. True
// does not mean that the expected fields were present.
bool FJsonSerializable::FromJson(const FString& Json)
{
	TSharedPtr<FJsonObject> JsonObject;
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Json);
	if (!FJsonSerializer::Deserialize(Reader, JsonObject) || !JsonObject.IsValid())
		return false;
	FJsonSerializerReader Serializer(JsonObject);
	Serialize(Serializer, false);
	return true;
}

bool FJsonSerializable::FromJson(TSharedPtr<FJsonObject> JsonObject)
{
	if (!JsonObject.IsValid())
		return false;
	FJsonSerializerReader Serializer(JsonObject);
	Serialize(Serializer, false);
	return true;
}
