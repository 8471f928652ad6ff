// Fuzz target of the JSON reader: any input either fails cleanly or gives a DOM that the writer writes as a
// document the reader accepts again, equal to the first and written the same way a second time.
#include "Json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const FString Text(std::string_view(reinterpret_cast<const char*>(Data), Size));

	// The object entry point shares the parse but has its own checks on the root.
	TSharedPtr<FJsonObject> Object;
	const bool bObject = FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object);

	TSharedPtr<FJsonValue> Value;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Value))
	{
		if (bObject)
			Fail("an object was read where the value was refused");
		return 0;
	}
	if (bObject != (Value->Type == EJson::Object))
		Fail("the object and value entry points disagree");

	const FString Written = Write(Value);
	TSharedPtr<FJsonValue> Again;
	TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Written);
	if (!FJsonSerializer::Deserialize(Reader, Again))
		Fail("the reader refused what the writer wrote");
	if (!FJsonValue::CompareEqual(*Value, *Again))
		Fail("the document read back differs");
	if (!Write(Again).Equals(Written, ESearchCase::CaseSensitive))
		Fail("the document was written differently the second time");
	return 0;
}
