/*
 * Implements events, process helpers and threads on top of the C++ library and pthreads. An event
 * is a flag guarded by a mutex, and waiting blocks on a condition until the flag is set. Thread
 * creation relies on such an event: Create blocks until ThreadEntry has filled in the thread's
 * details, after which the new thread works on the runnable alone. Kill or the destructor ends it,
 * and the runnable must stay alive until then.
 */
#include "CriticalSection.h"
#include "PlatformProcess.h"
#include "Runnable.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

void FEvent::Trigger()
{
	// Notified under the lock: a waiter that wakes may delete the event (a finished task's owner does), and must
	// not do so while this call still touches the condition.
	std::lock_guard<std::mutex> Lock(Mutex);
	bTriggered = true;
	if (bManualReset)
		Condition.notify_all();
	else
		Condition.notify_one();
}

void FEvent::Reset()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	bTriggered = false;
}

// The flag is tested before blocking, so a Trigger made before the wait is not lost, and spurious
// wakeups are ignored. A timeout of 0 just polls.
bool FEvent::Wait(uint32 WaitTimeMs, bool /*bIgnoreThreadIdleStats*/)
{
	std::unique_lock<std::mutex> Lock(Mutex);
	auto IsSet = [this] { return bTriggered; };
	bool bSignalled;
	if (WaitTimeMs == WaitForever)
	{
		Condition.wait(Lock, IsSet);
		bSignalled = true;
	}
	else
		bSignalled = Condition.wait_for(Lock, std::chrono::milliseconds(WaitTimeMs), IsSet);
	// Cleared while still under the lock, so one Trigger releases one waiter; a manual-reset event
	// stays set until Reset.
	if (bSignalled && !bManualReset)
		bTriggered = false;
	return bSignalled;
}

void FPlatformProcess::Sleep(float Seconds)
{
	if (Seconds <= 0.f)
	{
		std::this_thread::yield();
		return;
	}
	std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
}

void FPlatformProcess::YieldThread()
{
	std::this_thread::yield();
}

FEvent* FPlatformProcess::GetSynchEventFromPool(bool bIsManualReset)
{
	return new FEvent(bIsManualReset);
}

void FPlatformProcess::ReturnSynchEventToPool(FEvent* Event)
{
	delete Event;
}

void* FPlatformProcess::GetDllHandle(const TCHAR* Filename)
{
	// RTLD_NOW makes a library with unresolved functions fail here instead of at a later call.
	return Filename ? dlopen(Filename, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

void FPlatformProcess::FreeDllHandle(void* DllHandle)
{
	if (DllHandle)
		dlclose(DllHandle);
}

void* FPlatformProcess::GetDllExport(void* DllHandle, const TCHAR* ProcName)
{
	return DllHandle && ProcName ? dlsym(DllHandle, ProcName) : nullptr;
}

FString FPlatformProcess::GetLastDllError()
{
	// dlerror clears the error it returns, so a second call in a row gives an empty string.
	const char* Error = dlerror();
	return FString(Error ? Error : "");
}

uint32 FPlatformProcess::GetCurrentProcessId()
{
	return uint32(getpid());
}

uint32 FPlatformProcess::GetCurrentThreadId()
{
	return uint32(syscall(SYS_gettid));
}

struct FRunnableThread::FStartSignal
{
	FEvent Started{true};
};

void* FRunnableThread::ThreadEntry(void* Arg)
{
	FRunnableThread* Self = static_cast<FRunnableThread*>(Arg);
	// Linux allows 15 characters plus the terminator; a longer name would be refused.
	pthread_setname_np(pthread_self(), Self->ThreadName.Left(15).ToStdString().c_str());
	Self->ThreadID = FPlatformProcess::GetCurrentThreadId();
	FRunnable* Runnable = Self->Runnable;
	// After this the creator may return and even delete Self: only the runnable is touched from here on.
	Self->StartSignal->Started.Trigger();
	// Exit runs even when Init fails and Run is skipped.
	if (Runnable->Init())
		Runnable->Run();
	Runnable->Exit();
	return nullptr;
}

FRunnableThread* FRunnableThread::Create(FRunnable* InRunnable, const TCHAR* ThreadName, uint32 InStackSize,
                                         EThreadPriority InThreadPri, uint64 /*InThreadAffinityMask*/)
{
	if (!InRunnable)
		return nullptr;
	FRunnableThread* Thread = new FRunnableThread();
	Thread->Runnable = InRunnable;
	Thread->ThreadName = FString(ThreadName ? ThreadName : "Unnamed");
	Thread->StackSize = InStackSize;
	Thread->Priority = InThreadPri;
	Thread->StartSignal = new FStartSignal();

	pthread_attr_t Attr;
	pthread_attr_init(&Attr);
	if (InStackSize > 0)
	{
		const size_t Page = size_t(sysconf(_SC_PAGESIZE));
		size_t Size = std::max<size_t>(InStackSize, PTHREAD_STACK_MIN);
		// Rounds up to whole pages: 200000 with 4096-byte pages becomes 200704.
		Size = (Size + Page - 1) / Page * Page;
		pthread_attr_setstacksize(&Attr, Size);
	}
	const int Result = pthread_create(&Thread->Handle, &Attr, &FRunnableThread::ThreadEntry, Thread);
	pthread_attr_destroy(&Attr);
	if (Result != 0)
	{
		delete Thread->StartSignal;
		Thread->StartSignal = nullptr;
		// No thread was started, so this flag and the cleared runnable keep the destructor from
		// joining an invalid handle or calling Stop.
		Thread->bJoined = true;
		Thread->Runnable = nullptr;
		delete Thread;
		return nullptr;
	}
	Thread->StartSignal->Started.Wait();
	return Thread;
}

FRunnableThread::~FRunnableThread()
{
	Kill(true);
	delete StartSignal;
}

bool FRunnableThread::Kill(bool bShouldWait)
{
	// Stop is called once; Kill(false) followed by Kill(true) then only joins.
	if (Runnable && !bStopRequested)
	{
		bStopRequested = true;
		Runnable->Stop();
	}
	if (bShouldWait)
		WaitForCompletion();
	return true;
}

void FRunnableThread::WaitForCompletion()
{
	// A pthread may be joined or detached only once, so later calls return at once.
	if (bJoined)
		return;
	bJoined = true;
	if (pthread_equal(pthread_self(), Handle))
	{
		// Deleted from its own thread: it cannot join itself, so it lets the system reclaim it on exit.
		pthread_detach(Handle);
		return;
	}
	pthread_join(Handle, nullptr);
}
