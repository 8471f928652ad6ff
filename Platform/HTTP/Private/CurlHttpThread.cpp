#include "CurlHttpThread.h"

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
	/** The task's CA file, kept once the task went back with the result. */
	std::string CaFile;
	int64 LastSent = 0;
	int64 LastReceived = 0;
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
	FScopeLock Lock(&InputMutex);
	PendingTasks.clear();
	PendingCancels.clear();
}

void FCurlHttpThread::AddTask(std::unique_ptr<FCurlTransferTask> Task)
{
	{
		FScopeLock Lock(&InputMutex);
		PendingTasks.push_back(std::move(Task));
	}
	Wake();
}

void FCurlHttpThread::CancelTask(uint64 AttemptId)
{
	{
		FScopeLock Lock(&InputMutex);
		PendingCancels.push_back(AttemptId);
	}
	Wake();
}

void FCurlHttpThread::Wake()
{
	// One wake-up per batch: the thread takes everything queued when it wakes.
	if (Multi && !bWakePending.exchange(true, std::memory_order_acq_rel))
	{
		curl_multi_wakeup(Multi);
	}
}

void FCurlHttpThread::SetMaxConnectionsPerHost(int32 Count)
{
	{
		FScopeLock Lock(&InputMutex);
		PendingMaxConnections = Count;
	}
	if (Multi)
	{
		curl_multi_wakeup(Multi);
	}
}

void FCurlHttpThread::TakeOutput(std::vector<FCurlTransferResult>& OutResults,
                                 std::vector<FCurlTransferProgress>& OutProgress)
{
	FScopeLock Lock(&OutputMutex);
	OutResults.swap(Results);
	OutProgress.swap(Progress);
	bHasOutput.store(false, std::memory_order_release);
}

uint32 FCurlHttpThread::Run()
{
	while (!bStopRequested.load(std::memory_order_acquire))
	{
		DrainInput();
		int Running = 0;
		curl_multi_perform(Multi, &Running);
		int Left = 0;
		while (CURLMsg* Message = curl_multi_info_read(Multi, &Left))
		{
			if (Message->msg == CURLMSG_DONE)
			{
				FinishTransfer(Message->easy_handle, Message->data.result);
			}
		}
		// Sleeps until a socket is ready, curl's own timer is due, or the game thread wakes us.
		curl_multi_poll(Multi, nullptr, 0, 1000, nullptr);
	}
	for (auto& [Id, Transfer] : Active)
	{
		curl_multi_remove_handle(Multi, Transfer->Easy);
		ReleaseTransfer(Transfer);
	}
	Active.clear();
	for (FIdleHandle& Idle : IdleHandles)
	{
		curl_easy_cleanup(Idle.Easy);
	}
	IdleHandles.clear();
	return 0;
}

void FCurlHttpThread::DrainInput()
{
	std::vector<std::unique_ptr<FCurlTransferTask>> Tasks;
	std::vector<uint64> Cancels;
	int32 MaxConnections = -1;
	bWakePending.store(false, std::memory_order_release);
	{
		FScopeLock Lock(&InputMutex);
		Tasks.swap(PendingTasks);
		Cancels.swap(PendingCancels);
		std::swap(MaxConnections, PendingMaxConnections);
	}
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
	// Most requests are plain GETs: a handle last set up for one keeps its options (and its buffers) for the next.
	const bool bPlainGet =
	    Task->Verb == "GET" && Task->Body.empty() && Task->HeaderLines.empty() && !Task->bWantsProgress;
	CURL* Easy = nullptr;
	bool bKeepSetup = false;
	if (!IdleHandles.empty())
	{
		FIdleHandle& Idle = IdleHandles.back();
		Easy = Idle.Easy;
		bKeepSetup = bPlainGet && Idle.bPlainGet && Idle.CaFile == Task->CaFile;
		IdleHandles.pop_back();
		if (!bKeepSetup)
		{
			curl_easy_reset(Easy);
		}
	}
	else
	{
		Easy = curl_easy_init();
	}
	auto* Transfer = new FTransfer();
	Transfer->Owner = this;
	Transfer->Easy = Easy;
	Transfer->bPlainGet = bPlainGet;
	Transfer->Result.AttemptId = Task->AttemptId;
	Transfer->Task = std::move(Task);
	const FCurlTransferTask& T = *Transfer->Task;

	if (bKeepSetup)
	{
		curl_easy_setopt(Easy, CURLOPT_URL, T.Url.c_str());
		curl_easy_setopt(Easy, CURLOPT_PRIVATE, Transfer);
		curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, Transfer->ErrorBuffer);
		curl_easy_setopt(Easy, CURLOPT_WRITEDATA, Transfer);
		curl_easy_setopt(Easy, CURLOPT_HEADERDATA, Transfer);
		Active.emplace(Transfer->Result.AttemptId, Transfer);
		curl_multi_add_handle(Multi, Easy);
		return;
	}

	curl_easy_setopt(Easy, CURLOPT_URL, T.Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_PRIVATE, Transfer);
	curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, Transfer->ErrorBuffer);
	curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
	// Offer only what every peer handles well; never brotli.
	curl_easy_setopt(Easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
	curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, 1L);
	curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, 2L);
	if (!T.CaFile.empty())
	{
		curl_easy_setopt(Easy, CURLOPT_CAINFO, T.CaFile.c_str());
	}
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &FCurlHttpThread::OnWrite);
	curl_easy_setopt(Easy, CURLOPT_WRITEDATA, Transfer);
	curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &FCurlHttpThread::OnHeader);
	curl_easy_setopt(Easy, CURLOPT_HEADERDATA, Transfer);
	if (T.bWantsProgress)
	{
		curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &FCurlHttpThread::OnProgress);
		curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, Transfer);
		curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
	}

	const bool bHasBody = !T.Body.empty();
	bool bSendsBody = false;
	if (T.Verb == "GET" && !bHasBody)
	{
		curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
	}
	else if (T.Verb == "HEAD")
	{
		curl_easy_setopt(Easy, CURLOPT_NOBODY, 1L);
	}
	else
	{
		if (T.Verb != "POST")
		{
			curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, T.Verb.c_str());
		}
		if (bHasBody || T.Verb == "POST" || T.Verb == "PUT" || T.Verb == "PATCH")
		{
			bSendsBody = true;
			curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(T.Body.size()));
			curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, bHasBody ? reinterpret_cast<const char*>(T.Body.data()) : "");
		}
	}

	bool bHasContentType = false;
	for (const std::string& Line : T.HeaderLines)
	{
		Transfer->HeaderList = curl_slist_append(Transfer->HeaderList, Line.c_str());
		bHasContentType = bHasContentType || strncasecmp(Line.c_str(), "Content-Type:", 13) == 0;
	}
	// With a body libcurl would add a form content type and wait for "100 Continue" on large ones.
	if (bSendsBody)
	{
		if (!bHasContentType)
		{
			Transfer->HeaderList = curl_slist_append(Transfer->HeaderList, "Content-Type:");
		}
		Transfer->HeaderList = curl_slist_append(Transfer->HeaderList, "Expect:");
	}
	if (Transfer->HeaderList)
	{
		curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Transfer->HeaderList);
	}

	Active.emplace(Transfer->Result.AttemptId, Transfer);
	curl_multi_add_handle(Multi, Easy);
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
	Transfer->CaFile = Transfer->Task->CaFile;
	Result.Task = std::move(Transfer->Task);
	if (Code == CURLE_OK)
	{
		curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Result.ResponseCode);
	}
	else
	{
		Result.ErrorText = Transfer->ErrorBuffer[0] ? Transfer->ErrorBuffer : curl_easy_strerror(Code);
		Result.bConnectFailed = IsConnectFailure(Code);
		Result.Headers.clear();
		Result.Body.clear();
	}
	{
		FScopeLock Lock(&OutputMutex);
		Results.push_back(std::move(Result));
		bHasOutput.store(true, std::memory_order_release);
	}
	ReleaseTransfer(Transfer);
}

void FCurlHttpThread::ReleaseTransfer(FTransfer* Transfer)
{
	if (Transfer->HeaderList)
	{
		curl_slist_free_all(Transfer->HeaderList);
	}
	// Keep a few handles for reuse; connections live in the multi handle's cache either way.
	if (IdleHandles.size() < 256)
	{
		IdleHandles.push_back(FIdleHandle{Transfer->Easy, Transfer->bPlainGet,
		                                  Transfer->Task ? Transfer->Task->CaFile : std::move(Transfer->CaFile)});
	}
	else
	{
		curl_easy_cleanup(Transfer->Easy);
	}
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
	FScopeLock Lock(&OutputMutex);
	Progress.push_back(FCurlTransferProgress{Transfer.Result.AttemptId, Sent, Received});
	bHasOutput.store(true, std::memory_order_release);
}

size_t FCurlHttpThread::OnWrite(char* Data, size_t Size, size_t Count, void* User)
{
	auto* Transfer = static_cast<FTransfer*>(User);
	const size_t Bytes = Size * Count;
	std::vector<uint8>& Body = Transfer->Result.Body;
	Body.insert(Body.end(), reinterpret_cast<const uint8*>(Data), reinterpret_cast<const uint8*>(Data) + Bytes);
	return Bytes;
}

size_t FCurlHttpThread::OnHeader(char* Data, size_t Size, size_t Count, void* User)
{
	auto* Transfer = static_cast<FTransfer*>(User);
	const size_t Bytes = Size * Count;
	std::string_view Line(Data, Bytes);
	auto& Headers = Transfer->Result.Headers;
	if (Line.size() >= 5 && Line.substr(0, 5) == "HTTP/")
	{
		// A new status line: an interim answer (100 Continue) came before, forget its headers.
		Headers.clear();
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
	for (auto& [ExistingName, ExistingValue] : Headers)
	{
		if (ExistingName.size() == Name.size() && strncasecmp(ExistingName.data(), Name.data(), Name.size()) == 0)
		{
			ExistingValue.append(", ");
			ExistingValue.append(Value);
			return Bytes;
		}
	}
	Headers.emplace_back(std::string(Name), std::string(Value));
	return Bytes;
}

int FCurlHttpThread::OnProgress(void* User, curl_off_t, curl_off_t DownloadNow, curl_off_t, curl_off_t UploadNow)
{
	auto* Transfer = static_cast<FTransfer*>(User);
	Transfer->Owner->PushProgress(*Transfer, int64(UploadNow), int64(DownloadNow));
	return 0;
}
