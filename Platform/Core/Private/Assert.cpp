/*
 * Reports failed checks and ensures: a check prints and aborts, while an ensure logs once per site
 * and generation and lets the program go on. The failure count, generation and last text are
 * shared state that tests can read or reset.
 */
#include "CoreTypes.h"
#include "Logging.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{
// Starts at 1, so a site still holding 0 reports its first failure.
std::atomic<uint32> GEnsureGeneration{1};
std::atomic<int32> GEnsureFailures{0};
std::mutex GEnsureMutex;
std::string GLastEnsureText;
} // namespace

void JixAssert::CheckFailed(const char* Expr, const char* File, int Line, const char* Message)
{
	std::fprintf(stderr, "Assertion failed: %s [File:%s] [Line: %d] %s\n", Expr, File, Line, Message ? Message : "");
	// Flush first, as abort() need not.
	std::fflush(stderr);
	std::abort();
}

bool JixAssert::EnsureFailed(const char* Expr, const char* File, int Line, const char* Message, uint32* SiteGeneration)
{
	const uint32 Generation = GEnsureGeneration.load();
	// Sites are only ever touched from the thread that hits them; a race merely reports twice.
	if (*SiteGeneration == Generation)
		return false;
	*SiteGeneration = Generation;
	FString Text = FString::Printf("Ensure condition failed: %s [File:%s] [Line: %d]", Expr, File, Line);
	if (Message && *Message)
		Text += FString::Printf(" %s", Message);
	{
		std::lock_guard<std::mutex> Lock(GEnsureMutex);
		GLastEnsureText = *Text;
	}
	++GEnsureFailures;
	UE_LOG(LogCore, Error, "%s", *Text);
	return false;
}

void FEnsure::ResetForTests()
{
	// Raising the generation makes the sites' stored values stale, so they report again.
	++GEnsureGeneration;
	GEnsureFailures = 0;
	std::lock_guard<std::mutex> Lock(GEnsureMutex);
	GLastEnsureText.clear();
}

int32 FEnsure::GetFailureCount()
{
	return GEnsureFailures.load();
}

const char* FEnsure::GetLastFailureText()
{
	std::lock_guard<std::mutex> Lock(GEnsureMutex);
	// A per-thread copy keeps the pointer valid after the lock is released, until this thread
	// calls again.
	thread_local std::string Copy;
	Copy = GLastEnsureText;
	return Copy.c_str();
}
