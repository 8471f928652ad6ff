#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"

#include "JsonArena.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

FJsonReaderBase::FJsonReaderBase(std::string_view Text)
	: Buffer(new char[Text.size() + simdjson::SIMDJSON_PADDING]), Length(Text.size())
{
	if (!Text.empty())
		std::memcpy(Buffer.get(), Text.data(), Text.size());
	std::memset(Buffer.get() + Text.size(), 0, simdjson::SIMDJSON_PADDING);
}

using simdjson::dom::element;
using simdjson::dom::element_type;

// Builds our DOM from simdjson's document, every node in one arena.
class FJsonDomBuilder
{
public:
	FJsonDomBuilder() : Arena(new FJsonArena()) {}
	~FJsonDomBuilder() { Arena->FinishBuilding(); }
	FJsonDomBuilder(const FJsonDomBuilder&) = delete;
	FJsonDomBuilder& operator=(const FJsonDomBuilder&) = delete;

	template <typename T, typename... Args> TSharedPtr<T> Make(Args&&... InArgs)
	{
		return TSharedPtr<T>(std::allocate_shared<T>(TJsonArenaAllocator<T>(Arena), std::forward<Args>(InArgs)...));
	}

	TSharedPtr<FJsonObject> BuildObject(simdjson::dom::object Object)
	{
		TSharedPtr<FJsonObject> Result = Make<FJsonObject>();
		FJsonObjectValues& Values = Result->Values;
		Values.ReserveInArena(Arena, int32(Object.size()));
		for (simdjson::dom::key_value_pair Field : Object)
			Values.Add(FString(Field.key), BuildValue(Field.value));
		return Result;
	}

	TSharedPtr<FJsonValue> BuildValue(element Element)
	{
		switch (Element.type())
		{
		case element_type::OBJECT:
			return Make<FJsonValueObject>(BuildObject(Element.get_object().value_unsafe()));
		case element_type::ARRAY:
		{
			simdjson::dom::array Array = Element.get_array().value_unsafe();
			TArray<TSharedPtr<FJsonValue>> Values;
			Values.Reserve(int32(Array.size()));
			for (element Child : Array)
				Values.Add(BuildValue(Child));
			return Make<FJsonValueArray>(std::move(Values));
		}
		case element_type::STRING:
			return Make<FJsonValueString>(FString(Element.get_string().value_unsafe()));
		case element_type::INT64:
			return Make<FJsonValueNumber>(Element.get_int64().value_unsafe());
		case element_type::UINT64:
			return Make<FJsonValueNumber>(Element.get_uint64().value_unsafe());
		case element_type::DOUBLE:
			return Make<FJsonValueNumber>(Element.get_double().value_unsafe());
		case element_type::BOOL:
			return Make<FJsonValueBoolean>(Element.get_bool().value_unsafe());
		case element_type::NULL_VALUE:
			break;
		}
		return Make<FJsonValueNull>();
	}

private:
	FJsonArena* Arena;
};

namespace
{
// Parsers keep their buffers between documents; a very large document gets a parser of its own so that the
// per-thread one does not hold on to its memory.
constexpr size_t ReusableParserCapacity = 64 * 1024 * 1024;

template <typename Fn> bool Parse(FJsonReaderBase& Reader, Fn&& OnRoot)
{
	thread_local simdjson::dom::parser SharedParser;
	simdjson::dom::parser LargeParser;
	simdjson::dom::parser& Parser = Reader.GetTextLength() > ReusableParserCapacity ? LargeParser : SharedParser;

	simdjson::dom::element Root;
	const simdjson::error_code Error = Parser.parse(Reader.GetPaddedText(), Reader.GetTextLength(), false).get(Root);
	if (Error != simdjson::SUCCESS)
	{
		Reader.SetErrorMessage(FString(simdjson::error_message(Error)));
		return false;
	}
	return OnRoot(Root);
}
} // namespace

bool FJsonSerializer::DeserializeObject(FJsonReaderBase& Reader, TSharedPtr<FJsonObject>& OutObject)
{
	return Parse(Reader, [&](element Root) {
		if (Root.type() != element_type::OBJECT)
		{
			Reader.SetErrorMessage(TEXT("The JSON document is not an object."));
			return false;
		}
		OutObject = FJsonDomBuilder().BuildObject(Root.get_object().value_unsafe());
		return true;
	});
}

bool FJsonSerializer::DeserializeArray(FJsonReaderBase& Reader, TArray<TSharedPtr<FJsonValue>>& OutArray)
{
	return Parse(Reader, [&](element Root) {
		if (Root.type() != element_type::ARRAY)
		{
			Reader.SetErrorMessage(TEXT("The JSON document is not an array."));
			return false;
		}
		TSharedPtr<FJsonValue> Array = FJsonDomBuilder().BuildValue(Root);
		OutArray = std::move(static_cast<FJsonValueArray*>(Array.Get())->Value);
		return true;
	});
}

bool FJsonSerializer::DeserializeValue(FJsonReaderBase& Reader, TSharedPtr<FJsonValue>& OutValue)
{
	return Parse(Reader, [&](element Root) {
		OutValue = FJsonDomBuilder().BuildValue(Root);
		return true;
	});
}
