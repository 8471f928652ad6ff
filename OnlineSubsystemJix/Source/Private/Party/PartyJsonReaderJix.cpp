/*
 * Fills a record from JSON by noting the object's exact key spellings first, then letting the
 * record's own Serialize pull only the fields whose names match.
 */
#include "Party/PartyJsonReaderJix.h"

FExactKeyJsonSerializerReader::FExactKeyJsonSerializerReader(TSharedPtr<FJsonObject> InJsonObject) : Inner(InJsonObject)
{
	if (InJsonObject.IsValid())
	{
		Keys.reserve(size_t(InJsonObject->Values.Num()));
		// Iterate by reference: the stored views point into these keys, and a copy could leave
		// them dangling.
		for (const auto& Field : InJsonObject->Values)
		{
			Keys.insert(Field.Key.View());
		}
	}
}

bool FExactKeyJsonSerializerReader::ReadRecord(FJsonSerializable& Record, const FString& Json)
{
	TSharedPtr<FJsonObject> JsonObject;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Json), JsonObject))
	{
		return false;
	}
	return ReadRecord(Record, JsonObject);
}

bool FExactKeyJsonSerializerReader::ReadRecord(FJsonSerializable& Record, const TSharedPtr<FJsonObject>& JsonObject)
{
	if (!JsonObject.IsValid())
	{
		return false;
	}
	FExactKeyJsonSerializerReader Reader(JsonObject);
	// True doesn't mean every field was found: with only "appid" present, a field named "appId" is
	// skipped and keeps its earlier value.
	Record.Serialize(Reader, false);
	return true;
}
