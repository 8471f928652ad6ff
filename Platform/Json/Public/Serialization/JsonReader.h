// TJsonReader: holds one JSON text for FJsonSerializer::Deserialize and, after a failed parse, the parser's error.
//
// Contract:
// - A reader keeps its own copy of the text, so the caller's string may go away.
// - One reader per text; not thread-safe. GetErrorMessage() is empty until a parse fails.
#pragma once

#include "CoreTypes.h"
#include "SharedPointer.h"
#include "String.h"

#include <string_view>

class FJsonReaderBase
{
public:
	virtual ~FJsonReaderBase();
	FJsonReaderBase(const FJsonReaderBase&) = delete;
	FJsonReaderBase& operator=(const FJsonReaderBase&) = delete;

	const FString& GetErrorMessage() const { return ErrorMessage; }

	// The text, followed by enough zero padding for the SIMD parser to read past its end.
	const char* GetPaddedText() const { return Buffer; }
	size_t GetTextLength() const { return Length; }
	void SetErrorMessage(FString InMessage) { ErrorMessage = std::move(InMessage); }

protected:
	explicit FJsonReaderBase(std::string_view Text);

private:
	char* Buffer = nullptr;
	size_t Capacity = 0;
	size_t Length = 0;
	FString ErrorMessage;
};

template <class CharType = TCHAR> class TJsonReader : public FJsonReaderBase
{
	static_assert(sizeof(CharType) == 1, "JSON text is UTF-8");

public:
	explicit TJsonReader(std::string_view Text) : FJsonReaderBase(Text) {}

	static TSharedRef<TJsonReader> Create(const FString& JsonString)
	{
		return MakeShared<TJsonReader>(JsonString.View());
	}
};

template <class CharType = TCHAR> class TJsonReaderFactory
{
public:
	static TSharedRef<TJsonReader<CharType>> Create(const FString& JsonString)
	{
		return TJsonReader<CharType>::Create(JsonString);
	}
	static TSharedRef<TJsonReader<CharType>> Create(const TCHAR* JsonString)
	{
		return MakeShared<TJsonReader<CharType>>(std::string_view(JsonString ? JsonString : ""));
	}
};
