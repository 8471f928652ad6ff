// The HTTP manager: the game-thread side of the HTTP module. It hands transfers to the HTTP thread and fires
// progress and completions from Tick().
//
// Contract:
// - Game thread only. Tick() is registered on the core ticker by the module; calling it directly as well is
//   allowed (for example from a loop that pumps no ticker).
// - A completion fires once per started or cancelled request, from Tick() (or from ShutdownModule), never from
//   the call that started or cancelled it. Requests whose completions are being fired may start or cancel other
//   requests; those complete in a later Tick().
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/IHttpRequest.h"

#include <memory>
#include <vector>

class FCurlHttpRequest;
class FCurlHttpThread;
class FOutputDevice;
struct FCurlTransferResult;
struct FCurlTransferProgress;
struct FCurlTransferTask;

class FHttpManager
{
public:
	FHttpManager();
	~FHttpManager();
	FHttpManager(const FHttpManager&) = delete;
	FHttpManager& operator=(const FHttpManager&) = delete;

	/** Fires due progress reports and completions and applies time-outs. Always returns true (stays ticking). */
	bool Tick(float DeltaSeconds);

	/** Requests started or cancelled whose completion has not fired yet. */
	int32 GetNumPendingRequests() const;
	/** Lists the requests in flight without secrets: verb, URL without query, status, seconds. */
	void DumpRequests(FOutputDevice& Ar) const;
	/** Completions fired since the start (counts once per completion). */
	uint64 GetCompletionCount() const { return CompletionCount; }

	/**
	 * While a batch is open, the transfers started and cancelled wait for its end to be handed to the HTTP thread
	 * together (one wake-up of that thread instead of one each); a busy HTTP thread takes them as they come. Open
	 * one around code that may start many requests at once, such as a batch of completions. Batches nest; use
	 * FHttpManager::FBatchScope.
	 */
	void BeginBatch() { ++BatchDepth; }
	void EndBatch();
	class FBatchScope
	{
	public:
		explicit FBatchScope(FHttpManager& InManager) : Manager(InManager) { Manager.BeginBatch(); }
		~FBatchScope() { Manager.EndBatch(); }
		FBatchScope(const FBatchScope&) = delete;
		FBatchScope& operator=(const FBatchScope&) = delete;

	private:
		FHttpManager& Manager;
	};

private:
	friend class FCurlHttpRequest;
	friend class FHttpModule;

	struct FDeferredFinish
	{
		TSharedRef<FCurlHttpRequest> Request;
		EHttpRequestStatus::Type Status;
	};

	bool Startup(int32 MaxConnectionsPerHost);
	/** Completes everything in flight now, without responses, and stops the HTTP thread. */
	void Shutdown();
	bool IsRunning() const { return bRunning; }
	void SetMaxConnectionsPerHost(int32 Count);
	/** A time-out (a request's or the module's) changed: deadlines are worked out afresh in the next Tick(). */
	void MarkTimeoutsChanged() { bTimeoutsChanged = true; }
	/** Completes the requests whose time is up and finds the next deadline. */
	void ApplyTimeouts(double Now);

	/** Hands the request to the HTTP thread; false when the manager is not running. */
	bool StartTransfer(const TSharedRef<FCurlHttpRequest>& Request);
	/** Stops the transfer of the request's attempt; its late result is dropped. */
	void CancelTransfer(FCurlHttpRequest& Request);
	/** The request whose attempt runs in that slot, or null (a late result of a cancelled attempt). */
	FCurlHttpRequest* FindInFlight(uint32 Slot, uint64 AttemptId) const;
	/** Frees the request's slot; returns its reference, which the caller holds while it completes. */
	TSharedPtr<FCurlHttpRequest> ReleaseSlot(uint32 Slot);
	/** Ends every request in flight now, without responses. */
	void FailAllInFlight();
	/** Completes the request in the next Tick() with the given status and no response. */
	void FinishLater(const TSharedRef<FCurlHttpRequest>& Request, EHttpRequestStatus::Type Status);
	void FinishWithResult(const TSharedRef<FCurlHttpRequest>& Request, FCurlTransferResult& Result, double Now);

	/** A request in flight: the HTTP thread reports its attempt by slot and attempt id. */
	struct FInFlightSlot
	{
		uint64 AttemptId = 0;
		TSharedPtr<FCurlHttpRequest> Request;
	};

	TUniquePtr<FCurlHttpThread> Thread;
	std::vector<FInFlightSlot> Slots;
	std::vector<uint32> FreeSlots;
	int32 NumInFlight = 0;
	std::vector<FDeferredFinish> Deferred;
	// Reused from tick to tick so that handing results over allocates nothing in the steady state.
	std::vector<FCurlTransferResult> ResultsScratch;
	std::vector<FCurlTransferProgress> ProgressScratch;
	uint64 CompletionCount = 0;
	/** No request in flight times out before this platform time (a lower bound; 0 when nothing waits). */
	double NextDeadline = 0.0;
	bool bTimeoutsChanged = false;
	bool bRunning = false;
	int32 BatchDepth = 0;
	/** Input was queued for the HTTP thread during the open batch. */
	bool bWakeDeferred = false;
};
