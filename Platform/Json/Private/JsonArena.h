// The arena of one parsed document (private to the Json module).
//
// The nodes of a document (values, objects and their shared-pointer control blocks, the objects' field slots)
// live in one arena, so parsing does one bump allocation per node and freeing the document returns a few large
// blocks instead of every node one by one. Texts and array element lists use the ordinary heap.
//
// The arena counts its live users (nodes and field-slot owners); it frees itself when the last one goes, on
// whichever thread that is. Only the building thread allocates, and only while building. During building the
// builder holds a large bias on the count and adds the number of users it made in one step at the end, so
// building costs no atomic operation per node.
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Blocks double from the first size up to the full size; a text larger than that gets a block of its own size.
constexpr size_t JsonArenaFirstBlockBytes = 16 * 1024;
constexpr size_t JsonArenaFullBlockBytes = 1024 * 1024;

struct FJsonArenaBlock
{
	FJsonArenaBlock* Next;
	size_t Bytes;
};

class FJsonArena
{
public:
	FJsonArena() = default;
	FJsonArena(const FJsonArena&) = delete;
	FJsonArena& operator=(const FJsonArena&) = delete;

	// Building thread only, while building. Each allocation counts as one user. Alignments up to 16 bytes.
	void* Allocate(size_t Bytes, size_t Alignment)
	{
		++UsersMade;
		return AllocateUncounted(Bytes, Alignment);
	}
	[[gnu::always_inline]] void* AllocateUncounted(size_t Bytes, size_t Alignment)
	{
		// The cursor stays 8-byte aligned (every size is rounded up to 8) and never passes the end, so an
		// allocation of at most 8-byte alignment needs one comparison. A larger alignment may put the aligned
		// address past the end: compare addresses there, never a wrapped difference.
		Bytes = (Bytes + 7) & ~size_t(7);
		char* At = Cursor;
		bool bFits;
		if (Alignment > 8)
		{
			At = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(Cursor) + (Alignment - 1)) &
			                             ~uintptr_t(Alignment - 1));
			bFits = At <= End && size_t(End - At) >= Bytes;
		}
		else
			bFits = size_t(End - At) >= Bytes;
		if (!bFits) [[unlikely]]
		{
			NewBlock(Bytes);
			At = Cursor;
		}
		Cursor = At + Bytes;
		return At;
	}
	// Bytes for texts.
	char* AllocateText(size_t Bytes) { return static_cast<char*>(AllocateUncounted(Bytes, 1)); }
	void AddBuildUser() { ++UsersMade; }

	// Any thread: one user is done.
	void Release()
	{
		if (Alive.fetch_sub(1, std::memory_order_acq_rel) == 1)
			delete this;
	}

	// Ends building: from now on the count is the number of live users.
	void FinishBuilding()
	{
		const int64 Delta = UsersMade - BuilderBias;
		if (Alive.fetch_add(Delta, std::memory_order_acq_rel) + Delta == 0)
			delete this;
	}

private:
	static constexpr int64 BuilderBias = int64(1) << 40;
	static constexpr size_t BlockHeader = 16;

	~FJsonArena();
	void NewBlock(size_t MinBytes);

	std::atomic<int64> Alive{BuilderBias};
	int64 UsersMade = 0;
	FJsonArenaBlock* Blocks = nullptr;
	char* Cursor = nullptr;
	char* End = nullptr;
	size_t NextBlockBytes = JsonArenaFirstBlockBytes;
};

// The allocator of the nodes' shared-pointer blocks: exactly one allocation and one deallocation per node.
template <typename T> struct TJsonArenaAllocator
{
	using value_type = T;

	explicit TJsonArenaAllocator(FJsonArena* InArena) : Arena(InArena) {}
	template <typename U> TJsonArenaAllocator(const TJsonArenaAllocator<U>& Other) : Arena(Other.Arena) {}

	static_assert(alignof(T) <= 16, "arena blocks are 16-byte aligned");
	T* allocate(size_t Count) { return static_cast<T*>(Arena->Allocate(Count * sizeof(T), alignof(T))); }
	void deallocate(T*, size_t) noexcept { Arena->Release(); }

	template <typename U> bool operator==(const TJsonArenaAllocator<U>& Other) const { return Arena == Other.Arena; }
	template <typename U> bool operator!=(const TJsonArenaAllocator<U>& Other) const { return Arena != Other.Arena; }

	FJsonArena* Arena;
};
