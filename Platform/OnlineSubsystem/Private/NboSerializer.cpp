/*
 * Packs numbers, texts, byte runs and variants into a fixed-size buffer and reads them back, with
 * multi-byte numbers most significant byte first. Each operator asks HasRoomFor or HasLeft about
 * the bytes it needs before it calls the unchecked Put and Take helpers. The first refusal sets
 * bHasOverflowed, after which both checks refuse everything, so a caller can chain operators and
 * look at the flag once at the end. A refused write adds no bytes, and a refused read leaves the
 * target value and the offset as they were.
 */
#include "NboSerializer.h"

#include <bit>
#include <cstring>
#include <limits>

namespace
{
using EType = EOnlineKeyValuePairDataType::Type;

// The bytes as text, each invalid UTF-8 sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short) replaced by U+FFFD, so that nothing downstream sees malformed text from the wire.
FString ToValidUtf8(const uint8* Bytes, uint32 Count)
{
	std::u32string Out;
	// Each pass of the loop consumes at least one byte and adds one code point, so Count is an
	// upper bound.
	Out.reserve(Count);
	uint32 At = 0;
	while (At < Count)
	{
		const uint8 Lead = Bytes[At];
		if (Lead < 0x80)
		{
			Out += char32_t(Lead);
			++At;
			continue;
		}
		// Length stays 0 for a byte that cannot start a sequence (0x80 to 0xBF, 0xF8 and up); that
		// byte alone is then replaced.
		uint32 Length = 0;
		uint32 CodePoint = 0;
		uint32 Minimum = 0;
		if ((Lead & 0xE0) == 0xC0)
		{
			Length = 2;
			CodePoint = Lead & 0x1F;
			// Minimum is the smallest code point that needs this length. C0 AF decodes to 0x2F,
			// which is below 0x80, and is rejected as overlong.
			Minimum = 0x80;
		}
		else if ((Lead & 0xF0) == 0xE0)
		{
			Length = 3;
			CodePoint = Lead & 0x0F;
			Minimum = 0x800;
		}
		else if ((Lead & 0xF8) == 0xF0)
		{
			Length = 4;
			CodePoint = Lead & 0x07;
			Minimum = 0x10000;
		}
		uint32 Taken = 1;
		// Stops before the first byte that is not a continuation, so that byte is decoded on its
		// own: E2 82 41 gives U+FFFD and then "A". The intact E2 82 AC builds 0x2, 0x82 and
		// finally 0x20AC.
		while (Length != 0 && Taken < Length && At + Taken < Count && (Bytes[At + Taken] & 0xC0) == 0x80)
		{
			CodePoint = (CodePoint << 6) | (Bytes[At + Taken] & 0x3F);
			++Taken;
		}
		const bool bValid = Length != 0 && Taken == Length && CodePoint >= Minimum && CodePoint <= 0x10FFFF &&
		                    !(CodePoint >= 0xD800 && CodePoint <= 0xDFFF);
		Out += bValid ? char32_t(CodePoint) : U'\uFFFD';
		At += Taken;
	}
	return FString::FromUtf32(Out);
}

template <typename T> T ValueOf(const FVariantData& Value)
{
	T Out{};
	Value.GetValue(Out);
	return Out;
}
} // namespace

FNboSerializeToBuffer::FNboSerializeToBuffer(uint32 Size)
{
	// The size is capped because the array counts in int32; bytes not yet written read as zero.
	Data.SetNumZeroed(int32(std::min<uint32>(Size, uint32(std::numeric_limits<int32>::max()))));
}

// Count is 64-bit so that a length prefix plus a large payload cannot wrap. Refusal is sticky: in
// a 6-byte buffer, a uint32 fits, a following uint64 is refused, and so is a later uint8, though 2
// bytes are free. Otherwise later items would land where a reader expects the missing one.
bool FNboSerializeToBuffer::HasRoomFor(uint64 Count)
{
	if (!bHasOverflowed && Count <= uint64(GetBufferSize() - NumBytes))
		return true;
	bHasOverflowed = true;
	return false;
}

// Does no bounds check; the caller must have had HasRoomFor accept the whole item.
void FNboSerializeToBuffer::Put(const uint8* Bytes, uint32 Count)
{
	// memcpy must not be given a null pointer even for zero bytes, and an empty array may have no
	// storage.
	if (Count != 0)
		std::memcpy(Data.GetData() + NumBytes, Bytes, Count);
	NumBytes += Count;
}

void FNboSerializeToBuffer::PutU32(uint32 Value)
{
	// Shifting makes the order independent of the host's: 0x01020304 is stored as 01 02 03 04.
	const uint8 Bytes[4] = {uint8(Value >> 24), uint8(Value >> 16), uint8(Value >> 8), uint8(Value)};
	Put(Bytes, 4);
}

void FNboSerializeToBuffer::PutU64(uint64 Value)
{
	PutU32(uint32(Value >> 32));
	PutU32(uint32(Value));
}

void FNboSerializeToBuffer::WriteBytes(const uint8* Bytes, uint32 Count)
{
	if (HasRoomFor(Count))
		Put(Bytes, Count);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, uint8 Value)
{
	Ar.WriteBytes(&Value, 1);
	return Ar;
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, bool Value)
{
	return Ar << uint8(Value ? 1 : 0);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, uint32 Value)
{
	if (Ar.HasRoomFor(4))
		Ar.PutU32(Value);
	return Ar;
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, int32 Value)
{
	return Ar << uint32(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, uint64 Value)
{
	if (Ar.HasRoomFor(8))
		Ar.PutU64(Value);
	return Ar;
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, int64 Value)
{
	return Ar << uint64(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, float Value)
{
	// The bit pattern travels, not a converted number, so the value comes back exactly.
	return Ar << std::bit_cast<uint32>(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, double Value)
{
	return Ar << std::bit_cast<uint64>(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const FString& Value)
{
	const uint32 Count = uint32(Value.Len());
	// Prefix and text are checked together, so a prefix is never written without its text. "abc"
	// takes 7 bytes: 00 00 00 03 61 62 63, with no terminator.
	if (Ar.HasRoomFor(4 + uint64(Count)))
	{
		Ar.PutU32(Count);
		Ar.Put(reinterpret_cast<const uint8*>(*Value), Count);
	}
	return Ar;
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const TCHAR* Value)
{
	return Ar << FString(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const FVariantData& Value)
{
	// The code, then a number of Width bytes, a count-prefixed run of bytes, or (Empty, UInt32, UInt64) nothing.
	const EType Type = Value.GetType();
	// The switch only gathers the payload; nothing is written until the full size is known.
	uint32 Width = 0;
	uint64 Bits = 0;
	FString Text;
	TArray<uint8> Blob;
	bool bCounted = false;
	switch (Type)
	{
	case EType::Int32:
		Width = 4;
		Bits = uint32(ValueOf<int32>(Value));
		break;
	case EType::Float:
		Width = 4;
		Bits = std::bit_cast<uint32>(ValueOf<float>(Value));
		break;
	case EType::Int64:
		Width = 8;
		Bits = uint64(ValueOf<int64>(Value));
		break;
	case EType::Double:
		Width = 8;
		Bits = std::bit_cast<uint64>(ValueOf<double>(Value));
		break;
	case EType::Bool:
		Width = 1;
		Bits = ValueOf<bool>(Value) ? 1 : 0;
		break;
	case EType::String:
		Text = ValueOf<FString>(Value);
		Blob.Append(reinterpret_cast<const uint8*>(*Text), Text.Len());
		bCounted = true;
		break;
	case EType::Blob:
		Blob = ValueOf<TArray<uint8>>(Value);
		bCounted = true;
		break;
	default:
		break;
	}
	const uint32 Count = uint32(Blob.Num());
	// One check covers code, number, prefix and bytes: an Int32 needs 5, a Bool 2, the text "abc"
	// 1 + 4 + 3 = 8.
	if (!Ar.HasRoomFor(1 + Width + (bCounted ? 4 + uint64(Count) : 0)))
		return Ar;
	const uint8 Code = uint8(Type);
	Ar.Put(&Code, 1);
	if (Width == 1)
	{
		const uint8 Flag = uint8(Bits);
		Ar.Put(&Flag, 1);
	}
	else if (Width == 4)
	{
		Ar.PutU32(uint32(Bits));
	}
	else if (Width == 8)
	{
		Ar.PutU64(Bits);
	}
	if (bCounted)
	{
		Ar.PutU32(Count);
		Ar.Put(Blob.GetData(), Count);
	}
	return Ar;
}

// The packet is read in place and must outlive the reader. A null packet or a length of zero or
// less counts as empty, so reads of one byte or more are refused before Data is touched.
FNboSerializeFromBuffer::FNboSerializeFromBuffer(const uint8* Packet, int32 Length)
    : Data(Packet), NumBytes(Packet && Length > 0 ? Length : 0)
{
}

bool FNboSerializeFromBuffer::HasLeft(uint64 Count)
{
	if (!bHasOverflowed && Count <= uint64(NumBytes - CurrentOffset))
		return true;
	bHasOverflowed = true;
	return false;
}

// Like the other Take helpers, relies on a preceding HasLeft for its bytes.
uint8 FNboSerializeFromBuffer::TakeU8()
{
	return Data[CurrentOffset++];
}

uint32 FNboSerializeFromBuffer::TakeU32()
{
	const uint8* At = Data + CurrentOffset;
	CurrentOffset += 4;
	return (uint32(At[0]) << 24) | (uint32(At[1]) << 16) | (uint32(At[2]) << 8) | uint32(At[3]);
}

uint64 FNboSerializeFromBuffer::TakeU64()
{
	// Read in its own statement because the operands of | have no fixed evaluation order, and the
	// high half comes first.
	const uint64 High = TakeU32();
	return (High << 32) | TakeU32();
}

FString FNboSerializeFromBuffer::TakeText(uint32 Count)
{
	FString Text = ToValidUtf8(Data + CurrentOffset, Count);
	// Advances by the bytes on the wire, not by the length of Text, which differs when invalid
	// sequences were replaced.
	CurrentOffset += int32(Count);
	return Text;
}

bool FNboSerializeFromBuffer::ReadBytes(uint8* Out, uint32 Count)
{
	if (!HasLeft(Count))
		return false;
	if (Count != 0)
		std::memcpy(Out, Data + CurrentOffset, Count);
	CurrentOffset += int32(Count);
	return true;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, uint8& Value)
{
	if (Ar.HasLeft(1))
		Value = Ar.TakeU8();
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, bool& Value)
{
	// Any nonzero byte reads as true, though the writer emits only 0 and 1.
	if (Ar.HasLeft(1))
		Value = Ar.TakeU8() != 0;
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, uint32& Value)
{
	if (Ar.HasLeft(4))
		Value = Ar.TakeU32();
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, int32& Value)
{
	if (Ar.HasLeft(4))
		Value = int32(Ar.TakeU32());
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, uint64& Value)
{
	if (Ar.HasLeft(8))
		Value = Ar.TakeU64();
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, int64& Value)
{
	if (Ar.HasLeft(8))
		Value = int64(Ar.TakeU64());
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, float& Value)
{
	if (Ar.HasLeft(4))
		Value = std::bit_cast<float>(Ar.TakeU32());
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, double& Value)
{
	if (Ar.HasLeft(8))
		Value = std::bit_cast<double>(Ar.TakeU64());
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, FString& Value)
{
	if (!Ar.HasLeft(4))
		return Ar;
	// Remembered so that a prefix claiming more than is left, say 10 with 3 bytes remaining, can
	// be given back: the offset returns to the prefix and Value is untouched.
	const int32 Start = Ar.CurrentOffset;
	const uint32 Count = Ar.TakeU32();
	if (Ar.HasLeft(Count))
		Value = Ar.TakeText(Count);
	else
		Ar.CurrentOffset = Start;
	return Ar;
}

FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, FVariantData& Value)
{
	if (!Ar.HasLeft(1))
		return Ar;
	const int32 Start = Ar.CurrentOffset;
	const EType Type = EType(Ar.TakeU8());
	bool bRead = true;
	switch (Type)
	{
	// These codes have no payload, matching the writer's default case, so the variant is just
	// cleared.
	case EType::Empty:
	case EType::UInt32:
	case EType::UInt64:
		Value.Empty();
		break;
	case EType::Int32:
		if ((bRead = Ar.HasLeft(4)))
			Value.SetValue(int32(Ar.TakeU32()));
		break;
	case EType::Float:
		if ((bRead = Ar.HasLeft(4)))
			Value.SetValue(std::bit_cast<float>(Ar.TakeU32()));
		break;
	case EType::Int64:
		if ((bRead = Ar.HasLeft(8)))
			Value.SetValue(int64(Ar.TakeU64()));
		break;
	case EType::Double:
		if ((bRead = Ar.HasLeft(8)))
			Value.SetValue(std::bit_cast<double>(Ar.TakeU64()));
		break;
	case EType::Bool:
		if ((bRead = Ar.HasLeft(1)))
			Value.SetValue(Ar.TakeU8() != 0);
		break;
	case EType::String:
	case EType::Blob:
		if ((bRead = Ar.HasLeft(4)))
		{
			const uint32 Count = Ar.TakeU32();
			if ((bRead = Ar.HasLeft(Count)))
			{
				// Text goes through the UTF-8 repair; a blob's bytes are handed over unaltered.
				if (Type == EType::String)
				{
					Value.SetValue(Ar.TakeText(Count));
				}
				else
				{
					Value.SetValue(Count, Ar.Data + Ar.CurrentOffset);
					Ar.CurrentOffset += int32(Count);
				}
			}
		}
		break;
	default:
		// An unknown code says nothing of the value's length: the rest cannot be read.
		bRead = false;
		Ar.bHasOverflowed = true;
		break;
	}
	// Returns to the type code, not merely to the payload. The overflow flag is already set on
	// each path that gets here with bRead false.
	if (!bRead)
		Ar.CurrentOffset = Start;
	return Ar;
}
