#include "JsonArena.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace
{
constexpr size_t FullBlockBytes = 1024 * 1024;

// Full-size blocks of freed documents wait here for the next large document (up to a bound), so parsing one large
// answer after another does not hand the memory back to the system and fault it in again each time.
class FBlockCache
{
public:
	FJsonArenaBlock* Take()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		FJsonArenaBlock* Block = Head;
		if (Block)
		{
			Head = Block->Next;
			--Count;
		}
		return Block;
	}
	void Put(FJsonArenaBlock* Block)
	{
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			if (Count < MaxCachedBlocks)
			{
				Block->Next = Head;
				Head = Block;
				++Count;
				return;
			}
		}
		::operator delete(static_cast<void*>(Block));
	}
	~FBlockCache()
	{
		while (Head)
		{
			FJsonArenaBlock* Next = Head->Next;
			::operator delete(static_cast<void*>(Head));
			Head = Next;
		}
	}

private:
	static constexpr int32 MaxCachedBlocks = 32;
	std::mutex Mutex;
	FJsonArenaBlock* Head = nullptr;
	int32 Count = 0;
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
		if (Blocks->Bytes == FullBlockBytes)
			GetBlockCache().Put(Blocks);
		else
			::operator delete(static_cast<void*>(Blocks));
		Blocks = Next;
	}
}

void FJsonArena::NewBlock(size_t MinBytes)
{
	// Blocks grow with the document, so small answers stay small and large ones need few blocks.
	const size_t Bytes = std::max(NextBlockBytes, MinBytes + BlockHeader);
	NextBlockBytes = std::min(NextBlockBytes * 2, FullBlockBytes);
	FJsonArenaBlock* Block = Bytes == FullBlockBytes ? GetBlockCache().Take() : nullptr;
	if (!Block)
		Block = static_cast<FJsonArenaBlock*>(::operator new(Bytes));
	Block->Bytes = Bytes;
	Block->Next = Blocks;
	Blocks = Block;
	Cursor = reinterpret_cast<char*>(Block) + BlockHeader;
	End = reinterpret_cast<char*>(Block) + Bytes;
}
