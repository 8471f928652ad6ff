#include "NboSerializer.h"

#include <bit>
#include <cstring>

namespace
{
using EType = EOnlineKeyValuePairDataType::Type;

// Appends the UTF-8 of one code point.
void AppendCodePoint(std::string& Out, uint32 CodePoint)
{
	if (CodePoint < 0x80)
	{
		Out += char(CodePoint);
	}
	else if (CodePoint < 0x800)
	{
		Out += char(0xC0 | (CodePoint >> 6));
		Out += char(0x80 | (CodePoint & 0x3F));
	}
	else if (CodePoint < 0x10000)
	{
		Out += char(0xE0 | (CodePoint >> 12));
		Out += char(0x80 | ((CodePoint >> 6) & 0x3F));
		Out += char(0x80 | (CodePoint & 0x3F));
	}
	else
	{
		Out += char(0xF0 | (CodePoint >> 18));
		Out += char(0x80 | ((CodePoint >> 12) & 0x3F));
		Out += char(0x80 | ((CodePoint >> 6) & 0x3F));
		Out += char(0x80 | (CodePoint & 0x3F));
	}
}

// The bytes as text, each invalid UTF-8 sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short) replaced by U+FFFD, so that nothing downstream sees malformed text from the wire.
std::string ToValidUtf8(const uint8* Bytes, uint32 Count)
{
	std::string Out;
	Out.reserve(Count);
	uint32 At = 0;
	while (At < Count)
	{
		const uint8 Lead = Bytes[At];
		if (Lead < 0x80)
		{
			Out += char(Lead);
			++At;
			continue;
		}
		uint32 Length = 0;
		uint32 CodePoint = 0;
		uint32 Minimum = 0;
		if ((Lead & 0xE0) == 0xC0)
		{
			Length = 2;
			CodePoint = Lead & 0x1F;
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
		while (Length != 0 && Taken < Length && At + Taken < Count && (Bytes[At + Taken] & 0xC0) == 0x80)
		{
			CodePoint = (CodePoint << 6) | (Bytes[At + Taken] & 0x3F);
			++Taken;
		}
		const bool bValid = Length != 0 && Taken == Length && CodePoint >= Minimum && CodePoint <= 0x10FFFF &&
		                    !(CodePoint >= 0xD800 && CodePoint <= 0xDFFF);
		AppendCodePoint(Out, bValid ? CodePoint : 0xFFFD);
		At += Taken;
	}
	return Out;
}
} // namespace

FNboSerializeToBuffer::FNboSerializeToBuffer(uint32 Size)
{
	Data.SetNumZeroed(int32(Size));
}

bool FNboSerializeToBuffer::HasRoomFor(uint64 Count)
{
	if (!bHasOverflowed && Count <= uint64(GetBufferSize() - NumBytes))
		return true;
	bHasOverflowed = true;
	return false;
}

void FNboSerializeToBuffer::Put(const uint8* Bytes, uint32 Count)
{
	if (Count != 0)
		std::memcpy(Data.GetData() + NumBytes, Bytes, Count);
	NumBytes += Count;
}

void FNboSerializeToBuffer::PutU32(uint32 Value)
{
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
	return Ar << std::bit_cast<uint32>(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, double Value)
{
	return Ar << std::bit_cast<uint64>(Value);
}

FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const FString& Value)
{
	const uint32 Count = uint32(Value.Len());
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
	const EType Type = Value.GetType();
	const uint8 Code = uint8(Type);
	switch (Type)
	{
	case EType::Int32:
	case EType::Float:
		if (Ar.HasRoomFor(5))
		{
			uint32 Bits = 0;
			if (Type == EType::Int32)
			{
				int32 Number = 0;
				Value.GetValue(Number);
				Bits = uint32(Number);
			}
			else
			{
				float Number = 0;
				Value.GetValue(Number);
				Bits = std::bit_cast<uint32>(Number);
			}
			Ar.Put(&Code, 1);
			Ar.PutU32(Bits);
		}
		break;
	case EType::Int64:
	case EType::Double:
		if (Ar.HasRoomFor(9))
		{
			uint64 Bits = 0;
			if (Type == EType::Int64)
			{
				int64 Number = 0;
				Value.GetValue(Number);
				Bits = uint64(Number);
			}
			else
			{
				double Number = 0;
				Value.GetValue(Number);
				Bits = std::bit_cast<uint64>(Number);
			}
			Ar.Put(&Code, 1);
			Ar.PutU64(Bits);
		}
		break;
	case EType::Bool:
		if (Ar.HasRoomFor(2))
		{
			bool bFlag = false;
			Value.GetValue(bFlag);
			const uint8 Bytes[2] = {Code, uint8(bFlag ? 1 : 0)};
			Ar.Put(Bytes, 2);
		}
		break;
	case EType::String:
	case EType::Blob:
	{
		FString Text;
		TArray<uint8> Blob;
		if (Type == EType::String)
			Value.GetValue(Text);
		else
			Value.GetValue(Blob);
		const uint8* Bytes = Type == EType::String ? reinterpret_cast<const uint8*>(*Text) : Blob.GetData();
		const uint32 Count = uint32(Type == EType::String ? Text.Len() : Blob.Num());
		if (Ar.HasRoomFor(5 + uint64(Count)))
		{
			Ar.Put(&Code, 1);
			Ar.PutU32(Count);
			Ar.Put(Bytes, Count);
		}
		break;
	}
	default:
		// Empty, UInt32 and UInt64: the code alone.
		Ar << Code;
		break;
	}
	return Ar;
}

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
	const uint64 High = TakeU32();
	return (High << 32) | TakeU32();
}

FString FNboSerializeFromBuffer::TakeText(uint32 Count)
{
	FString Text(ToValidUtf8(Data + CurrentOffset, Count));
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
	if (!bRead)
		Ar.CurrentOffset = Start;
	return Ar;
}
