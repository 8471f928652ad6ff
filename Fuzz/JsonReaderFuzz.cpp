// Fuzz target of the JSON reader: any input either fails cleanly or gives a DOM that the writer writes as a
// document the reader accepts again, equal to the first and written the same way a second time. The reader
// accepts exactly what simdjson's own parser accepts (and integers beyond 64 bits, which JSON allows), and its
// DOM holds the same values.
#include "Json.h"

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using FCondensedWriterFactory = TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>;

[[noreturn]] void Fail(const char* What)
{
	std::fprintf(stderr, "JsonReaderFuzz: %s\n", What);
	std::abort();
}

FString Write(const TSharedPtr<FJsonValue>& Value)
{
	FString Out;
	auto Writer = FCondensedWriterFactory::Create(&Out);
	if (!FJsonSerializer::Serialize(Value, FString(), Writer))
		Fail("the writer refused a DOM the reader built");
	return Out;
}

bool SameNameIgnoringCase(std::string_view A, std::string_view B)
{
	if (A.size() != B.size())
		return false;
	for (size_t I = 0; I < A.size(); ++I)
		if (JixStringDetail::ToLowerAscii(A[I]) != JixStringDetail::ToLowerAscii(B[I]))
			return false;
	return true;
}

// Our value against simdjson's; in an object the last of the fields that share a name ignoring case wins.
void ExpectSame(const FJsonValue& Ours, simdjson::dom::element Theirs)
{
	using simdjson::dom::element_type;
	switch (Theirs.type())
	{
	case element_type::OBJECT:
	{
		if (Ours.Type != EJson::Object)
			Fail("an object was read as another kind");
		const FJsonObject& Object = *Ours.AsObject();
		std::vector<std::pair<std::string_view, simdjson::dom::element>> Fields;
		const simdjson::dom::object TheirObject = Theirs.get_object().value_unsafe();
		for (simdjson::dom::key_value_pair Field : TheirObject)
			Fields.emplace_back(Field.key, Field.value);
		int32 Distinct = 0;
		for (size_t I = 0; I < Fields.size(); ++I)
		{
			bool bLast = true;
			for (size_t J = I + 1; J < Fields.size() && bLast; ++J)
				bLast = !SameNameIgnoringCase(Fields[I].first, Fields[J].first);
			if (!bLast)
				continue;
			++Distinct;
			const TSharedPtr<FJsonValue>* Found = Object.Values.Find(Fields[I].first);
			if (!Found || !Found->IsValid())
				Fail("a field went missing");
			ExpectSame(**Found, Fields[I].second);
		}
		if (Object.Values.Num() != Distinct)
			Fail("an object has a different number of fields");
		return;
	}
	case element_type::ARRAY:
	{
		if (Ours.Type != EJson::Array)
			Fail("an array was read as another kind");
		const TArray<TSharedPtr<FJsonValue>>& Array = Ours.AsArray();
		int32 I = 0;
		const simdjson::dom::array TheirArray = Theirs.get_array().value_unsafe();
		for (simdjson::dom::element Child : TheirArray)
		{
			if (I >= Array.Num() || !Array[I].IsValid())
				Fail("an array lost an element");
			ExpectSame(*Array[I++], Child);
		}
		if (I != Array.Num())
			Fail("an array has a different number of elements");
		return;
	}
	case element_type::STRING:
		if (Ours.Type != EJson::String ||
		    static_cast<const FJsonValueString&>(Ours).GetView() != Theirs.get_string().value_unsafe())
			Fail("a text differs");
		return;
	case element_type::INT64:
	{
		int64 Value = 0;
		if (Ours.Type != EJson::Number || !Ours.TryGetNumber(Value) || Value != Theirs.get_int64().value_unsafe())
			Fail("an integer differs");
		return;
	}
	case element_type::UINT64:
	{
		uint64 Value = 0;
		if (Ours.Type != EJson::Number || !Ours.TryGetNumber(Value) || Value != Theirs.get_uint64().value_unsafe())
			Fail("an unsigned integer differs");
		return;
	}
	case element_type::DOUBLE:
		if (Ours.Type != EJson::Number || Ours.AsNumber() != Theirs.get_double().value_unsafe())
			Fail("a number differs");
		return;
	case element_type::BOOL:
		if (Ours.Type != EJson::Boolean || Ours.AsBool() != Theirs.get_bool().value_unsafe())
			Fail("a boolean differs");
		return;
	case element_type::NULL_VALUE:
		if (Ours.Type != EJson::Null)
			Fail("a null differs");
		return;
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
	const FString Text(Input);

	// The object entry point shares the parse but has its own checks on the root.
	TSharedPtr<FJsonObject> Object;
	const bool bObject = FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object);

	TSharedPtr<FJsonValue> Value;
	const bool bRead = FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Value);

	static simdjson::dom::parser Reference;
	simdjson::dom::element Root;
	const simdjson::error_code Error = Reference.parse(Input.data(), Input.size(), true).get(Root);
	if (Error == simdjson::SUCCESS && !bRead)
		Fail("the reader refused a document simdjson accepts");
	// Integers beyond 64 bits are the one thing the reader takes that simdjson refuses (as a number error).
	if (Error != simdjson::SUCCESS && bRead && Error != simdjson::NUMBER_ERROR)
		Fail("the reader accepted a document simdjson refuses");
	if (!bRead)
	{
		if (bObject)
			Fail("an object was read where the value was refused");
		return 0;
	}
	if (bObject != (Value->Type == EJson::Object))
		Fail("the object and value entry points disagree");
	if (Error == simdjson::SUCCESS)
		ExpectSame(*Value, Root);

	const FString Written = Write(Value);
	TSharedPtr<FJsonValue> Again;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Written), Again))
		Fail("the reader refused what the writer wrote");
	if (!FJsonValue::CompareEqual(*Value, *Again))
		Fail("the document read back differs");
	if (!Write(Again).Equals(Written, ESearchCase::CaseSensitive))
		Fail("the document was written differently the second time");
	return 0;
}
