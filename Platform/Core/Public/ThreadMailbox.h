// A queue that hands items from the threads that post them to one thread that takes them in batches: a lock held
// only for a push or a swap, a flag the taker reads without the lock, and a wake-up the owner supplies (a pipe, an
// event fd, a library's own call), made outside the lock after each post.
//
// No wake-up is lost: a post sets the flag (sequentially consistent) after its item is queued and before it calls
// the wake-up, and a take clears it under the lock. So a taker that announces it is about to sleep and then reads
// the flag either sees the item or is seen asleep by the wake-up of the post.
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Holds a mutex, trying a little while before sleeping on it: waking a thread that slept on a lock costs far more
// than the push or swap the lock guards.
class FSpinThenLock
{
public:
	explicit FSpinThenLock(std::mutex& InMutex) : Mutex(InMutex)
	{
		for (int Try = 0; Try < 128; ++Try)
		{
			if (Mutex.try_lock())
				return;
#if defined(__x86_64__) || defined(__i386__)
			__builtin_ia32_pause();
#endif
		}
		Mutex.lock();
	}
	~FSpinThenLock()
	{
		Mutex.unlock();
	}
	FSpinThenLock(const FSpinThenLock&) = delete;
	FSpinThenLock& operator=(const FSpinThenLock&) = delete;

private:
	std::mutex& Mutex;
};

template <typename T> class TThreadMailbox
{
public:
	// Without a wake-up the taker polls HasItems().
	TThreadMailbox() = default;
	explicit TThreadMailbox(std::function<void()> InWake) : Wake(std::move(InWake)) {}
	TThreadMailbox(const TThreadMailbox&) = delete;
	TThreadMailbox& operator=(const TThreadMailbox&) = delete;

	// Any thread. With bWake false the wake-up is left to the caller (one for a batch); the flag is set all the same.
	void Post(T Item, bool bWake = true)
	{
		{
			const FSpinThenLock Lock(Mutex);
			// Items handed back are freed here when the poster does not take them (see the other Post).
			if (bHandedBack)
			{
				Items.clear();
				bHandedBack = false;
			}
			Items.push_back(std::move(Item));
		}
		Signal(bWake);
	}

	// As Post, and the items the taker handed back through TakeAll are moved into InOutHandedBack (given empty), for
	// the poster to free outside the lock; it keeps the vector for the next call, for its capacity.
	void Post(T Item, std::vector<T>& InOutHandedBack, bool bWake = true)
	{
		{
			const FSpinThenLock Lock(Mutex);
			if (bHandedBack)
			{
				Items.swap(InOutHandedBack);
				bHandedBack = false;
			}
			Items.push_back(std::move(Item));
		}
		Signal(bWake);
	}

	// Cheap, no lock. True when items wait (or were just taken: a spurious true only costs an empty take).
	bool HasItems() const { return bHasItems.load(std::memory_order_seq_cst); }

	// The taking thread. Swaps the waiting items into InOut. What InOut held goes back: an emptied vector gives the
	// queue its capacity, so posting seldom allocates; items still in it are handed back to the next poster.
	void TakeAll(std::vector<T>& InOut)
	{
		const FSpinThenLock Lock(Mutex);
		if (bHandedBack)
		{
			// Not yet collected by a poster: they go back to the taker rather than being lost or seen again.
			Items.clear();
		}
		InOut.swap(Items);
		bHandedBack = !Items.empty();
		bHasItems.store(false, std::memory_order_seq_cst);
	}

	// Drops everything queued or handed back.
	void Clear()
	{
		const FSpinThenLock Lock(Mutex);
		Items.clear();
		bHandedBack = false;
		bHasItems.store(false, std::memory_order_seq_cst);
	}

private:
	void Signal(bool bWake)
	{
		// Set after the lock is let go, so a taker that sees it does not find the lock still held.
		bHasItems.store(true, std::memory_order_seq_cst);
		if (bWake && Wake)
			Wake();
	}

	std::function<void()> Wake;
	std::mutex Mutex;
	std::vector<T> Items;
	// Items holds what the taker handed back rather than new items.
	bool bHandedBack = false;
	std::atomic<bool> bHasItems{false};
};
