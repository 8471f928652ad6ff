#include "CurlHttpThread.h"

#include "HttpObjectPool.h"

#include "PlatformProcess.h"

#include <strings.h>

#include <algorithm>

struct FCurlHttpThread::FTransfer
{
	FCurlHttpThread* Owner = nullptr;
	CURL* Easy = nullptr;
	curl_slist* HeaderList = nullptr;
	std::unique_ptr<FCurlTransferTask> Task;
	FCurlTransferResult Result;
	bool bPlainGet = false;
	/** The CA file the handle was last set up with. */
	std::string CaFile;
	int64 LastSent = 0;
	int64 LastReceived = 0;
	/** Header and body bytes received so far, counted against the task's limit. */
	uint64 ResponseBytes = 0;
	bool bTooLarge = false;
	char ErrorBuffer[CURL_ERROR_SIZE] = {};
};

namespace
{
std::string_view Trim(std::string_view Text)
{
	while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
	{
		Text.remove_prefix(1);
	}
	while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r' || Text.back() == '\n'))
	{
		Text.remove_suffix(1);
	}
	return Text;
}

bool IsConnectFailure(CURLcode Code)
{
	return Code == CURLE_COULDNT_CONNECT || Code == CURLE_COULDNT_RESOLVE_HOST || Code == CURLE_COULDNT_RESOLVE_PROXY;
}
} // namespace

void FCurlTransferTask::ResetResponse()
{
	ReleaseLargeBuffers();
	ResponseHeaders.clear();
	ResponseBody.GetStorage().clear();
	ErrorText.clear();
}

void FCurlTransferTask::ReleaseLargeBuffers()
{
	if (!IsReused(ResponseHeaders.capacity()))
	{
		std::string().swap(ResponseHeaders);
	}
	if (!IsReused(ResponseBody.GetStorage().capacity()))
	{
		std::vector<uint8>().swap(ResponseBody.GetStorage());
	}
}

std::unique_ptr<FCurlTransferTask> FCurlTransferTask::Take()
{
	return HttpObjectPool::TRecycler<FCurlTransferTask>::Get().Take();
}

void FCurlTransferTask::Recycle(std::unique_ptr<FCurlTransferTask> Task)
{
	if (!Task)
	{
		return;
	}
	Task->HeaderLines.clear();
	Task->Body.Reset();
	// The HTTP thread empties the small buffers when it starts the next attempt: they were last written there, and
	// emptying a text writes to its buffer.
	Task->ReleaseLargeBuffers();
	HttpObjectPool::TRecycler<FCurlTransferTask>::Get().Give(std::move(Task));
}

FCurlHttpThread::FCurlHttpThread() = default;

FCurlHttpThread::~FCurlHttpThread()
{
	Shutdown();
}

bool FCurlHttpThread::Start(int32 MaxConnectionsPerHost)
{
	if (Thread)
	{
		return true;
	}
	Multi = curl_multi_init();
	if (!Multi)
	{
		return false;
	}
	curl_multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(MaxConnectionsPerHost));
	bStopRequested = false;
	Thread = FRunnableThread::Create(this, TEXT("HttpThread"));
	if (!Thread)
	{
		curl_multi_cleanup(Multi);
		Multi = nullptr;
		return false;
	}
	return true;
}

void FCurlHttpThread::Stop()
{
	bStopRequested = true;
	if (Multi)
	{
		curl_multi_wakeup(Multi);
	}
}

void FCurlHttpThread::Shutdown()
{
	if (!Thread)
	{
		return;
	}
	Thread->Kill(true);
	delete Thread;
	Thread = nullptr;
	curl_multi_cleanup(Multi);
	Multi = nullptr;
	PendingTasks.Clear();
	PendingCancels.Clear();
}

void FCurlHttpThread::AddTask(std::unique_ptr<FCurlTransferTask> Task, bool bWake)
{
	PendingTasks.Post(std::move(Task), bWake);
}

void FCurlHttpThread::CancelTask(uint64 AttemptId, bool bWake)
{
	PendingCancels.Post(AttemptId, bWake);
}

void FCurlHttpThread::Wake()
{
	// A wake-up costs a system call on this thread: send one only when the HTTP thread sleeps in its poll, and one
	// per batch; a busy thread takes the input before it would poll. Paired with the order in Run(): either this
	// thread sees it polling, or it sees the input pending.
	if (Multi && bPolling.load(std::memory_order_seq_cst) && !bWakePending.exchange(true, std::memory_order_acq_rel))
	{
		curl_multi_wakeup(Multi);
	}
}

void FCurlHttpThread::SetMaxConnectionsPerHost(int32 Count)
{
	PendingMaxConnections.store(Count);
	if (Multi)
	{
		curl_multi_wakeup(Multi);
	}
}

void FCurlHttpThread::TakeOutput(std::vector<FCurlTransferResult>& OutResults,
                                 std::vector<FCurlTransferProgress>& OutProgress)
{
	// Results first: a progress report comes before its attempt's result, so none is left behind for a later take.
	Results.TakeAll(OutResults);
	Progress.TakeAll(OutProgress);
}

uint32 FCurlHttpThread::Run()
{
	while (!bStopRequested.load(std::memory_order_acquire))
	{
		DrainInput();
		int Running = 0;
		const CURLMcode PerformCode = curl_multi_perform(Multi, &Running);
		if (PerformCode != CURLM_OK)
		{
			// The multi handle is broken: nothing in it will finish, so end every transfer now.
			FailAllActive(std::string("curl_multi_perform failed: ") + curl_multi_strerror(PerformCode));
		}
		int Left = 0;
		while (CURLMsg* Message = curl_multi_info_read(Multi, &Left))
		{
			if (Message->msg == CURLMSG_DONE)
			{
				FinishTransfer(Message->easy_handle, Message->data.result);
			}
		}
		// Sleeps until a socket is ready, curl's own timer is due, or the game thread wakes us.
		bPolling.store(true, std::memory_order_seq_cst);
		if (!PendingTasks.HasItems() && !PendingCancels.HasItems() &&
		    curl_multi_poll(Multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
		{
			// Never spin when polling fails.
			FPlatformProcess::Sleep(0.001f);
		}
		bPolling.store(false, std::memory_order_relaxed);
	}
	for (auto& [Id, Transfer] : Active)
	{
		curl_multi_remove_handle(Multi, Transfer->Easy);
		ReleaseTransfer(Transfer);
	}
	Active.clear();
	for (FTransfer* Idle : IdleTransfers)
	{
		curl_easy_cleanup(Idle->Easy);
		delete Idle;
	}
	IdleTransfers.clear();
	return 0;
}

void FCurlHttpThread::DrainInput()
{
	std::vector<std::unique_ptr<FCurlTransferTask>>& Tasks = DrainedTasks;
	std::vector<uint64>& Cancels = DrainedCancels;
	Tasks.clear();
	Cancels.clear();
	bWakePending.store(false, std::memory_order_release);
	// The emptied vectors go back with their capacity, so queueing allocates nothing in the steady state. Cancels
	// are taken first: a cancel follows its task, so every task a taken cancel names is started by now or below.
	PendingCancels.TakeAll(Cancels);
	PendingTasks.TakeAll(Tasks);
	const int32 MaxConnections = PendingMaxConnections.exchange(-1);
	if (MaxConnections >= 0)
	{
		curl_multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(MaxConnections));
	}
	for (std::unique_ptr<FCurlTransferTask>& Task : Tasks)
	{
		StartTransfer(std::move(Task));
	}
	for (uint64 Id : Cancels)
	{
		auto It = Active.find(Id);
		if (It != Active.end())
		{
			FTransfer* Transfer = It->second;
			Active.erase(It);
			curl_multi_remove_handle(Multi, Transfer->Easy);
			ReleaseTransfer(Transfer);
		}
	}
}

void FCurlHttpThread::StartTransfer(std::unique_ptr<FCurlTransferTask> Task)
{
	Task->ResetResponse();
	// Most requests are plain GETs: a handle last set up for one keeps its options (and its buffers) for the next.
	const bool bPlainGet = Task->Verb == "GET" && !Task->Body && Task->HeaderLines.empty() && !Task->bWantsProgress;
	FTransfer* Transfer = nullptr;
	bool bKeepSetup = false;
	if (!IdleTransfers.empty())
	{
		Transfer = IdleTransfers.back();
		IdleTransfers.pop_back();
		bKeepSetup = bPlainGet && Transfer->bPlainGet && Transfer->CaFile == Task->CaFile;
		if (!bKeepSetup)
		{
			curl_easy_reset(Transfer->Easy);
		}
	}
	else
	{
		Transfer = new FTransfer();
		Transfer->Owner = this;
		Transfer->Easy = curl_easy_init();
	}
	CURL* Easy = Transfer->Easy;
	Transfer->bPlainGet = bPlainGet;
	Transfer->CaFile = Task->CaFile;
	Transfer->Result.AttemptId = Task->AttemptId;
	Transfer->Result.Slot = Task->Slot;
	Transfer->Task = std::move(Task);
	if (!Easy)
	{
		FailTransfer(Transfer, CURLE_FAILED_INIT, "curl_easy_init failed", true);
		return;
	}

	CURLcode Code = CURLE_OK;
	if (const char* FailedOption = SetUpTransfer(*Transfer, bKeepSetup, Code))
	{
		FailTransfer(Transfer, Code, std::string("could not set ") + FailedOption + ": " + curl_easy_strerror(Code),
		             true);
		return;
	}
	const CURLMcode AddCode = curl_multi_add_handle(Multi, Easy);
	if (AddCode != CURLM_OK)
	{
		FailTransfer(Transfer, CURLE_FAILED_INIT,
		             std::string("curl_multi_add_handle failed: ") + curl_multi_strerror(AddCode), true);
		return;
	}
	Active.emplace(Transfer->Result.AttemptId, Transfer);
}

namespace
{
/** Sets options in order and keeps the first failure. */
class FOptionSetter
{
public:
	explicit FOptionSetter(CURL* InEasy) : Easy(InEasy) {}

	template <typename TValue> FOptionSetter& Set(CURLoption Option, const char* Name, TValue Value)
	{
		if (!FailedOption)
		{
			const CURLcode Result = curl_easy_setopt(Easy, Option, Value);
			if (Result != CURLE_OK)
			{
				Code = Result;
				FailedOption = Name;
			}
		}
		return *this;
	}

	CURL* Easy;
	CURLcode Code = CURLE_OK;
	const char* FailedOption = nullptr;
};

#define JIX_CURL_OPTION(Option) CURLOPT_##Option, "CURLOPT_" #Option
} // namespace

const char* FCurlHttpThread::SetUpTransfer(FTransfer& Transfer, bool bKeepSetup, CURLcode& OutCode)
{
	CURL* Easy = Transfer.Easy;
	const FCurlTransferTask& T = *Transfer.Task;
	FOptionSetter Options(Easy);
	Options.Set(JIX_CURL_OPTION(URL), T.Url.c_str())
	    .Set(JIX_CURL_OPTION(PRIVATE), &Transfer)
	    .Set(JIX_CURL_OPTION(ERRORBUFFER), Transfer.ErrorBuffer)
	    .Set(JIX_CURL_OPTION(WRITEDATA), &Transfer)
	    .Set(JIX_CURL_OPTION(HEADERDATA), &Transfer)
	    .Set(JIX_CURL_OPTION(MAXFILESIZE_LARGE), curl_off_t(std::min<uint64>(T.MaxResponseSize, INT64_MAX)));
	if (bKeepSetup || Options.FailedOption)
	{
		OutCode = Options.Code;
		return Options.FailedOption;
	}

	Options.Set(JIX_CURL_OPTION(NOSIGNAL), 1L)
	    .Set(JIX_CURL_OPTION(PROTOCOLS_STR), "http,https")
	    .Set(JIX_CURL_OPTION(SSL_VERIFYPEER), 1L)
	    .Set(JIX_CURL_OPTION(SSL_VERIFYHOST), 2L)
	    .Set(JIX_CURL_OPTION(WRITEFUNCTION), &FCurlHttpThread::OnWrite)
	    .Set(JIX_CURL_OPTION(HEADERFUNCTION), &FCurlHttpThread::OnHeader);
	// Offer only what every peer handles well; never brotli. Not checked: a libcurl without zlib refuses it, and
	// then simply offers nothing.
	curl_easy_setopt(Easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
	if (!T.CaFile.empty())
	{
		Options.Set(JIX_CURL_OPTION(CAINFO), T.CaFile.c_str());
	}
	if (T.bWantsProgress)
	{
		Options.Set(JIX_CURL_OPTION(XFERINFOFUNCTION), &FCurlHttpThread::OnProgress)
		    .Set(JIX_CURL_OPTION(XFERINFODATA), &Transfer)
		    .Set(JIX_CURL_OPTION(NOPROGRESS), 0L);
	}

	const bool bHasBody = T.Body && !T.Body->IsEmpty();
	bool bSendsBody = false;
	if (T.Verb == "GET" && !bHasBody)
	{
		Options.Set(JIX_CURL_OPTION(HTTPGET), 1L);
	}
	else if (T.Verb == "HEAD")
	{
		Options.Set(JIX_CURL_OPTION(NOBODY), 1L);
	}
	else
	{
		if (T.Verb != "POST")
		{
			Options.Set(JIX_CURL_OPTION(CUSTOMREQUEST), T.Verb.c_str());
		}
		if (bHasBody || T.Verb == "POST" || T.Verb == "PUT" || T.Verb == "PATCH")
		{
			bSendsBody = true;
			// libcurl reads the shared body in place; the task holds it until the transfer is released.
			Options.Set(JIX_CURL_OPTION(POSTFIELDSIZE_LARGE), curl_off_t(bHasBody ? T.Body->Num() : 0))
			    .Set(JIX_CURL_OPTION(POSTFIELDS), bHasBody ? reinterpret_cast<const char*>(T.Body->GetData()) : "");
		}
	}

	bool bHasContentType = false;
	auto Append = [&Transfer](const char* Line)
	{
		curl_slist* Longer = curl_slist_append(Transfer.HeaderList, Line);
		if (Longer)
		{
			Transfer.HeaderList = Longer;
		}
		return Longer != nullptr;
	};
	bool bHeadersComplete = true;
	for (const std::string& Line : T.HeaderLines)
	{
		bHeadersComplete = bHeadersComplete && Append(Line.c_str());
		bHasContentType = bHasContentType || strncasecmp(Line.c_str(), "Content-Type:", 13) == 0;
	}
	// With a body libcurl would add a form content type and wait for "100 Continue" on large ones.
	if (bSendsBody)
	{
		if (!bHasContentType)
		{
			bHeadersComplete = bHeadersComplete && Append("Content-Type:");
		}
		bHeadersComplete = bHeadersComplete && Append("Expect:");
	}
	if (!bHeadersComplete)
	{
		OutCode = CURLE_OUT_OF_MEMORY;
		return "CURLOPT_HTTPHEADER";
	}
	if (Transfer.HeaderList)
	{
		Options.Set(JIX_CURL_OPTION(HTTPHEADER), Transfer.HeaderList);
	}
	OutCode = Options.Code;
	return Options.FailedOption;
}

#undef JIX_CURL_OPTION

void FCurlHttpThread::FailTransfer(FTransfer* Transfer, CURLcode Code, std::string Reason, bool bStartFailed)
{
	FCurlTransferResult& Result = Transfer->Result;
	Result.Code = Code;
	Result.bStartFailed = bStartFailed;
	Transfer->Task->ErrorText = std::move(Reason);
	Transfer->Task->ResponseHeaders.clear();
	Transfer->Task->ResponseBody.GetStorage().clear();
	Result.Task = std::move(Transfer->Task);
	PushResult(std::move(Result));
	if (Transfer->HeaderList)
	{
		curl_slist_free_all(Transfer->HeaderList);
	}
	// A handle that failed is not handed to the next request.
	if (Transfer->Easy)
	{
		curl_easy_cleanup(Transfer->Easy);
	}
	delete Transfer;
}

void FCurlHttpThread::PushResult(FCurlTransferResult&& Result)
{
	Results.Post(std::move(Result));
}

void FCurlHttpThread::FinishTransfer(CURL* Easy, CURLcode Code)
{
	FTransfer* Transfer = nullptr;
	curl_easy_getinfo(Easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&Transfer));
	curl_multi_remove_handle(Multi, Easy);
	if (!Transfer)
	{
		curl_easy_cleanup(Easy);
		return;
	}
	Active.erase(Transfer->Result.AttemptId);

	FCurlTransferResult& Result = Transfer->Result;
	Result.Code = Code;
	Result.Task = std::move(Transfer->Task);
	FCurlTransferTask& Task = *Result.Task;
	if (Code == CURLE_OK)
	{
		curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Result.ResponseCode);
	}
	else
	{
		if (Transfer->bTooLarge || Code == CURLE_FILESIZE_EXCEEDED)
		{
			Result.bTooLarge = true;
			Task.ErrorText =
			    "the response is larger than the limit of " + std::to_string(Task.MaxResponseSize) + " bytes";
		}
		else
		{
			Task.ErrorText = Transfer->ErrorBuffer[0] ? Transfer->ErrorBuffer : curl_easy_strerror(Code);
		}
		Result.bConnectFailed = IsConnectFailure(Code);
		// What was received of a failed attempt is of no use; a large part of it is freed here, on its own thread.
		Task.ResponseHeaders.clear();
		std::vector<uint8>& Body = Task.ResponseBody.GetStorage();
		Body.clear();
		if (!FCurlTransferTask::IsReused(Body.capacity()))
		{
			Body.shrink_to_fit();
		}
	}
	PushResult(std::move(Result));
	ReleaseTransfer(Transfer);
}

void FCurlHttpThread::FailAllActive(const std::string& Reason)
{
	for (auto& [Id, Transfer] : Active)
	{
		curl_multi_remove_handle(Multi, Transfer->Easy);
		FailTransfer(Transfer, CURLE_FAILED_INIT, Reason, false);
	}
	Active.clear();
}

void FCurlHttpThread::ReleaseTransfer(FTransfer* Transfer)
{
	if (Transfer->HeaderList)
	{
		curl_slist_free_all(Transfer->HeaderList);
	}
	// Keep a few for reuse; connections live in the multi handle's cache either way.
	if (IdleTransfers.size() < 256)
	{
		Transfer->HeaderList = nullptr;
		Transfer->Task.reset();
		Transfer->Result = FCurlTransferResult();
		Transfer->LastSent = 0;
		Transfer->LastReceived = 0;
		Transfer->ResponseBytes = 0;
		Transfer->bTooLarge = false;
		Transfer->ErrorBuffer[0] = 0;
		IdleTransfers.push_back(Transfer);
		return;
	}
	curl_easy_cleanup(Transfer->Easy);
	delete Transfer;
}

void FCurlHttpThread::PushProgress(FTransfer& Transfer, int64 Sent, int64 Received)
{
	if (Sent == Transfer.LastSent && Received == Transfer.LastReceived)
	{
		return;
	}
	Transfer.LastSent = Sent;
	Transfer.LastReceived = Received;
	Progress.Post(FCurlTransferProgress{Transfer.Result.AttemptId, Transfer.Result.Slot, Sent, Received});
}

bool FCurlHttpThread::AcceptResponseBytes(FTransfer& Transfer, size_t Bytes)
{
	Transfer.ResponseBytes += Bytes;
	if (Transfer.ResponseBytes > Transfer.Task->MaxResponseSize)
	{
		Transfer.bTooLarge = true;
		return false;
	}
	return true;
}

size_t FCurlHttpThread::OnWrite(char* Data, size_t Size, size_t Count, void* User)
{
	auto* Transfer = static_cast<FTransfer*>(User);
	const size_t Bytes = Size * Count;
	if (!AcceptResponseBytes(*Transfer, Bytes))
	{
		// Fewer bytes taken than given: libcurl stops the transfer.
		return 0;
	}
	std::vector<uint8>& Body = Transfer->Task->ResponseBody.GetStorage();
	if (Body.empty())
	{
		// A large body announced with its length is received into one block, not copied again and again as it
		// grows; the length is trusted only within the response limit (a compressed body's is too small, and the
		// block then grows as usual).
		curl_off_t Length = -1;
		if (curl_easy_getinfo(Transfer->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Length) == CURLE_OK &&
		    Length > curl_off_t(Bytes) && uint64(Length) <= Transfer->Task->MaxResponseSize)
		{
			Body.reserve(size_t(Length));
		}
	}
	Body.insert(Body.end(), reinterpret_cast<const uint8*>(Data), reinterpret_cast<const uint8*>(Data) + Bytes);
	return Bytes;
}

size_t FCurlHttpThread::OnHeader(char* Data, size_t Size, size_t Count, void* User)
{
	auto* Transfer = static_cast<FTransfer*>(User);
	const size_t Bytes = Size * Count;
	if (!AcceptResponseBytes(*Transfer, Bytes))
	{
		return 0;
	}
	std::string_view Line(Data, Bytes);
	std::string& Block = Transfer->Task->ResponseHeaders;
	if (Line.size() >= 5 && Line.substr(0, 5) == "HTTP/")
	{
		// A new status line: an interim answer (100 Continue) came before, forget its headers.
		Block.clear();
		return Bytes;
	}
	const size_t Colon = Line.find(':');
	if (Colon == std::string_view::npos)
	{
		return Bytes;
	}
	const std::string_view Name = Trim(Line.substr(0, Colon));
	const std::string_view Value = Trim(Line.substr(Colon + 1));
	if (Name.empty())
	{
		return Bytes;
	}
	if (Block.capacity() < 512)
	{
		Block.reserve(512);
	}
	Block.append(Name).append(": ").append(Value).append(1, '\n');
	return Bytes;
}

int FCurlHttpThread::OnProgress(void* User, curl_off_t, curl_off_t DownloadNow, curl_off_t, curl_off_t UploadNow)
{
	auto* Transfer = static_cast<FTransfer*>(User);
	Transfer->Owner->PushProgress(*Transfer, int64(UploadNow), int64(DownloadNow));
	return 0;
}
