#include "JsonArena.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace
{
constexpr int32 SizeClasses = 7; // 16 KB, 32 KB, ..., 1 MB
static_assert(JsonArenaFirstBlockBytes << (SizeClasses - 1) == JsonArenaFullBlockBytes);

// Blocks of freed documents wait here for the next document (up to a bound per size), so parsing one answer after
// another does not hand the memory back to the system and fault it in again each time: small answers reuse the
// small blocks every document starts with, large ones the full-size blocks too.
class FBlockCache
{
public:
	static int32 ClassOf(size_t Bytes)
	{
		for (int32 Class = 0; Class < SizeClasses; ++Class)
			if (Bytes == JsonArenaFirstBlockBytes << Class)
				return Class;
		return INDEX_NONE;
	}
	FJsonArenaBlock* Take(int32 Class)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		FJsonArenaBlock* Block = Heads[Class];
		if (Block)
		{
			Heads[Class] = Block->Next;
			--Counts[Class];
		}
		return Block;
	}
	void Put(int32 Class, FJsonArenaBlock* Block)
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (Counts[Class] < (Class == SizeClasses - 1 ? MaxCachedFullBlocks : MaxCachedSmallerBlocks))
			{
				Block->Next = Heads[Class];
				Heads[Class] = Block;
				++Counts[Class];
				return;
			}
		}
		::operator delete(static_cast<void*>(Block));
	}

private:
	static constexpr int32 MaxCachedFullBlocks = 32;
	static constexpr int32 MaxCachedSmallerBlocks = 4;
	std::mutex Mutex;
	FJsonArenaBlock* Heads[SizeClasses] = {};
	int32 Counts[SizeClasses] = {};
};

FBlockCache& GetBlockCache()
{
	// Never destroyed: documents may be freed by static destructors after this file's statics are gone.
	static FBlockCache* Cache = new FBlockCache();
	return *Cache;
}
} // namespace

FJsonArena::~FJsonArena()
{
	while (Blocks)
	{
		FJsonArenaBlock* Next = Blocks->Next;
		const int32 Class = FBlockCache::ClassOf(Blocks->Bytes);
		if (Class != INDEX_NONE)
			GetBlockCache().Put(Class, Blocks);
		else
			::operator delete(static_cast<void*>(Blocks));
		Blocks = Next;
	}
}

void FJsonArena::NewBlock(size_t MinBytes)
{
	// Blocks grow with the document, so small answers stay small and large ones need few blocks.
	const size_t Bytes = std::max(NextBlockBytes, MinBytes + BlockHeader);
	NextBlockBytes = std::min(NextBlockBytes * 2, JsonArenaFullBlockBytes);
	const int32 Class = FBlockCache::ClassOf(Bytes);
	FJsonArenaBlock* Block = Class != INDEX_NONE ? GetBlockCache().Take(Class) : nullptr;
	if (!Block)
		Block = static_cast<FJsonArenaBlock*>(::operator new(Bytes));
	Block->Bytes = Bytes;
	Block->Next = Blocks;
	Blocks = Block;
	Cursor = reinterpret_cast<char*>(Block) + BlockHeader;
	End = reinterpret_cast<char*>(Block) + Bytes;
}
