#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"

#include "JsonArena.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace
{
// One large text buffer is kept for the next large text, so a stream of large answers neither grows and shrinks
// the heap nor faults fresh pages in for every copy.
class FTextBufferCache
{
public:
	static constexpr size_t MinCachedBytes = 256 * 1024;
	static constexpr size_t MaxCachedBytes = 16 * 1024 * 1024;

	char* Take(size_t Bytes, size_t& OutCapacity)
	{
		if (Bytes >= MinCachedBytes)
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (Cached && CachedCapacity >= Bytes)
			{
				char* Result = Cached;
				OutCapacity = CachedCapacity;
				Cached = nullptr;
				CachedCapacity = 0;
				return Result;
			}
		}
		OutCapacity = Bytes;
		return static_cast<char*>(::operator new(Bytes));
	}

	void Give(char* Buffer, size_t Capacity)
	{
		if (Capacity >= MinCachedBytes && Capacity <= MaxCachedBytes)
		{
			// Keep the larger of the two; free the other.
			std::lock_guard<std::mutex> Lock(Mutex);
			if (Capacity > CachedCapacity)
			{
				std::swap(Buffer, Cached);
				std::swap(Capacity, CachedCapacity);
			}
		}
		::operator delete(static_cast<void*>(Buffer));
	}

private:
	std::mutex Mutex;
	char* Cached = nullptr;
	size_t CachedCapacity = 0;
};

FTextBufferCache& GetTextBufferCache()
{
	// Never destroyed: readers may outlive this file's statics.
	static FTextBufferCache* Cache = new FTextBufferCache();
	return *Cache;
}
} // namespace

FJsonReaderBase::FJsonReaderBase(std::string_view Text) : Length(Text.size())
{
	Buffer = GetTextBufferCache().Take(Text.size() + simdjson::SIMDJSON_PADDING, Capacity);
	if (!Text.empty())
		std::memcpy(Buffer, Text.data(), Text.size());
	std::memset(Buffer + Text.size(), 0, simdjson::SIMDJSON_PADDING);
}

FJsonReaderBase::~FJsonReaderBase()
{
	GetTextBufferCache().Give(Buffer, Capacity);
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

	// Made as the type the caller stores (a value or an object), moving the pointer all the way: converting a
	// shared pointer by copy would cost two atomic operations per node.
	template <typename T, typename... Args> TSharedPtr<FJsonValue> MakeValue(Args&&... InArgs)
	{
		return TSharedPtr<FJsonValue>(std::shared_ptr<FJsonValue>(
		    std::allocate_shared<T>(TJsonArenaAllocator<T>(Arena), std::forward<Args>(InArgs)...)));
	}
	TSharedPtr<FJsonObject> MakeObject()
	{
		return TSharedPtr<FJsonObject>(std::allocate_shared<FJsonObject>(TJsonArenaAllocator<FJsonObject>(Arena)));
	}

	TSharedPtr<FJsonObject> BuildObject(simdjson::dom::object Object)
	{
		TSharedPtr<FJsonObject> Result = MakeObject();
		FJsonObjectValues& Values = Result->Values;
		Values.ReserveInArena(Arena, int32(Object.size()));
		// Names whose length and end letters (ignoring case) were not seen before in this object cannot repeat
		// an earlier name, so most fields skip the duplicate search.
		uint64 Seen = 0;
		for (simdjson::dom::key_value_pair Field : Object)
		{
			const std::string_view Key = Field.key;
			const uint64 Bit = uint64(1) << (NameFilterHash(Key) & 63);
			if (Seen & Bit)
				Values.Add(FString(Key), BuildValue(Field.value));
			else
				Values.AppendNew(FString(Key), BuildValue(Field.value));
			Seen |= Bit;
		}
		return Result;
	}

	TArray<TSharedPtr<FJsonValue>> BuildArray(simdjson::dom::array Array)
	{
		TArray<TSharedPtr<FJsonValue>> Values;
		Values.Reserve(int32(Array.size()));
		for (element Child : Array)
			Values.Add(BuildValue(Child));
		return Values;
	}

	TSharedPtr<FJsonValue> BuildValue(element Element)
	{
		switch (Element.type())
		{
		case element_type::OBJECT:
			return MakeValue<FJsonValueObject>(BuildObject(Element.get_object().value_unsafe()));
		case element_type::ARRAY:
			return MakeValue<FJsonValueArray>(BuildArray(Element.get_array().value_unsafe()));
		case element_type::STRING:
		{
			// The text goes into the arena beside the node instead of a heap block of its own.
			const std::string_view Text = Element.get_string().value_unsafe();
			char* Copy = Arena->AllocateText(Text.size());
			std::memcpy(Copy, Text.data(), Text.size());
			return MakeValue<FJsonValueString>(FJsonValueString::FBorrowed(), Copy, Text.size());
		}
		case element_type::INT64:
			return MakeValue<FJsonValueNumber>(Element.get_int64().value_unsafe());
		case element_type::UINT64:
			return MakeValue<FJsonValueNumber>(Element.get_uint64().value_unsafe());
		case element_type::DOUBLE:
			return MakeValue<FJsonValueNumber>(Element.get_double().value_unsafe());
		case element_type::BOOL:
			return MakeValue<FJsonValueBoolean>(Element.get_bool().value_unsafe());
		case element_type::NULL_VALUE:
			break;
		}
		return MakeValue<FJsonValueNull>();
	}

private:
	static uint32 NameFilterHash(std::string_view Key)
	{
		if (Key.empty())
			return 0;
		auto Lower = [](char C) { return uint32(uint8((C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C)); };
		return uint32(Key.size()) * 31u + Lower(Key.front()) * 7u + Lower(Key.back());
	}

	FJsonArena* Arena;
};

namespace
{
// Parsers keep their buffers between documents; a very large document gets a parser of its own so that the
// per-thread one does not hold on to its memory.
constexpr size_t ReusableParserCapacity = 8 * 1024 * 1024;

// The parser refuses integers beyond 64 bits, which JSON allows. For a document that holds some, this gives a copy
// with each such integer marked as a decimal ("...0" -> "...0.0"), so it reads as the nearest double; false when
// there is none to mark.
bool FitsIn64Bits(std::string_view Digits, bool bNegative)
{
	const std::string_view Limit =
	    bNegative ? std::string_view("9223372036854775808") : std::string_view("18446744073709551615");
	if (Digits.size() != Limit.size())
		return Digits.size() < Limit.size();
	return Digits <= Limit;
}

bool MarkWideIntegers(std::string_view Text, std::string& Out)
{
	bool bMarked = false;
	bool bInString = false;
	Out.reserve(Text.size() + 64);
	for (size_t I = 0; I < Text.size();)
	{
		const char C = Text[I];
		if (bInString)
		{
			Out += C;
			if (C == '\\' && I + 1 < Text.size())
				Out += Text[++I];
			else if (C == '"')
				bInString = false;
			++I;
			continue;
		}
		if (C == '"')
		{
			bInString = true;
			Out += C;
			++I;
			continue;
		}
		if (C == '-' || (C >= '0' && C <= '9'))
		{
			size_t End = I + (C == '-' ? 1 : 0);
			while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9')
				++End;
			const bool bNegative = C == '-';
			const std::string_view Digits = Text.substr(I + (bNegative ? 1 : 0), End - I - (bNegative ? 1 : 0));
			const bool bInteger = End >= Text.size() || (Text[End] != '.' && Text[End] != 'e' && Text[End] != 'E');
			if (!bInteger)
			{
				// The fraction and exponent belong to this number: their digits are not integers of their own.
				while (End < Text.size() &&
				       ((Text[End] >= '0' && Text[End] <= '9') || Text[End] == '.' || Text[End] == 'e' ||
				        Text[End] == 'E' || Text[End] == '+' || Text[End] == '-'))
					++End;
			}
			Out.append(Text.data() + I, End - I);
			if (bInteger && !FitsIn64Bits(Digits, bNegative))
			{
				Out += ".0";
				bMarked = true;
			}
			I = End;
			continue;
		}
		Out += C;
		++I;
	}
	return bMarked;
}

template <typename Fn> bool Parse(FJsonReaderBase& Reader, Fn&& OnRoot)
{
	thread_local simdjson::dom::parser SharedParser;
	simdjson::dom::parser LargeParser;
	simdjson::dom::parser& Parser = Reader.GetTextLength() > ReusableParserCapacity ? LargeParser : SharedParser;

	element Root;
	simdjson::error_code Error = Parser.parse(Reader.GetPaddedText(), Reader.GetTextLength(), false).get(Root);
	if (Error == simdjson::NUMBER_ERROR)
	{
		std::string Marked;
		if (MarkWideIntegers(std::string_view(Reader.GetPaddedText(), Reader.GetTextLength()), Marked))
		{
			const simdjson::padded_string Padded(Marked);
			if (Parser.parse(Padded).get(Root) == simdjson::SUCCESS)
				return OnRoot(Root);
		}
	}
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
	return Parse(Reader,
	             [&](element Root)
	             {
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
	return Parse(Reader,
	             [&](element Root)
	             {
		             if (Root.type() != element_type::ARRAY)
		             {
			             Reader.SetErrorMessage(TEXT("The JSON document is not an array."));
			             return false;
		             }
		             OutArray = FJsonDomBuilder().BuildArray(Root.get_array().value_unsafe());
		             return true;
	             });
}

bool FJsonSerializer::DeserializeValue(FJsonReaderBase& Reader, TSharedPtr<FJsonValue>& OutValue)
{
	return Parse(Reader,
	             [&](element Root)
	             {
		             OutValue = FJsonDomBuilder().BuildValue(Root);
		             return true;
	             });
}
