// The HTTP thread: one libcurl multi handle driven by its own thread.
// The thread owns every curl easy handle and works on copies of the request data only; results and progress
// go back through locked queues that the game thread drains from FHttpManager::Tick().
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "Runnable.h"
#include "SharedPointer.h"
#include "ThreadMailbox.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/** What the HTTP thread needs to run one attempt (a copy, owned by the thread), and what the attempt received. */
struct FCurlTransferTask
{
	uint64 AttemptId = 0;
	/** The game thread's slot for the attempt, handed back with its results and progress. */
	uint32 Slot = 0;
	std::string Url;
	std::string Verb;
	std::vector<std::string> HeaderLines;
	/** The request's body, shared rather than copied; null when there is none. */
	TSharedPtr<const TArray<uint8>> Body;
	std::string CaFile;
	/** Bytes of headers and body beyond which the transfer stops and fails. */
	uint64 MaxResponseSize = 0;
	/** Report progress (only when someone listens: each report costs a lock on both threads). */
	bool bWantsProgress = false;

	// Written by the HTTP thread until it hands the result back, then read by the game thread. A response keeps the
	// whole task and reads them (and the URL) in place; when it goes, the task is recycled with its buffers. So in
	// the steady state an answer is neither copied nor allocated nor freed, and no buffer made on one thread is
	// freed on the other, which is slow.
	/** Response headers in arrival order, one "Name: Value\n" line each (trimmed; a name may repeat). */
	std::string ResponseHeaders;
	TArray<uint8> ResponseBody;
	std::string ErrorText;

	/** Buffers up to this capacity are kept when the task is recycled; larger ones are freed. */
	static constexpr size_t ReusedBufferBytes = 4096;
	static bool IsReused(size_t Capacity) { return Capacity <= ReusedBufferBytes; }
	/** Empties what the attempt received for the next one, letting go of large buffers. */
	void ResetResponse();
	/** Lets go of the buffers above the reuse limit, leaving the small ones as they are. */
	void ReleaseLargeBuffers();

	/** A recycled task, or a new one (game thread). */
	static std::unique_ptr<FCurlTransferTask> Take();
	/** Empties the task and keeps it for a later attempt (any thread: a response may go anywhere). */
	static void Recycle(std::unique_ptr<FCurlTransferTask> Task);
};

/** How an attempt ended, as handed back to the game thread; what it received is in its task. */
struct FCurlTransferResult
{
	uint64 AttemptId = 0;
	uint32 Slot = 0;
	CURLcode Code = CURLE_OK;
	long ResponseCode = 0;
	/** True when the transfer could not be set up or started, so nothing was sent. */
	bool bStartFailed = false;
	/** True when no connection could be made, so nothing was sent. */
	bool bConnectFailed = false;
	/** True when the response passed the size limit. */
	bool bTooLarge = false;
	/** The task goes back to the game thread, which made it and reuses it. Never null. */
	std::unique_ptr<FCurlTransferTask> Task;
};

struct FCurlTransferProgress
{
	uint64 AttemptId = 0;
	uint32 Slot = 0;
	int64 BytesSent = 0;
	int64 BytesReceived = 0;
};

class FCurlHttpThread : public FRunnable
{
public:
	FCurlHttpThread();
	~FCurlHttpThread() override;

	bool Start(int32 MaxConnectionsPerHost);
	/** Stops and joins the thread; transfers still running are dropped without a result. */
	void Shutdown();

	/** Any thread. With bWake false the thread is not woken for it: a later Wake() sends a batch over at once. */
	void AddTask(std::unique_ptr<FCurlTransferTask> Task, bool bWake = true);
	void CancelTask(uint64 AttemptId, bool bWake = true);
	/** Has the thread take the queued input (when it sleeps; a busy thread takes it before it would sleep). */
	void Wake();
	void SetMaxConnectionsPerHost(int32 Count);

	/** True when results or progress wait; cheap, no lock. */
	bool HasOutput() const { return Results.HasItems() || Progress.HasItems(); }
	/** Moves the waiting results and progress reports into the given (empty) arrays. */
	void TakeOutput(std::vector<FCurlTransferResult>& OutResults, std::vector<FCurlTransferProgress>& OutProgress);

private:
	struct FTransfer;

	uint32 Run() override;
	void Stop() override;
	void DrainInput();
	void StartTransfer(std::unique_ptr<FCurlTransferTask> Task);
	/** Sets up the handle for the task; the name of the option that failed (and its code) when it could not. */
	const char* SetUpTransfer(FTransfer& Transfer, bool bKeepSetup, CURLcode& OutCode);
	/** Hands back a transfer that failed outside libcurl's own run (it did not start, or the multi handle broke),
	 * with the reason; its handle is not reused. */
	void FailTransfer(FTransfer* Transfer, CURLcode Code, std::string Reason, bool bStartFailed);
	void FinishTransfer(CURL* Easy, CURLcode Code);
	/** Ends every running transfer with the reason (the multi handle failed). */
	void FailAllActive(const std::string& Reason);
	void PushResult(FCurlTransferResult&& Result);
	void ReleaseTransfer(FTransfer* Transfer);
	void PushProgress(FTransfer& Transfer, int64 Sent, int64 Received);

	/** Counts Bytes more of the response; false (and the transfer stops) once past the limit. */
	static bool AcceptResponseBytes(FTransfer& Transfer, size_t Bytes);
	static size_t OnWrite(char* Data, size_t Size, size_t Count, void* User);
	static size_t OnHeader(char* Data, size_t Size, size_t Count, void* User);
	static int OnProgress(void* User, curl_off_t DownloadTotal, curl_off_t DownloadNow, curl_off_t UploadTotal,
	                      curl_off_t UploadNow);

	CURLM* Multi = nullptr;
	FRunnableThread* Thread = nullptr;
	std::atomic<bool> bStopRequested{false};

	// Input from the game thread.
	TThreadMailbox<std::unique_ptr<FCurlTransferTask>> PendingTasks{[this] { Wake(); }};
	TThreadMailbox<uint64> PendingCancels{[this] { Wake(); }};
	/** -1 when unchanged since the thread last took it. */
	std::atomic<int32> PendingMaxConnections{-1};
	std::atomic<bool> bWakePending{false};
	/** The thread is in (or about to enter) curl_multi_poll. */
	std::atomic<bool> bPolling{false};

	// Output to the game thread.
	TThreadMailbox<FCurlTransferResult> Results;
	TThreadMailbox<FCurlTransferProgress> Progress;

	// HTTP thread only.
	std::unordered_map<uint64, FTransfer*> Active;
	/** Finished transfers kept with their handles for the next ones. */
	std::vector<FTransfer*> IdleTransfers;
	// Reused from drain to drain.
	std::vector<std::unique_ptr<FCurlTransferTask>> DrainedTasks;
	std::vector<uint64> DrainedCancels;
};
