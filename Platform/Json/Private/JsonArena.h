// The arena of one parsed document (private to the Json module).
//
// The nodes of a document (values, objects and their shared-pointer control blocks, the objects' field slots,
// texts) live in one arena, so parsing does one bump allocation per node and freeing the document returns a few
// large blocks instead of every node one by one. Array element lists and long names use the ordinary heap.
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

// Blocks double from the first size up to the full size; an allocation larger than a chunk gets a block of its own.
constexpr size_t JsonArenaFirstBlockBytes = 16 * 1024;
constexpr size_t JsonArenaFullBlockBytes = 1024 * 1024;
// Blocks are made of chunks aligned to their size, each starting with its arena's address, so a node finds its
// arena from its own address and its shared-pointer block need not store it.
constexpr size_t JsonArenaChunkBytes = 16 * 1024;

class FJsonArena;

// The start of every block; its first word is also the first chunk's arena address.
struct FJsonArenaBlock
{
	FJsonArena* Owner;
	FJsonArenaBlock* Next;
	size_t Bytes;
};

class FJsonArena
{
public:
	FJsonArena() = default;
	FJsonArena(const FJsonArena&) = delete;
	FJsonArena& operator=(const FJsonArena&) = delete;

	// Building thread only, while building. Each allocation counts as one user and MUST be smaller than a chunk
	// (nodes are). Alignments up to 16 bytes.
	[[gnu::always_inline]] void* Allocate(size_t Bytes, size_t Alignment)
	{
		++UsersMade;
		return AllocateUncounted(Bytes, Alignment);
	}
	[[gnu::always_inline]] void* AllocateUncounted(size_t Bytes, size_t Alignment)
	{
		// The cursor stays 8-byte aligned (every size is rounded up to 8) and never passes the chunk's end, so an
		// allocation of at most 8-byte alignment needs one comparison. A larger alignment may put the aligned
		// address past the end: compare addresses there, never a wrapped difference.
		Bytes = (Bytes + 7) & ~size_t(7);
		char* At = Cursor;
		bool bFits;
		if (Alignment > 8)
		{
			At = AlignUp(Cursor, Alignment);
			bFits = At <= End && size_t(End - At) >= Bytes;
		}
		else
			bFits = size_t(End - At) >= Bytes;
		if (!bFits) [[unlikely]]
			return AllocateSlow(Bytes, Alignment);
		Cursor = At + Bytes;
		return At;
	}
	// Bytes for texts.
	char* AllocateText(size_t Bytes) { return static_cast<char*>(AllocateUncounted(Bytes, 1)); }
	void AddBuildUser() { ++UsersMade; }

	// The arena of a counted allocation.
	static FJsonArena* OwnerOf(const void* Allocation)
	{
		return *reinterpret_cast<FJsonArena* const*>(reinterpret_cast<uintptr_t>(Allocation) &
		                                             ~uintptr_t(JsonArenaChunkBytes - 1));
	}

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
	static constexpr size_t ChunkHeader = sizeof(FJsonArena*);
	static constexpr size_t BlockHeader = (sizeof(FJsonArenaBlock) + 7) & ~size_t(7);

	static char* AlignUp(char* At, size_t Alignment)
	{
		return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(At) + (Alignment - 1)) & ~uintptr_t(Alignment - 1));
	}

	~FJsonArena();
	void* AllocateSlow(size_t Bytes, size_t Alignment);
	FJsonArenaBlock* NewBlock(size_t Bytes);

	std::atomic<int64> Alive{BuilderBias};
	int64 UsersMade = 0;
	FJsonArenaBlock* Blocks = nullptr;
	char* Cursor = nullptr;   // in the current chunk
	char* End = nullptr;      // of the current chunk
	char* BlockEnd = nullptr; // of the current block
	size_t NextBlockBytes = JsonArenaFirstBlockBytes;
};

// The arena the reader is building on this thread; the node allocator takes its memory there.
[[gnu::tls_model("initial-exec")]] inline thread_local FJsonArena* GJsonBuildingArena = nullptr;

// The allocator of the nodes' shared-pointer blocks: exactly one allocation and one deallocation per node. It holds
// no state, so the blocks do not carry it: allocations come from the building arena, each goes back to its own.
template <typename T> struct TJsonArenaAllocator
{
	using value_type = T;

	TJsonArenaAllocator() = default;
	template <typename U> TJsonArenaAllocator(const TJsonArenaAllocator<U>&) {}

	static_assert(alignof(T) <= 16, "arena chunks are 16-byte aligned");
	static_assert(sizeof(T) < JsonArenaChunkBytes / 2, "nodes fit a chunk");
	T* allocate(size_t Count) { return static_cast<T*>(GJsonBuildingArena->Allocate(Count * sizeof(T), alignof(T))); }
	void deallocate(T* Node, size_t) noexcept { FJsonArena::OwnerOf(Node)->Release(); }

	template <typename U> bool operator==(const TJsonArenaAllocator<U>&) const { return true; }
	template <typename U> bool operator!=(const TJsonArenaAllocator<U>&) const { return false; }
};
