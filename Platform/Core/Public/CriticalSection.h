// Locks, events and atomic counters. All of them may be used from any thread.
// FCriticalSection is recursive: the thread that holds it may take it again (and must release it as often).
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class FCriticalSection
{
public:
	FCriticalSection() = default;
	FCriticalSection(const FCriticalSection&) = delete;
	FCriticalSection& operator=(const FCriticalSection&) = delete;

	void Lock() { Mutex.lock(); }
	bool TryLock() { return Mutex.try_lock(); }
	void Unlock() { Mutex.unlock(); }

private:
	std::recursive_mutex Mutex;
};

// Holds a critical section for its scope.
class FScopeLock
{
public:
	explicit FScopeLock(FCriticalSection* InSection) : Section(InSection) { Section->Lock(); }
	~FScopeLock() { Unlock(); }
	FScopeLock(const FScopeLock&) = delete;
	FScopeLock& operator=(const FScopeLock&) = delete;
	// Releases early; the destructor then does nothing.
	void Unlock()
	{
		if (Section)
		{
			Section->Unlock();
			Section = nullptr;
		}
	}

private:
	FCriticalSection* Section;
};

// A signal one thread triggers and others wait for. An auto-reset event lets one waiter through per trigger and
// clears itself; a manual-reset event stays triggered until Reset.
class FEvent
{
public:
	static constexpr uint32 WaitForever = 0xffffffffu;

	explicit FEvent(bool bInManualReset = false) : bManualReset(bInManualReset) {}
	FEvent(const FEvent&) = delete;
	FEvent& operator=(const FEvent&) = delete;

	bool IsManualReset() const { return bManualReset; }
	void Trigger();
	void Reset();
	// Waits up to WaitTimeMs milliseconds of real time; true when triggered.
	bool Wait(uint32 WaitTimeMs, bool bIgnoreThreadIdleStats = false);
	bool Wait() { return Wait(WaitForever); }

private:
	std::mutex Mutex;
	std::condition_variable Condition;
	bool bTriggered = false;
	bool bManualReset;
};

template <typename T> using TAtomic = std::atomic<T>;

// A 32-bit counter: Increment/Decrement return the new value, Add/Subtract/Set the old one.
template <typename T> class TThreadSafeCounter
{
public:
	TThreadSafeCounter() = default;
	explicit TThreadSafeCounter(T InValue) : Counter(InValue) {}
	TThreadSafeCounter(const TThreadSafeCounter& Other) : Counter(Other.GetValue()) {}
	TThreadSafeCounter& operator=(const TThreadSafeCounter& Other)
	{
		Set(Other.GetValue());
		return *this;
	}

	T Increment() { return ++Counter; }
	T Decrement() { return --Counter; }
	T Add(T Amount) { return Counter.fetch_add(Amount); }
	T Subtract(T Amount) { return Counter.fetch_sub(Amount); }
	T Set(T Value) { return Counter.exchange(Value); }
	T Reset() { return Counter.exchange(0); }
	T GetValue() const { return Counter.load(); }

private:
	std::atomic<T> Counter{0};
};
using FThreadSafeCounter = TThreadSafeCounter<int32>;
using FThreadSafeCounter64 = TThreadSafeCounter<int64>;

class FThreadSafeBool
{
public:
	FThreadSafeBool(bool bValue = false) : Value(bValue) {}
	operator bool() const { return Value.load(); }
	FThreadSafeBool& operator=(bool bNew)
	{
		Value.store(bNew);
		return *this;
	}
	// Sets the value and returns the previous one.
	bool AtomicSet(bool bNew) { return Value.exchange(bNew); }

private:
	std::atomic<bool> Value;
};
