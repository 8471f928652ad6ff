#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"

#include "JsonArena.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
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

// Makes the nodes of one document, every node in one arena.
class FJsonNodeMaker
{
public:
	FJsonNodeMaker() : Arena(new FJsonArena()), OuterArena(GJsonBuildingArena) { GJsonBuildingArena = Arena; }
	~FJsonNodeMaker()
	{
		GJsonBuildingArena = OuterArena;
		Arena->FinishBuilding();
	}
	FJsonNodeMaker(const FJsonNodeMaker&) = delete;
	FJsonNodeMaker& operator=(const FJsonNodeMaker&) = delete;

protected:
	// Made as the type the caller stores (a value or an object), moving the pointer all the way: converting a
	// shared pointer by copy would cost two atomic operations per node.
	template <typename T, typename... Args> [[gnu::always_inline]] TSharedPtr<FJsonValue> MakeValue(Args&&... InArgs)
	{
		return TSharedPtr<FJsonValue>(std::shared_ptr<FJsonValue>(
		    std::allocate_shared<T>(TJsonArenaAllocator<T>(), std::forward<Args>(InArgs)...)));
	}
	TSharedPtr<FJsonObject> MakeObject(int32 FieldCount)
	{
		TSharedPtr<FJsonObject> Result(std::allocate_shared<FJsonObject>(TJsonArenaAllocator<FJsonObject>()));
		Result->Values.ReserveInArena(Arena, FieldCount);
		return Result;
	}
	// The text goes into the arena beside the node instead of a heap block of its own.
	[[gnu::always_inline]] TSharedPtr<FJsonValue> MakeString(std::string_view Text)
	{
		char* Copy = Arena->AllocateText(Text.size());
		CopyText(Copy, Text.data(), Text.size());
		return MakeString(Copy, Text.size());
	}
	[[gnu::always_inline]] TSharedPtr<FJsonValue> MakeString(const char* ArenaText, size_t Length)
	{
		return MakeValue<FJsonValueString>(FJsonValueString::FBorrowed(), ArenaText, Length);
	}

	// Names whose length and end letters (ignoring case) were not seen before in this object cannot repeat an
	// earlier name, so most fields skip the duplicate search and are made in place. Seen is the object's filter.
	// Key lies in the parsed document's string buffer: each name there ends in a NUL and the buffer is padded, so
	// the first InlineName bytes from a name's start can always be read.
	template <typename ValueFn>
	[[gnu::always_inline]] static void AddField(FJsonObjectValues& Values, std::string_view Key, uint64& Seen,
	                                            ValueFn&& MakeFieldValue)
	{
		const uint64 Bit = uint64(1) << (NameFilterHash(Key) & 63);
		// A container the reader is building has no removed fields.
		if (Values.SlotNum == Values.SlotMax) [[unlikely]]
		{
			// More fields than the container's size hint said.
			Values.Add(FString(Key), MakeFieldValue());
			Seen |= Bit;
			return;
		}
		if (Seen & Bit)
		{
			// A repeated name takes the place of the earlier field, with the later spelling and value.
			const int32 Existing = Values.FindSlot(Key);
			if (Existing != INDEX_NONE)
			{
				FJsonObjectValues::ElementType& Field = Values.Data[Existing];
				Field.Key = FString(Key);
				Field.Value = MakeFieldValue();
				return;
			}
		}
		const int32 Slot = Values.SlotNum;
		FJsonObjectValues::ElementType* Field = &Values.Data[Slot];
		if (Key.size() <= InlineName)
		{
			// A copy of fixed length into the string's own buffer, cut to the name, instead of a call to memcpy.
			new (Field) FJsonObjectValues::ElementType(std::string_view(Key.data(), InlineName), MakeFieldValue());
			Field->Key.GetStdString().resize(Key.size());
		}
		else
			new (Field) FJsonObjectValues::ElementType(Key, MakeFieldValue());
		Values.SlotNum = Slot + 1;
		++Values.Count;
		if (Values.Index)
			Values.IndexInsert(Slot);
		Seen |= Bit;
	}

	FJsonArena* Arena;

private:
	// Names up to this length fit the string's inline buffer.
	static constexpr size_t InlineName = 15;

	FJsonArena* OuterArena;

	// Equal names ignoring case give equal hashes: setting bit 5 folds A-Z onto a-z, and other bytes only equal
	// themselves.
	// The empty name reads its terminating NUL as both end letters.
	static uint32 NameFilterHash(std::string_view Key)
	{
		const uint32 First = uint8(Key.data()[0]);
		const uint32 Last = uint8(Key.data()[Key.size() - (Key.size() != 0)]);
		return uint32(Key.size()) * 31u + (First | 0x20u) * 7u + (Last | 0x20u);
	}

	// Most texts are short: copying them inline beats a call to memcpy.
	[[gnu::always_inline]] static void CopyText(char* To, const char* From, size_t Length)
	{
		if (Length >= 8 && Length <= 16)
		{
			uint64 Head, Tail;
			std::memcpy(&Head, From, 8);
			std::memcpy(&Tail, From + Length - 8, 8);
			std::memcpy(To, &Head, 8);
			std::memcpy(To + Length - 8, &Tail, 8);
		}
		else if (Length >= 4 && Length < 8)
		{
			uint32 Head, Tail;
			std::memcpy(&Head, From, 4);
			std::memcpy(&Tail, From + Length - 4, 4);
			std::memcpy(To, &Head, 4);
			std::memcpy(To + Length - 4, &Tail, 4);
		}
		else if (Length > 16)
			std::memcpy(To, From, Length);
		else
			for (size_t I = 0; I < Length; ++I)
				To[I] = From[I];
	}
};

// Builds our DOM from simdjson's parsed document by walking its tape (one 64-bit word per value, the type in the
// top byte; containers know their size and their end), which keeps the per-node work down to making the node.
class FJsonDomBuilder : public FJsonNodeMaker
{
public:
	explicit FJsonDomBuilder(const simdjson::dom::document& Document)
	    : Tape(Document.tape.get()), Strings(Document.string_buf.get())
	{
	}

	// The root value of the document follows the root word.
	static constexpr size_t RootIndex = 1;
	char TypeAt(size_t I) const { return char(Tape[I] >> 56); }

	TSharedPtr<FJsonObject> BuildObjectAt(size_t I)
	{
		Pos = I;
		return BuildObject();
	}
	TArray<TSharedPtr<FJsonValue>> BuildArrayAt(size_t I)
	{
		Pos = I;
		return BuildArray();
	}
	TSharedPtr<FJsonValue> BuildValueAt(size_t I)
	{
		Pos = I;
		return BuildValue();
	}

private:
	uint64 Payload(size_t I) const { return Tape[I] & simdjson::internal::JSON_VALUE_MASK; }
	// Containers: the index after their end word, and their size (saturated at 2^24 - 1, then only a hint).
	size_t EndOf(size_t I) const { return size_t(uint32(Tape[I])); }
	int32 CountOf(size_t I) const { return int32((Tape[I] >> 32) & simdjson::internal::JSON_COUNT_MASK); }
	std::string_view StringAt(size_t I) const
	{
		const uint8* At = Strings + Payload(I);
		uint32 Length;
		std::memcpy(&Length, At, sizeof(Length));
		return std::string_view(reinterpret_cast<const char*>(At + sizeof(Length)), Length);
	}
	template <typename T> T NumberAt(size_t I) const
	{
		T Value;
		std::memcpy(&Value, &Tape[I + 1], sizeof(Value));
		return Value;
	}

	// At '{': builds the object and leaves Pos after its end. Containers are the only recursion: each value is
	// made inline in its container's loop.
	[[gnu::noinline]] TSharedPtr<FJsonObject> BuildObject()
	{
		const size_t Last = EndOf(Pos) - 1; // the closing word
		TSharedPtr<FJsonObject> Result = MakeObject(CountOf(Pos));
		FJsonObjectValues& Values = Result.Get()->Values;
		++Pos;
		uint64 Seen = 0;
		while (Pos < Last)
		{
			const std::string_view Key = StringAt(Pos++);
			AddField(
			    Values, Key, Seen, [this]() __attribute__((always_inline)) { return BuildValue(); });
		}
		Pos = Last + 1;
		return Result;
	}

	// At '[': builds the elements and leaves Pos after its end.
	[[gnu::noinline]] TArray<TSharedPtr<FJsonValue>> BuildArray()
	{
		const size_t Last = EndOf(Pos) - 1;
		TArray<TSharedPtr<FJsonValue>> Values;
		Values.Reserve(CountOf(Pos));
		++Pos;
		while (Pos < Last)
			Values.Emplace(BuildValue());
		Pos = Last + 1;
		return Values;
	}

	[[gnu::always_inline]] inline TSharedPtr<FJsonValue> BuildValue()
	{
		const size_t I = Pos;
		switch (TypeAt(I))
		{
		case '{':
			return MakeValue<FJsonValueObject>(BuildObject());
		case '[':
			return MakeValue<FJsonValueArray>(BuildArray());
		case '"':
			++Pos;
			return MakeString(StringAt(I));
		case 'l':
			Pos += 2;
			return MakeValue<FJsonValueNumber>(NumberAt<int64>(I));
		case 'u':
			Pos += 2;
			return MakeValue<FJsonValueNumber>(NumberAt<uint64>(I));
		case 'd':
			Pos += 2;
			return MakeValue<FJsonValueNumber>(NumberAt<double>(I));
		case 't':
		case 'f':
			++Pos;
			return MakeValue<FJsonValueBoolean>(TypeAt(I) == 't');
		default:
			++Pos;
			return MakeValue<FJsonValueNull>();
		}
	}

	const uint64* Tape;
	const uint8* Strings;
	size_t Pos = 0;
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

template <typename Fn> bool Parse(FJsonReaderBase& Reader, Fn&& FromTape)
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
				return FromTape(FJsonDomBuilder(Parser.doc));
		}
	}
	if (Error != simdjson::SUCCESS)
	{
		Reader.SetErrorMessage(FString(simdjson::error_message(Error)));
		return false;
	}
	return FromTape(FJsonDomBuilder(Parser.doc));
}
} // namespace

bool FJsonSerializer::DeserializeObject(FJsonReaderBase& Reader, TSharedPtr<FJsonObject>& OutObject)
{
	return Parse(Reader,
	             [&](FJsonDomBuilder&& Builder)
	             {
		             if (Builder.TypeAt(FJsonDomBuilder::RootIndex) != '{')
		             {
			             Reader.SetErrorMessage(TEXT("The JSON document is not an object."));
			             return false;
		             }
		             OutObject = Builder.BuildObjectAt(FJsonDomBuilder::RootIndex);
		             return true;
	             });
}

bool FJsonSerializer::DeserializeArray(FJsonReaderBase& Reader, TArray<TSharedPtr<FJsonValue>>& OutArray)
{
	return Parse(Reader,
	             [&](FJsonDomBuilder&& Builder)
	             {
		             if (Builder.TypeAt(FJsonDomBuilder::RootIndex) != '[')
		             {
			             Reader.SetErrorMessage(TEXT("The JSON document is not an array."));
			             return false;
		             }
		             OutArray = Builder.BuildArrayAt(FJsonDomBuilder::RootIndex);
		             return true;
	             });
}

bool FJsonSerializer::DeserializeValue(FJsonReaderBase& Reader, TSharedPtr<FJsonValue>& OutValue)
{
	return Parse(Reader,
	             [&](FJsonDomBuilder&& Builder)
	             {
		             OutValue = Builder.BuildValueAt(FJsonDomBuilder::RootIndex);
		             return true;
	             });
}
