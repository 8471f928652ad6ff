// JSON records: FJsonSerializable (also FOnlineJsonSerializable) and the two-way FJsonSerializerBase.
//
// A record names its keys once, in Serialize(Serializer, bFlatObject), with the JSON_SERIALIZE... macros between
// BEGIN_JSON_SERIALIZER and END_JSON_SERIALIZER; the same code reads (Serializer.IsLoading()) and writes.
//
// Contract:
// - Reading MUST leave a field as it was when its key is missing or holds another JSON type (a number for a text,
//   a text for a number, null for anything, a number out of the field's range). Dates are read from ISO 8601
//   text; text that does not parse leaves the date as it was.
// - Writing emits the keys in Serialize order; a zero date (no ticks) is not written.
// - Arrays of records append one record per element; an element that is not an object appends a default record.
//   A nested record is read only when its key holds an object. A map of records gets one entry per member; a
//   member that is not an object gives a default record.
// - With bFlatObject false the record opens and closes its own object; with true its keys go into the object that
//   the caller has open.
// - FromJson fails only when it is given no object (text that does not parse to an object, or a null pointer).
#pragma once

#include "DateTime.h"
#include "Dom/JsonObject.h"
#include "Map.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Serialization/JsonWriter.h"
#include "Text.h"

using FJsonSerializableArray = TArray<FString>;
using FJsonSerializableKeyValueMap = TMap<FString, FString>;

class FJsonSerializerBase
{
public:
	virtual ~FJsonSerializerBase() = default;

	virtual bool IsLoading() const = 0;
	virtual bool IsSaving() const = 0;
	// The object being read (null while writing).
	virtual TSharedPtr<FJsonObject> GetObject() = 0;

	virtual void StartObject() = 0;
	virtual void StartObject(FJsonFieldName Name) = 0;
	virtual void EndObject() = 0;
	virtual void StartArray() = 0;
	virtual void StartArray(FJsonFieldName Name) = 0;
	virtual void EndArray() = 0;

	virtual void Serialize(FJsonFieldName Name, int32& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, uint32& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, int64& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, bool& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, FString& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, FText& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, float& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, double& Value) = 0;
	virtual void Serialize(FJsonFieldName Name, FDateTime& Value) = 0;
	// An array of texts; reading keeps the elements that are JSON strings.
	virtual void SerializeArray(FJsonFieldName Name, FJsonSerializableArray& Array) = 0;
	// A text-to-text map as a JSON object; reading keeps the members whose value is a JSON string.
	virtual void SerializeMap(FJsonFieldName Name, FJsonSerializableKeyValueMap& Map) = 0;
	// The same, flattened into the current object: every member of it whose value is a JSON string.
	virtual void SerializeSimpleMap(FJsonSerializableKeyValueMap& Map) = 0;

	virtual void WriteIdentifierPrefix(FJsonFieldName Name) = 0;
	virtual void WriteRawJSONValue(const FString& Value) = 0;
};

class FJsonSerializerReader final : public FJsonSerializerBase
{
public:
	explicit FJsonSerializerReader(TSharedPtr<FJsonObject> InJsonObject) : JsonObject(std::move(InJsonObject)) {}

	bool IsLoading() const override { return true; }
	bool IsSaving() const override { return false; }
	TSharedPtr<FJsonObject> GetObject() override { return JsonObject; }

	// The reader works on the object it was given; structure markers have nothing to do.
	void StartObject() override {}
	void StartObject(FJsonFieldName) override {}
	void EndObject() override {}
	void StartArray() override {}
	void StartArray(FJsonFieldName) override {}
	void EndArray() override {}

	void Serialize(FJsonFieldName Name, int32& Value) override;
	void Serialize(FJsonFieldName Name, uint32& Value) override;
	void Serialize(FJsonFieldName Name, int64& Value) override;
	void Serialize(FJsonFieldName Name, bool& Value) override;
	void Serialize(FJsonFieldName Name, FString& Value) override;
	void Serialize(FJsonFieldName Name, FText& Value) override;
	void Serialize(FJsonFieldName Name, float& Value) override;
	void Serialize(FJsonFieldName Name, double& Value) override;
	void Serialize(FJsonFieldName Name, FDateTime& Value) override;
	void SerializeArray(FJsonFieldName Name, FJsonSerializableArray& Array) override;
	void SerializeMap(FJsonFieldName Name, FJsonSerializableKeyValueMap& Map) override;
	void SerializeSimpleMap(FJsonSerializableKeyValueMap& Map) override;

	void WriteIdentifierPrefix(FJsonFieldName) override {}
	void WriteRawJSONValue(const FString&) override {}

private:
	TSharedPtr<FJsonObject> JsonObject;
};

// Writes through any JSON writer; the writer's print policy decides pretty or condensed.
class FJsonSerializerWriterBase : public FJsonSerializerBase
{
public:
	bool IsLoading() const override { return false; }
	bool IsSaving() const override { return true; }
	TSharedPtr<FJsonObject> GetObject() override { return TSharedPtr<FJsonObject>(); }

	void StartObject() override { Writer.WriteObjectStart(); }
	void StartObject(FJsonFieldName Name) override { Writer.WriteObjectStart(Name); }
	void EndObject() override { Writer.WriteObjectEnd(); }
	void StartArray() override { Writer.WriteArrayStart(); }
	void StartArray(FJsonFieldName Name) override { Writer.WriteArrayStart(Name); }
	void EndArray() override { Writer.WriteArrayEnd(); }

	void Serialize(FJsonFieldName Name, int32& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, uint32& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, int64& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, bool& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, FString& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, FText& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, float& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, double& Value) override { Writer.WriteValue(Name, Value); }
	void Serialize(FJsonFieldName Name, FDateTime& Value) override;
	void SerializeArray(FJsonFieldName Name, FJsonSerializableArray& Array) override;
	void SerializeMap(FJsonFieldName Name, FJsonSerializableKeyValueMap& Map) override;
	void SerializeSimpleMap(FJsonSerializableKeyValueMap& Map) override;

	void WriteIdentifierPrefix(FJsonFieldName Name) override { Writer.WriteIdentifierPrefix(Name); }
	void WriteRawJSONValue(const FString& Value) override { Writer.WriteRawJSONValue(Value); }

protected:
	explicit FJsonSerializerWriterBase(FJsonWriterBase& InWriter) : Writer(InWriter) {}

private:
	FJsonWriterBase& Writer;
};

template <class CharType = TCHAR, class PrintPolicy = TPrettyJsonPrintPolicy<CharType>>
class FJsonSerializerWriter final : public FJsonSerializerWriterBase
{
public:
	explicit FJsonSerializerWriter(TSharedRef<TJsonWriter<CharType, PrintPolicy>> InJsonWriter)
	    : FJsonSerializerWriterBase(*InJsonWriter), JsonWriter(std::move(InJsonWriter))
	{
	}

private:
	TSharedRef<TJsonWriter<CharType, PrintPolicy>> JsonWriter;
};

// The record base. Virtual operations in this order: destructor, the three ToJson forms, the two FromJson forms,
// Serialize.
struct FJsonSerializable
{
	virtual ~FJsonSerializable() = default;

	// The record as JSON text, pretty-printed or condensed.
	virtual const FString ToJson(bool bPrettyPrint = true) const;
	virtual void ToJson(TSharedRef<TJsonWriter<>>& JsonWriter, bool bFlatObject = false) const;
	virtual void ToJson(TSharedRef<TJsonWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>>& JsonWriter,
	                    bool bFlatObject = false) const;
	// False only when the text is not a JSON object; fields whose keys are missing or mistyped keep their values.
	virtual bool FromJson(const FString& Json);
	// False only for a null object.
	virtual bool FromJson(TSharedPtr<FJsonObject> JsonObject);

	virtual void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) = 0;
};

// The online subsystem's name for the same base.
using FOnlineJsonSerializable = FJsonSerializable;
using FOnlineJsonSerializerBase = FJsonSerializerBase;

namespace JixJsonSerializer
{
template <typename ElementType>
void SerializeArraySerializable(FJsonSerializerBase& Serializer, FJsonFieldName Name, TArray<ElementType>& Array)
{
	if (Serializer.IsLoading())
	{
		const TSharedPtr<FJsonObject> Object = Serializer.GetObject();
		const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
		if (!Object.IsValid() || !Object->TryGetArrayField(Name, Elements))
			return;
		Array.Reserve(Array.Num() + Elements->Num());
		for (const TSharedPtr<FJsonValue>& Element : *Elements)
		{
			ElementType& Record = Array.AddDefaulted_GetRef();
			if (Element.IsValid())
				Record.FromJson(Element->AsObject());
		}
	}
	else
	{
		Serializer.StartArray(Name);
		for (ElementType& Record : Array)
			Record.Serialize(Serializer, false);
		Serializer.EndArray();
	}
}

template <typename MapType>
void SerializeMapSerializable(FJsonSerializerBase& Serializer, FJsonFieldName Name, MapType& Map)
{
	using ElementType = typename MapType::ValueType;
	if (Serializer.IsLoading())
	{
		const TSharedPtr<FJsonObject> Object = Serializer.GetObject();
		const TSharedPtr<FJsonObject>* Members = nullptr;
		if (!Object.IsValid() || !Object->TryGetObjectField(Name, Members))
			return;
		for (const auto& Member : (*Members)->Values)
		{
			ElementType Record;
			if (Member.Value.IsValid())
				Record.FromJson(Member.Value->AsObject());
			Map.Add(Member.Key, std::move(Record));
		}
	}
	else
	{
		Serializer.StartObject(Name);
		for (auto& Pair : Map)
		{
			Serializer.WriteIdentifierPrefix(Pair.Key);
			Pair.Value.Serialize(Serializer, false);
		}
		Serializer.EndObject();
	}
}

template <typename RecordType>
void SerializeObjectSerializable(FJsonSerializerBase& Serializer, FJsonFieldName Name, RecordType& Record)
{
	if (Serializer.IsLoading())
	{
		const TSharedPtr<FJsonObject> Object = Serializer.GetObject();
		const TSharedPtr<FJsonObject>* Nested = nullptr;
		if (Object.IsValid() && Object->TryGetObjectField(Name, Nested))
			Record.FromJson(*Nested);
	}
	else
	{
		Serializer.StartObject(Name);
		Record.Serialize(Serializer, true);
		Serializer.EndObject();
	}
}
} // namespace JixJsonSerializer

#define BEGIN_JSON_SERIALIZER                                                                                          \
	virtual void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override                                 \
	{                                                                                                                  \
		if (!bFlatObject)                                                                                              \
		{                                                                                                              \
			Serializer.StartObject();                                                                                  \
		}

#define END_JSON_SERIALIZER                                                                                            \
	if (!bFlatObject)                                                                                                  \
	{                                                                                                                  \
		Serializer.EndObject();                                                                                        \
	}                                                                                                                  \
	}

// A text, number, bool, FText or FDateTime field.
#define JSON_SERIALIZE(JsonName, JsonValue) Serializer.Serialize(TEXT(JsonName), JsonValue)
// An array of texts.
#define JSON_SERIALIZE_ARRAY(JsonName, JsonArray) Serializer.SerializeArray(TEXT(JsonName), JsonArray)
// A text-to-text map (FJsonSerializableKeyValueMap) as a JSON object.
#define JSON_SERIALIZE_MAP(JsonName, JsonMap) Serializer.SerializeMap(TEXT(JsonName), JsonMap)
// A text-to-text map flattened into the record's own object.
#define JSON_SERIALIZE_SIMPLECOPY(JsonMap) Serializer.SerializeSimpleMap(JsonMap)
// An array of records.
#define JSON_SERIALIZE_ARRAY_SERIALIZABLE(JsonName, JsonArray, ElementType)                                            \
	::JixJsonSerializer::SerializeArraySerializable<ElementType>(Serializer, TEXT(JsonName), JsonArray)
// A text-to-record map as a JSON object with one member per entry.
#define JSON_SERIALIZE_MAP_SERIALIZABLE(JsonName, JsonMap, ElementType)                                                \
	::JixJsonSerializer::SerializeMapSerializable(Serializer, TEXT(JsonName), JsonMap)
// A nested record, read only when the key holds an object.
#define JSON_SERIALIZE_OBJECT_SERIALIZABLE(JsonName, JsonSerializableObject)                                           \
	::JixJsonSerializer::SerializeObjectSerializable(Serializer, TEXT(JsonName), JsonSerializableObject)

// The online subsystem's spellings of the same macros.
#define BEGIN_ONLINE_JSON_SERIALIZER BEGIN_JSON_SERIALIZER
#define END_ONLINE_JSON_SERIALIZER END_JSON_SERIALIZER
#define ONLINE_JSON_SERIALIZE(JsonName, JsonValue) JSON_SERIALIZE(JsonName, JsonValue)
#define ONLINE_JSON_SERIALIZE_ARRAY(JsonName, JsonArray) JSON_SERIALIZE_ARRAY(JsonName, JsonArray)
#define ONLINE_JSON_SERIALIZE_MAP(JsonName, JsonMap) JSON_SERIALIZE_MAP(JsonName, JsonMap)
#define ONLINE_JSON_SERIALIZE_SIMPLECOPY(JsonMap) JSON_SERIALIZE_SIMPLECOPY(JsonMap)
#define ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE(JsonName, JsonArray, ElementType)                                     \
	JSON_SERIALIZE_ARRAY_SERIALIZABLE(JsonName, JsonArray, ElementType)
#define ONLINE_JSON_SERIALIZE_MAP_SERIALIZABLE(JsonName, JsonMap, ElementType)                                         \
	JSON_SERIALIZE_MAP_SERIALIZABLE(JsonName, JsonMap, ElementType)
#define ONLINE_JSON_SERIALIZE_OBJECT_SERIALIZABLE(JsonName, JsonSerializableObject)                                    \
	JSON_SERIALIZE_OBJECT_SERIALIZABLE(JsonName, JsonSerializableObject)
