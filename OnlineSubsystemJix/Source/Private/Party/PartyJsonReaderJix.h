// A JSON record reader that takes a field only when its key is spelled exactly as the record names it: the party
// protocol's keys are case-sensitive ("appid" and "appId" are different keys), while the platform's objects look
// keys up ignoring case. Game thread only, like the records it fills.
#pragma once

#include "JsonSerializable.h"

#include <string_view>
#include <unordered_set>

class FExactKeyJsonSerializerReader final : public FJsonSerializerBase
{
public:
	explicit FExactKeyJsonSerializerReader(TSharedPtr<FJsonObject> InJsonObject);

	bool IsLoading() const override { return true; }
	bool IsSaving() const override { return false; }
	TSharedPtr<FJsonObject> GetObject() override { return Inner.GetObject(); }

	void StartObject() override {}
	void StartObject(FJsonFieldName) override {}
	void EndObject() override {}
	void StartArray() override {}
	void StartArray(FJsonFieldName) override {}
	void EndArray() override {}

	void Serialize(FJsonFieldName Name, int32& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, uint32& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, int64& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, bool& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, FString& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, FText& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, float& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, double& Value) override { Read(Name, Value); }
	void Serialize(FJsonFieldName Name, FDateTime& Value) override { Read(Name, Value); }
	void SerializeArray(FJsonFieldName Name, FJsonSerializableArray& Array) override
	{
		if (HasExactKey(Name))
		{
			Inner.SerializeArray(Name, Array);
		}
	}
	void SerializeMap(FJsonFieldName Name, FJsonSerializableKeyValueMap& Map) override
	{
		if (HasExactKey(Name))
		{
			Inner.SerializeMap(Name, Map);
		}
	}
	void SerializeSimpleMap(FJsonSerializableKeyValueMap& Map) override { Inner.SerializeSimpleMap(Map); }

	void WriteIdentifierPrefix(FJsonFieldName) override {}
	void WriteRawJSONValue(const FString&) override {}

	// Reads the record from JSON text with exact keys; false (record untouched) when the text is not an object.
	static bool ReadRecord(FJsonSerializable& Record, const FString& Json);
	// The same from a parsed object; false for none.
	static bool ReadRecord(FJsonSerializable& Record, const TSharedPtr<FJsonObject>& JsonObject);

private:
	template <typename T> void Read(FJsonFieldName Name, T& Value)
	{
		if (HasExactKey(Name))
		{
			Inner.Serialize(Name, Value);
		}
	}
	bool HasExactKey(FJsonFieldName Name) const { return Keys.count(Name.View()) != 0; }

	FJsonSerializerReader Inner;
	// Views into the object's own key texts, which it keeps for the reader's lifetime.
	std::unordered_set<std::string_view> Keys;
};
