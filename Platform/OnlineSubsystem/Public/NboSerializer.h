// Network-byte-order writer and reader of the LAN packets: fixed-size buffers holding u8, flags, u32 (an int32 as its
// bits), 64-bit values, IEEE floats by their bits, texts (u32 byte count, then UTF-8 without terminator) and variant
// values (u8 type code, then the value by type). Multi-byte values are written most significant byte first.
// Overflow: a value that does not fit (or, reading, is not all there) is neither written nor read, the stream is marked
// overflowed, and from then on every write and read does nothing. A value is written or read whole or not at all.
// Reading is for hostile input: every count is checked against the bytes that remain before anything is allocated,
// an unknown variant type code counts as overflow (the rest cannot be framed), invalid UTF-8 in a text reads as U+FFFD.
// Plain values; no threading rules beyond those of their owner. The reader does not own its bytes: they MUST outlive
// it.
#pragma once

#include "CoreMinimal.h"
#include "OnlineKeyValuePair.h"

class FNboSerializeToBuffer
{
public:
	// A buffer of Size zero bytes, none of them written yet.
	explicit FNboSerializeToBuffer(uint32 Size = 512);

	// The buffer (all Size bytes); the first NumBytes are the written ones.
	TArray<uint8> Data;
	uint32 NumBytes = 0;
	bool bHasOverflowed = false;

	const uint8* GetBuffer() const { return Data.GetData(); }
	uint32 GetByteCount() const { return NumBytes; }
	uint32 GetBufferSize() const { return uint32(Data.Num()); }
	bool HasOverflow() const { return bHasOverflowed; }

	// Appends Count raw bytes, or nothing (and overflows) when they do not all fit.
	void WriteBytes(const uint8* Bytes, uint32 Count);

	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, uint8 Value);
	// A flag: 1 for true, 0 for false.
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, bool Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, uint32 Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, int32 Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, uint64 Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, int64 Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, float Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, double Value);
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const FString& Value);
	// Present so that a literal is written as text, not converted to a flag.
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const TCHAR* Value);
	// Empty, UInt32 and UInt64 values travel as their type code alone (they read back as Empty).
	friend FNboSerializeToBuffer& operator<<(FNboSerializeToBuffer& Ar, const FVariantData& Value);

private:
	// True when Count more bytes fit; otherwise marks the buffer overflowed. Always false once overflowed.
	bool HasRoomFor(uint64 Count);
	// Writes Count bytes that HasRoomFor has allowed.
	void Put(const uint8* Bytes, uint32 Count);
	void PutU32(uint32 Value);
	void PutU64(uint64 Value);
};

class FNboSerializeFromBuffer
{
public:
	// Reads the Length bytes at Packet (a negative Length reads as none).
	FNboSerializeFromBuffer(const uint8* Packet, int32 Length);

	const uint8* Data = nullptr;
	int32 NumBytes = 0;
	int32 CurrentOffset = 0;
	bool bHasOverflowed = false;

	bool HasOverflow() const { return bHasOverflowed; }
	int32 GetBytesLeft() const { return NumBytes - CurrentOffset; }

	// Copies Count bytes out and moves past them, or reads nothing (and overflows) when fewer remain.
	bool ReadBytes(uint8* Out, uint32 Count);

	// Each read leaves its output untouched when it reads nothing.
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, uint8& Value);
	// Any non-zero byte is true.
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, bool& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, uint32& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, int32& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, uint64& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, int64& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, float& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, double& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, FString& Value);
	friend FNboSerializeFromBuffer& operator>>(FNboSerializeFromBuffer& Ar, FVariantData& Value);

private:
	// True when Count more bytes remain; otherwise marks the reader overflowed. Always false once overflowed.
	bool HasLeft(uint64 Count);
	// The reads below take bytes that HasLeft has allowed.
	uint8 TakeU8();
	uint32 TakeU32();
	uint64 TakeU64();
	FString TakeText(uint32 Count);
};
