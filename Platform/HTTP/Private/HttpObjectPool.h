// Reuse of the memory of the module's request and response objects. Requests and responses come and go in
// batches of a whole frame's completions, a pattern in which the general heap is slow; a free list per block size
// hands the same blocks out again.
#pragma once

#include "SharedPointer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace HttpObjectPool
{
/** Guards a pool's list: two threads rarely meet there, and the hold is a push or a pop. */
class FSpinLock
{
public:
	void Lock()
	{
		while (bLocked.exchange(true, std::memory_order_acquire))
		{
		}
	}
	void Unlock() { bLocked.store(false, std::memory_order_release); }

private:
	std::atomic<bool> bLocked{false};
};

/** Free blocks of one size. Any thread may free (a caller may drop its last reference anywhere). Never destroyed,
 * so objects that die at exit still find it. */
template <size_t BlockSize> class TFreeList
{
public:
	static TFreeList& Get()
	{
		static TFreeList* const List = new TFreeList();
		return *List;
	}

	void* Allocate()
	{
		if constexpr (!bPooling)
		{
			return ::operator new(BlockSize);
		}
		Guard.Lock();
		void* Block = nullptr;
		if (!Blocks.empty())
		{
			Block = Blocks.back();
			Blocks.pop_back();
		}
		Guard.Unlock();
		return Block ? Block : ::operator new(BlockSize);
	}

	void Free(void* Block)
	{
		if constexpr (!bPooling)
		{
			::operator delete(Block);
			return;
		}
		Guard.Lock();
		const bool bKept = Blocks.size() < MaxKept;
		if (bKept)
		{
			Blocks.push_back(Block);
		}
		Guard.Unlock();
		if (!bKept)
		{
			::operator delete(Block);
		}
	}

private:
#if defined(__SANITIZE_ADDRESS__)
	// Under AddressSanitizer every block goes back to the heap, so that a use after free is still caught.
	static constexpr bool bPooling = false;
#else
	static constexpr bool bPooling = true;
#endif
	/** Enough for the requests of a busy frame; more are freed to the heap. */
	static constexpr size_t MaxKept = 1024;

	TFreeList()
	{
		Blocks.reserve(MaxKept);
	}

	FSpinLock Guard;
	std::vector<void*> Blocks;
};

/** Whole objects kept for reuse with what they own (their buffers keep their capacity). Taken on the game thread,
 * given back from any thread. Never destroyed, like the free lists. */
template <typename T> class TRecycler
{
public:
	static TRecycler& Get()
	{
		static TRecycler* const Recycler = new TRecycler();
		return *Recycler;
	}

	/** A kept object, or a new one. */
	std::unique_ptr<T> Take()
	{
		Guard.Lock();
		std::unique_ptr<T> Object;
		if (!Kept.empty())
		{
			Object = std::move(Kept.back());
			Kept.pop_back();
		}
		Guard.Unlock();
		return Object ? std::move(Object) : std::make_unique<T>();
	}

	/** Keeps the object, which the caller has emptied; beyond the limit it is destroyed. */
	void Give(std::unique_ptr<T> Object)
	{
		Guard.Lock();
		if (Kept.size() < MaxKept)
		{
			Kept.push_back(std::move(Object));
		}
		Guard.Unlock();
	}

private:
	static constexpr size_t MaxKept = 1024;

	TRecycler() { Kept.reserve(MaxKept); }

	FSpinLock Guard;
	std::vector<std::unique_ptr<T>> Kept;
};

/** A standard allocator over the free lists, for std::allocate_shared (one block: count and object). */
template <typename T> class TAllocator
{
public:
	using value_type = T;

	TAllocator() = default;
	template <typename U> TAllocator(const TAllocator<U>&) {}

	T* allocate(size_t Count)
	{
		static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
		if (Count == 1)
		{
			return static_cast<T*>(TFreeList<sizeof(T)>::Get().Allocate());
		}
		return static_cast<T*>(::operator new(Count * sizeof(T)));
	}
	void deallocate(T* Block, size_t Count)
	{
		if (Count == 1)
		{
			TFreeList<sizeof(T)>::Get().Free(Block);
			return;
		}
		::operator delete(Block);
	}

	template <typename U> bool operator==(const TAllocator<U>&) const { return true; }
};

/** MakeShared with the object's memory taken from the free lists. */
template <typename T, typename... TArgs> TSharedRef<T> MakeShared(TArgs&&... Args)
{
	return TSharedRef<T>(std::allocate_shared<T>(TAllocator<T>(), std::forward<TArgs>(Args)...));
}
} // namespace HttpObjectPool
