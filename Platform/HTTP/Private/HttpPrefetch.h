// Asking early for the memory of objects that a batch loop reaches a few iterations later, so that their cache
// misses overlap with the work on the current ones. A completion touches objects last used a whole round trip ago
// (or written by the HTTP thread); one at a time, each of those misses would stall the game thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HttpPrefetch
{
/** Iterations ahead of the one at work. */
constexpr size_t Distance = 4;

/** Every cache line of the object, for writing; with bSharedBlock also the line before it, where the count of a
 * block made by allocate_shared lives. */
template <typename T> inline void Object(const T* Ptr, bool bSharedBlock = false)
{
	if (!Ptr)
	{
		return;
	}
	constexpr size_t Line = 64;
	const char* Begin = reinterpret_cast<const char*>(Ptr) - (bSharedBlock ? 2 * sizeof(void*) : 0);
	const char* End = reinterpret_cast<const char*>(Ptr) + sizeof(T);
	for (const char* At = reinterpret_cast<const char*>(uintptr_t(Begin) & ~uintptr_t(Line - 1)); At < End; At += Line)
	{
		__builtin_prefetch(At, 1);
	}
}
} // namespace HttpPrefetch
