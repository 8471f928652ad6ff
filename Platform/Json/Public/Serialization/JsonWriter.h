// TJsonWriter: writes JSON text into an FString, object by object and value by value.
//
// Contract:
// - One writer per text; not thread-safe. The target FString MUST outlive the writer; text is appended as it is
//   written.
// - Inside an object every value MUST carry a name (or follow WriteIdentifierPrefix); inside an array names are
//   ignored. A misuse writes nothing and makes Close() return false.
// - Close() returns true when every object and array was closed and nothing was misused.
// - Numbers: integral values are written without exponent (1e15 -> 1000000000000000), other doubles in their
//   shortest round-trip form, floats in the "%g" form; NaN and infinities are written as null.
// - Strings are escaped (quote, backslash, control characters); other UTF-8 passes through unchanged.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "Dom/JsonValue.h"
#include "Policies/CondensedJsonPrintPolicy.h"
#include "Policies/PrettyJsonPrintPolicy.h"
#include "SharedPointer.h"
#include "String.h"
#include "Text.h"

#include <string>
#include <vector>

class FJsonObject;

class FJsonWriterBase
{
public:
	virtual ~FJsonWriterBase() = default;

	void WriteObjectStart();
	void WriteObjectStart(FJsonFieldName Identifier);
	void WriteObjectEnd();
	void WriteArrayStart();
	void WriteArrayStart(FJsonFieldName Identifier);
	void WriteArrayEnd();

	void WriteValue(bool Value) { WriteBool(nullptr, Value); }
	void WriteValue(int32 Value) { WriteSigned(nullptr, Value); }
	void WriteValue(int64 Value) { WriteSigned(nullptr, Value); }
	void WriteValue(uint32 Value) { WriteUnsigned(nullptr, Value); }
	void WriteValue(uint64 Value) { WriteUnsigned(nullptr, Value); }
	void WriteValue(float Value) { WriteFloat(nullptr, Value); }
	void WriteValue(double Value) { WriteDouble(nullptr, Value); }
	void WriteValue(const FString& Value) { WriteString(nullptr, Value.View()); }
	void WriteValue(const TCHAR* Value) { WriteString(nullptr, Value ? std::string_view(Value) : std::string_view()); }
	void WriteValue(const FText& Value) { WriteString(nullptr, Value.ToString().View()); }

	void WriteValue(FJsonFieldName Identifier, bool Value) { WriteBool(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, int32 Value) { WriteSigned(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, int64 Value) { WriteSigned(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, uint32 Value) { WriteUnsigned(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, uint64 Value) { WriteUnsigned(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, float Value) { WriteFloat(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, double Value) { WriteDouble(&Identifier, Value); }
	void WriteValue(FJsonFieldName Identifier, const FString& Value) { WriteString(&Identifier, Value.View()); }
	void WriteValue(FJsonFieldName Identifier, const TCHAR* Value)
	{
		WriteString(&Identifier, Value ? std::string_view(Value) : std::string_view());
	}
	void WriteValue(FJsonFieldName Identifier, const FText& Value)
	{
		WriteString(&Identifier, Value.ToString().View());
	}
	// A named array of plain values (texts, numbers or bools).
	template <typename ElementType> void WriteValue(FJsonFieldName Identifier, const TArray<ElementType>& Array)
	{
		WriteArrayStart(Identifier);
		for (const ElementType& Element : Array)
			WriteValue(Element);
		WriteArrayEnd();
	}

	void WriteNull();
	void WriteNull(FJsonFieldName Identifier);

	// Writes the name of the next member; the next value or object/array start then goes under it.
	void WriteIdentifierPrefix(FJsonFieldName Identifier);

	// Writes text that is already JSON, as it stands.
	void WriteRawJSONValue(const FString& Value);
	void WriteRawJSONValue(FJsonFieldName Identifier, const FString& Value);

	// A DOM value (and everything under it); a null pointer is written as null.
	void WriteValue(const TSharedPtr<FJsonValue>& Value) { WriteJsonValue(Value); }
	void WriteValue(FJsonFieldName Identifier, const TSharedPtr<FJsonValue>& Value)
	{
		WriteJsonValue(Identifier, Value);
	}

	// Writes a DOM value (and everything under it).
	void WriteJsonValue(const TSharedPtr<FJsonValue>& Value);
	void WriteJsonValue(FJsonFieldName Identifier, const TSharedPtr<FJsonValue>& Value);
	void WriteJsonObject(const FJsonObject& Object);

	bool Close();
	int32 GetIndentLevel() const { return BaseIndent + int32(Stack.size()); }

protected:
	FJsonWriterBase(FString* InStream, bool bInPretty, int32 InitialIndentLevel);

private:
	struct FScope
	{
		bool bObject;
		int32 Count;
	};

	// Writes the separator and, inside an object, the name; false (and nothing written) on misuse.
	bool BeginElement(const FJsonFieldName* Identifier);
	void WriteBool(const FJsonFieldName* Identifier, bool Value);
	void WriteSigned(const FJsonFieldName* Identifier, int64 Value);
	void WriteUnsigned(const FJsonFieldName* Identifier, uint64 Value);
	void WriteFloat(const FJsonFieldName* Identifier, float Value);
	void WriteDouble(const FJsonFieldName* Identifier, double Value);
	void WriteString(const FJsonFieldName* Identifier, std::string_view Value);
	void WriteContainerStart(const FJsonFieldName* Identifier, bool bObject);
	void WriteContainerEnd(bool bObject);
	void WriteDomValue(const FJsonFieldName* Identifier, const FJsonValue* Value);
	void NewLine(int32 Depth);

	std::string& Out;
	std::vector<FScope> Stack;
	int32 BaseIndent;
	bool bPretty;
	bool bPendingIdentifier = false;
	bool bTopLevelWritten = false;
	bool bError = false;
};

template <class CharType = TCHAR, class PrintPolicy = TPrettyJsonPrintPolicy<CharType>>
class TJsonWriter : public FJsonWriterBase
{
public:
	TJsonWriter(FString* InStream, int32 InitialIndentLevel)
	    : FJsonWriterBase(InStream, PrintPolicy::bPretty, InitialIndentLevel)
	{
	}

	static TSharedRef<TJsonWriter> Create(FString* InStream, int32 InitialIndentLevel = 0)
	{
		return MakeShared<TJsonWriter>(InStream, InitialIndentLevel);
	}
};

template <class CharType = TCHAR, class PrintPolicy = TPrettyJsonPrintPolicy<CharType>> class TJsonWriterFactory
{
public:
	static TSharedRef<TJsonWriter<CharType, PrintPolicy>> Create(FString* InStream, int32 InitialIndentLevel = 0)
	{
		return TJsonWriter<CharType, PrintPolicy>::Create(InStream, InitialIndentLevel);
	}
};

namespace JixJson
{
// Appends Value as a quoted, escaped JSON string.
void AppendQuoted(std::string& Out, std::string_view Value);
} // namespace JixJson
