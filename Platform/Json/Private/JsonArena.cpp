#include "JsonArena.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace
{
void FreeBlock(FJsonArenaBlock* Block)
{
	::operator delete(static_cast<void*>(Block), std::align_val_t(JsonArenaChunkBytes));
}

constexpr int32 SizeClasses = 7; // 16 KB, 32 KB, ..., 1 MB
static_assert(JsonArenaFirstBlockBytes << (SizeClasses - 1) == JsonArenaFullBlockBytes);
static_assert(JsonArenaFirstBlockBytes % JsonArenaChunkBytes == 0);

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
		FreeBlock(Block);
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
			FreeBlock(Blocks);
		Blocks = Next;
	}
}

FJsonArenaBlock* FJsonArena::NewBlock(size_t Bytes)
{
	const int32 Class = FBlockCache::ClassOf(Bytes);
	FJsonArenaBlock* Block = Class != INDEX_NONE ? GetBlockCache().Take(Class) : nullptr;
	if (!Block)
		Block = static_cast<FJsonArenaBlock*>(::operator new(Bytes, std::align_val_t(JsonArenaChunkBytes)));
	Block->Owner = this;
	Block->Bytes = Bytes;
	Block->Next = Blocks;
	Blocks = Block;
	return Block;
}

void* FJsonArena::AllocateSlow(size_t Bytes, size_t Alignment)
{
	const size_t Worst = Bytes + (Alignment > 8 ? Alignment : 0);
	if (Worst > JsonArenaChunkBytes - BlockHeader)
	{
		// Larger than a chunk (a long text or a large object's field table, never a node): a block of its own,
		// beside the current chunk, which stays in use.
		const size_t BlockBytes = (BlockHeader + Worst + JsonArenaChunkBytes - 1) & ~(JsonArenaChunkBytes - 1);
		FJsonArenaBlock* Block = NewBlock(BlockBytes);
		return AlignUp(reinterpret_cast<char*>(Block) + BlockHeader, Alignment);
	}
	if (End != BlockEnd)
	{
		// The next chunk of the current block.
		*reinterpret_cast<FJsonArena**>(End) = this;
		Cursor = End + ChunkHeader;
		End += JsonArenaChunkBytes;
	}
	else
	{
		// Blocks grow with the document, so small answers stay small and large ones need few blocks.
		const size_t BlockBytes = NextBlockBytes;
		NextBlockBytes = std::min(NextBlockBytes * 2, JsonArenaFullBlockBytes);
		FJsonArenaBlock* Block = NewBlock(BlockBytes);
		Cursor = reinterpret_cast<char*>(Block) + BlockHeader;
		End = reinterpret_cast<char*>(Block) + JsonArenaChunkBytes;
		BlockEnd = reinterpret_cast<char*>(Block) + BlockBytes;
	}
	char* At = Alignment > 8 ? AlignUp(Cursor, Alignment) : Cursor;
	Cursor = At + Bytes;
	return At;
}
