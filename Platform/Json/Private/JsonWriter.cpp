/*
 * Turns write calls, or a whole tree of JSON values, into JSON text appended to Out. Each value
 * first passes BeginElement, which checks that it is allowed at this place and writes the comma,
 * line break and name; the caller then appends the value's own text. Stack holds the open
 * containers. A misplaced call sets bError, which nothing here clears, so later values are dropped
 * while the text already written stays. Callers should therefore ask Close at the end whether the
 * text is complete.
 */
#include "Serialization/JsonWriter.h"

#include "Dom/JsonObject.h"

#include <charconv>

namespace
{
// The length of the well-formed UTF-8 sequence that starts at I, or 0 when it is ill-formed; then OutBad is the
// length of its maximal ill-formed part (at least 1), which becomes one U+FFFD.
size_t Utf8SequenceLength(std::string_view Text, size_t I, size_t& OutBad)
{
	const unsigned char Lead = static_cast<unsigned char>(Text[I]);
	size_t Need;
	unsigned char Low = 0x80, High = 0xBF; // the range of the second byte; later ones are always 80..BF
	// C0 and C1 are left out because they could only start overlong forms of ASCII. They fall to
	// the last branch, as do stray continuation bytes and leads above F4, and each counts as one
	// bad byte.
	if (Lead >= 0xC2 && Lead <= 0xDF)
		Need = 1;
	else if (Lead >= 0xE0 && Lead <= 0xEF)
	{
		Need = 2;
		if (Lead == 0xE0)
			Low = 0xA0; // overlong
		else if (Lead == 0xED)
			High = 0x9F; // surrogates
	}
	else if (Lead >= 0xF0 && Lead <= 0xF4)
	{
		Need = 3;
		if (Lead == 0xF0)
			Low = 0x90; // overlong
		else if (Lead == 0xF4)
			High = 0x8F; // beyond U+10FFFF
	}
	else
	{
		OutBad = 1;
		return 0;
	}
	for (size_t K = 1; K <= Need; ++K)
	{
		// A position past the end reads as 0, which is below every allowed range, so a cut-off
		// sequence fails here without reading outside the view.
		const unsigned char C = I + K < Text.size() ? static_cast<unsigned char>(Text[I + K]) : 0;
		if (C < (K == 1 ? Low : 0x80) || C > (K == 1 ? High : 0xBF))
		{
			// K bytes were good before this one. E2 82 41 fails at K = 2, so E2 82 becomes one
			// U+FFFD and 41 is examined afresh as a plain letter.
			OutBad = K;
			return 0;
		}
	}
	return Need + 1;
}
} // namespace

namespace JixJson
{
void AppendQuoted(std::string& Out, std::string_view Value)
{
	static constexpr char Hex[] = "0123456789abcdef";
	Out.reserve(Out.size() + Value.size() + 2);
	Out += '"';
	size_t Run = 0; // start of the pending run of characters that need no escape
	for (size_t I = 0; I < Value.size(); ++I)
	{
		const unsigned char C = static_cast<unsigned char>(Value[I]);
		if (C >= 0x80)
		{
			// Text the reader would refuse is never written: each ill-formed sequence becomes U+FFFD.
			size_t Bad = 0;
			const size_t Good = Utf8SequenceLength(Value, I, Bad);
			if (Good)
			{
				// Stops on the last byte of the sequence because the loop adds one more. Run stays
				// put, so the sequence is copied later with its neighbours.
				I += Good - 1;
				continue;
			}
			Out.append(Value.data() + Run, I - Run);
			Out += "\xEF\xBF\xBD";
			I += Bad - 1;
			Run = I + 1;
			continue;
		}
		if (C >= 0x20 && C != '"' && C != '\\')
			continue;
		Out.append(Value.data() + Run, I - Run);
		Run = I + 1;
		switch (C)
		{
		case '"':
			Out += "\\\"";
			break;
		case '\\':
			Out += "\\\\";
			break;
		case '\b':
			Out += "\\b";
			break;
		case '\f':
			Out += "\\f";
			break;
		case '\n':
			Out += "\\n";
			break;
		case '\r':
			Out += "\\r";
			break;
		case '\t':
			Out += "\\t";
			break;
		default:
		{
			const char Escape[6] = {'\\', 'u', '0', '0', Hex[C >> 4], Hex[C & 0xF]};
			Out.append(Escape, sizeof(Escape));
			break;
		}
		}
	}
	Out.append(Value.data() + Run, Value.size() - Run);
	Out += '"';
}
} // namespace JixJson

FJsonWriterBase::FJsonWriterBase(FString* InStream, bool bInPretty, int32 InitialIndentLevel)
    : Out(InStream->GetStdString()), BaseIndent(InitialIndentLevel), bPretty(bInPretty)
{
}

void FJsonWriterBase::NewLine(int32 Depth)
{
	Out += '\n';
	// A negative depth must be caught before the cast, which would turn it into a huge count.
	Out.append(size_t(Depth > 0 ? Depth : 0), '\t');
}

// Returns true when the caller may append the value's text; on false nothing has been written and
// bError is set.
bool FJsonWriterBase::BeginElement(const FJsonFieldName* Identifier)
{
	if (bError)
		return false;
	if (Stack.empty())
	{
		// One bare value (or one object/array) at the top, without a name.
		if (bTopLevelWritten || Identifier)
		{
			bError = true;
			return false;
		}
		bTopLevelWritten = true;
		return true;
	}
	// WriteIdentifierPrefix has already written the comma and name and counted this member, so the
	// value follows directly.
	if (bPendingIdentifier)
	{
		bPendingIdentifier = false;
		return true;
	}
	FScope& Scope = Stack.back();
	if (Scope.bObject && !Identifier)
	{
		bError = true;
		return false;
	}
	// The first element sees 0 and gets no comma, the second sees 1 and gets one.
	// WriteContainerEnd reads the same count.
	if (Scope.Count++ > 0)
		Out += ',';
	if (bPretty)
		NewLine(GetIndentLevel());
	if (Scope.bObject)
	{
		JixJson::AppendQuoted(Out, Identifier->View());
		Out += bPretty ? ": " : ":";
	}
	return true;
}

void FJsonWriterBase::WriteIdentifierPrefix(FJsonFieldName Identifier)
{
	if (Stack.empty() || !Stack.back().bObject || bPendingIdentifier)
	{
		bError = true;
		return;
	}
	// The flag is set only after BeginElement, which would otherwise take it as its own and skip
	// the name.
	if (BeginElement(&Identifier))
		bPendingIdentifier = true;
}

void FJsonWriterBase::WriteContainerStart(const FJsonFieldName* Identifier, bool bObject)
{
	if (!BeginElement(Identifier))
		return;
	Out += bObject ? '{' : '[';
	// Pushed after BeginElement, so that the comma and name belong to the parent container.
	Stack.push_back(FScope{bObject, 0});
}

void FJsonWriterBase::WriteContainerEnd(bool bObject)
{
	// The empty test must come before back(). A name still waiting for its value also makes the
	// close fail.
	if (bError || Stack.empty() || Stack.back().bObject != bObject || bPendingIdentifier)
	{
		bError = true;
		return;
	}
	// Read before the pop discards the scope; an empty container stays on one line as {} or []
	// even in pretty mode.
	const bool bHadElements = Stack.back().Count > 0;
	Stack.pop_back();
	if (bPretty && bHadElements)
		NewLine(GetIndentLevel());
	Out += bObject ? '}' : ']';
}

void FJsonWriterBase::WriteObjectStart()
{
	WriteContainerStart(nullptr, true);
}
void FJsonWriterBase::WriteObjectStart(FJsonFieldName Identifier)
{
	WriteContainerStart(&Identifier, true);
}
void FJsonWriterBase::WriteObjectEnd()
{
	WriteContainerEnd(true);
}
void FJsonWriterBase::WriteArrayStart()
{
	WriteContainerStart(nullptr, false);
}
void FJsonWriterBase::WriteArrayStart(FJsonFieldName Identifier)
{
	WriteContainerStart(&Identifier, false);
}
void FJsonWriterBase::WriteArrayEnd()
{
	WriteContainerEnd(false);
}

void FJsonWriterBase::WriteBool(const FJsonFieldName* Identifier, bool Value)
{
	if (BeginElement(Identifier))
		Out += Value ? "true" : "false";
}

void FJsonWriterBase::WriteSigned(const FJsonFieldName* Identifier, int64 Value)
{
	if (!BeginElement(Identifier))
		return;
	// The longest int64, -9223372036854775808, takes 20 characters, so the conversion cannot run
	// out of room. It adds no terminator, hence the append up to Result.ptr.
	char Buffer[24];
	auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
	Out.append(Buffer, Result.ptr);
}

void FJsonWriterBase::WriteUnsigned(const FJsonFieldName* Identifier, uint64 Value)
{
	if (!BeginElement(Identifier))
		return;
	char Buffer[24];
	auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
	Out.append(Buffer, Result.ptr);
}

void FJsonWriterBase::WriteFloat(const FJsonFieldName* Identifier, float Value)
{
	if (BeginElement(Identifier))
		JixJson::AppendFloat(Out, Value);
}

void FJsonWriterBase::WriteDouble(const FJsonFieldName* Identifier, double Value)
{
	if (BeginElement(Identifier))
		JixJson::AppendDouble(Out, Value);
}

void FJsonWriterBase::WriteString(const FJsonFieldName* Identifier, std::string_view Value)
{
	if (BeginElement(Identifier))
		JixJson::AppendQuoted(Out, Value);
}

void FJsonWriterBase::WriteNull()
{
	if (BeginElement(nullptr))
		Out += "null";
}

void FJsonWriterBase::WriteNull(FJsonFieldName Identifier)
{
	if (BeginElement(&Identifier))
		Out += "null";
}

// The text goes in unchecked and unescaped, so the caller must pass exactly one valid JSON value;
// Close does not notice a bad one.
void FJsonWriterBase::WriteRawJSONValue(const FString& Value)
{
	if (BeginElement(nullptr))
		Out += Value.View();
}

void FJsonWriterBase::WriteRawJSONValue(FJsonFieldName Identifier, const FString& Value)
{
	if (BeginElement(&Identifier))
		Out += Value.View();
}

// Walks the tree by calling itself for each child, so the call depth follows the nesting of the
// data. A null pointer is written as null.
void FJsonWriterBase::WriteDomValue(const FJsonFieldName* Identifier, const FJsonValue* Value)
{
	if (!Value)
	{
		if (BeginElement(Identifier))
			Out += "null";
		return;
	}
	switch (Value->Type)
	{
	case EJson::None:
	case EJson::Null:
		if (BeginElement(Identifier))
			Out += "null";
		break;
	case EJson::Boolean:
		WriteBool(Identifier, Value->AsBool());
		break;
	case EJson::Number:
		if (BeginElement(Identifier))
			static_cast<const FJsonValueNumber*>(Value)->AppendJson(Out);
		break;
	case EJson::String:
		WriteString(Identifier, static_cast<const FJsonValueString*>(Value)->GetView());
		break;
	case EJson::Array:
		// If the start is refused, bError makes the element calls and the end below write nothing.
		WriteContainerStart(Identifier, false);
		for (const TSharedPtr<FJsonValue>& Element : Value->AsArray())
			WriteDomValue(nullptr, Element.Get());
		WriteContainerEnd(false);
		break;
	case EJson::Object:
	{
		const TSharedPtr<FJsonObject>& Object = Value->AsObject();
		WriteContainerStart(Identifier, true);
		// A null object pointer still gives {}, not null.
		if (Object.IsValid())
			for (const auto& Pair : Object->Values)
			{
				// Name only views the key, so the object must not change during the loop.
				const FJsonFieldName Name(Pair.Key);
				WriteDomValue(&Name, Pair.Value.Get());
			}
		WriteContainerEnd(true);
		break;
	}
	}
}

void FJsonWriterBase::WriteJsonValue(const TSharedPtr<FJsonValue>& Value)
{
	WriteDomValue(nullptr, Value.Get());
}

void FJsonWriterBase::WriteJsonValue(FJsonFieldName Identifier, const TSharedPtr<FJsonValue>& Value)
{
	WriteDomValue(&Identifier, Value.Get());
}

void FJsonWriterBase::WriteJsonObject(const FJsonObject& Object)
{
	WriteContainerStart(nullptr, true);
	for (const auto& Pair : Object.Values)
	{
		const FJsonFieldName Name(Pair.Key);
		WriteDomValue(&Name, Pair.Value.Get());
	}
	WriteContainerEnd(true);
}

bool FJsonWriterBase::Close()
{
	// Writes nothing and closes no open container. It is also true when no value was written at
	// all.
	return !bError && Stack.empty() && !bPendingIdentifier;
}
