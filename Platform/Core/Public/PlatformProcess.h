// Process services: sleeping, synchronisation events and shared libraries. Any thread.
#pragma once

#include "CoreTypes.h"
#include "String.h"

class FEvent;

struct FPlatformProcess
{
	// Real time, not the platform clock: a sleeping thread must not depend on a test's manual clock.
	static void Sleep(float Seconds);
	static void SleepNoStats(float Seconds) { Sleep(Seconds); }
	static void YieldThread();

	// Events are plain heap objects; return them with ReturnSynchEventToPool.
	static FEvent* GetSynchEventFromPool(bool bIsManualReset = false);
	static void ReturnSynchEventToPool(FEvent* Event);

	// dlopen with immediate binding; null on failure (GetLastDllError tells why).
	static void* GetDllHandle(const TCHAR* Filename);
	static void FreeDllHandle(void* DllHandle);
	static void* GetDllExport(void* DllHandle, const TCHAR* ProcName);
	static FString GetLastDllError();

	static uint32 GetCurrentProcessId();
	static uint32 GetCurrentThreadId();
};

struct FPlatformTLS
{
	static uint32 GetCurrentThreadId() { return FPlatformProcess::GetCurrentThreadId(); }
};
