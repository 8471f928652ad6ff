// GetTypeHash for built-in types; maps and sets find hashes through GetTypeHash by argument-dependent lookup.
#pragma once

#include "CoreTypes.h"

#include <type_traits>

// Not symmetric, so fields must be combined in a fixed order: (1, 0) gives 0x9e3779f8 and (0, 1)
// gives 0x9e3779ba.
inline uint32 HashCombine(uint32 A, uint32 B)
{
	return A ^ (B + 0x9e3779b9u + (A << 6) + (A >> 2));
}

inline uint32 GetTypeHash(int8 V)
{
	return uint32(V);
}
inline uint32 GetTypeHash(uint8 V)
{
	return uint32(V);
}
inline uint32 GetTypeHash(int16 V)
{
	return uint32(V);
}
inline uint32 GetTypeHash(uint16 V)
{
	return uint32(V);
}
inline uint32 GetTypeHash(int32 V)
{
	return uint32(V);
}
inline uint32 GetTypeHash(uint32 V)
{
	return V;
}
// Folds both halves, so values that differ only above bit 31 still differ: 1 << 32 hashes to 23,
// not 0.
inline uint32 GetTypeHash(int64 V)
{
	return uint32(uint64(V)) + (uint32(uint64(V) >> 32) * 23u);
}
inline uint32 GetTypeHash(uint64 V)
{
	return uint32(V) + (uint32(V >> 32) * 23u);
}
inline uint32 GetTypeHash(char V)
{
	return uint32(uint8(V));
}
inline uint32 GetTypeHash(bool V)
{
	return V ? 1u : 0u;
}
// Hashes the bit pattern rather than a converted number: 1.0f gives 0x3F800000, and 1.5f does not
// collapse onto 1.
inline uint32 GetTypeHash(float V)
{
	union
	{
		float F;
		uint32 U;
	} X{V};
	return X.U;
}
inline uint32 GetTypeHash(double V)
{
	union
	{
		double D;
		uint64 U;
	} X{V};
	return GetTypeHash(X.U);
}
// Drops the low four bits, which aligned addresses seldom vary: 0x1000 and 0x1010 give 0x100 and
// 0x101.
inline uint32 GetTypeHash(const void* P)
{
	auto V = reinterpret_cast<UPTRINT>(P);
	return GetTypeHash(uint64(V >> 4));
}
template <typename T, typename = std::enable_if_t<std::is_enum_v<T>>> inline uint32 GetTypeHash(T E)
{
	return GetTypeHash(static_cast<std::underlying_type_t<T>>(E));
}
template <typename T> inline uint32 GetTypeHash(T* P)
{
	return GetTypeHash(static_cast<const void*>(P));
}
