/*
 * Keeps clients in line for a waiting room by polling it over HTTP until it answers 204, the front
 * of the line, or the retry policy gives up. BeginWait registers a wait under a handle, Tick sends
 * a request for waits that are due, and the reply handler stores the ticket, cookie and next check
 * time for the following request. Errors go through a retry policy kept per room, which may first
 * be fetched from its own URL. Completions look the handle up again, because the wait can be gone
 * by then. A room needs an entry in WaitingRoomDomains before it can be waited on or polled.
 */
#include "Identity/OnlineWaitingRoomJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

#include <limits>

namespace
{
const TCHAR* const WaitingRoomSection = TEXT("OnlineSubsystemJix.OnlineWaitingRoomJix");

const FJixOperationJix IssueRoomRequestOp{TEXT("IssueRoomRequest"), TEXT("OnlineWaitingRoom.IssueRoomRequest"),
                                          ELogVerbosity::Verbose, EJixBodyLog::Raw};
const FJixOperationJix QueryRetryConfigOp{TEXT("QueryRetryConfig"), TEXT("OnlineWaitingRoom.QueryRetryConfig"),
                                          ELogVerbosity::Verbose, EJixBodyLog::Raw};

bool IsSuccessCode(int32 Code)
{
	// 204 lies in this range too, so the reply handler has to test for it before calling this.
	return Code >= 200 && Code <= 206;
}

// Ticks from a float product of fetched numbers, held inside int64's range (2^63 itself does not fit).
int64 ClampedTicks(float Ticks)
{
	constexpr float Limit = 9223372036854775808.0f;
	// NaN is the only value unequal to itself. It would pass both range tests below, and
	// converting it to int64 is undefined.
	if (Ticks != Ticks)
	{
		return 0;
	}
	// The limit, 2^63, is exact as a float while int64's maximum is not, so the test is against
	// 2^63 and includes it.
	if (Ticks >= Limit)
	{
		return std::numeric_limits<int64>::max();
	}
	if (Ticks <= -Limit)
	{
		return std::numeric_limits<int64>::min();
	}
	return int64(Ticks);
}
} // namespace

// Counting starts at 1, which leaves 0 free as BeginWait's answer for a refused wait.
FWaitingRoomHandle FOnlineWaitingRoomJix::NextHandle = 1;

// --- records ---

void FOnlineWaitingRoomJix::FRoomData::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	// A flat call puts the fields into an object that is already open, so both the start and the
	// end are left out.
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	Serializer.Serialize(TEXT("ticketId"), TicketId);
	// Loading only, so the state DumpState writes has the ticket, cookie, correlation id and room
	// but no timings.
	if (Serializer.IsLoading())
	{
		// The timings are read only, and an absent one reads as 0.
		int32 ExpectedWait = 0;
		Serializer.Serialize(TEXT("expectedWait"), ExpectedWait);
		ExpectedTimespan = FTimespan::FromSeconds(ExpectedWait);
		int32 RetryTime = 0;
		Serializer.Serialize(TEXT("retryTime"), RetryTime);
		// The relative seconds become a fixed UTC time that Tick can compare: a retryTime of 30
		// read at 12:00:00 gives 12:00:30. With 0 the wait is due at the next tick.
		NextCheck = FDateTime::UtcNow() + FTimespan::FromSeconds(RetryTime);
	}
	Serializer.Serialize(TEXT("cookie"), StickinessCookie);
	Serializer.Serialize(TEXT("correlationId"), CorrelationId);
	Serializer.Serialize(TEXT("roomName"), RoomName);
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}

void FOnlineWaitingRoomJix::FRoomData::InitState(const FString& State)
{
	if (State.IsEmpty())
	{
		return;
	}
	// FromJson can overwrite RoomName, so the wait's own room is kept for the comparison and for
	// putting it back.
	const FString OwnRoom = RoomName;
	if (!FromJson(State))
	{
		UE_LOG(LogOnline, Warning, TEXT("FRoomData: Ignoring invalid serialized state (%s)"), *State);
		return;
	}
	// A ticket, cookie and correlation id from another room mean nothing here, so they are dropped
	// and the wait starts as a new one in its own room.
	if (!RoomName.Equals(OwnRoom, ESearchCase::IgnoreCase))
	{
		UE_LOG(LogOnline, Warning, TEXT("FRoomData: Ignoring serialized state for a different room (%s != %s)"),
		       *OwnRoom, *RoomName);
		RoomName = OwnRoom;
		CorrelationId.Empty();
		StickinessCookie.Empty();
		TicketId.Empty();
	}
}

void FOnlineWaitingRoomJix::FRetryConfig::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	Serializer.Serialize(TEXT("maxRetryCount"), MaxRetryCount);
	if (Serializer.IsLoading())
	{
		int32 IntervalSeconds = 0;
		Serializer.Serialize(TEXT("retryInterval"), IntervalSeconds);
		RetryInterval = FTimespan::FromSeconds(IntervalSeconds);
		FString Action;
		Serializer.Serialize(TEXT("failAction"), Action);
		// A value that is neither ABORT nor CONTINUE leaves FailAction as it was.
		if (Action.Equals(TEXT("ABORT"), ESearchCase::IgnoreCase))
		{
			FailAction = EFailAction::Abort;
		}
		else if (Action.Equals(TEXT("CONTINUE"), ESearchCase::IgnoreCase))
		{
			FailAction = EFailAction::Continue;
		}
	}
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}

// --- service ---

FOnlineWaitingRoomJix::FOnlineWaitingRoomJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, WaitingRoomSection)
{
	GConfig->GetString(WaitingRoomSection, TEXT("WaitingRoomQueryUrl"), WaitingRoomQueryUrl, GEngineIni);
	GConfig->GetString(WaitingRoomSection, TEXT("WaitingRoomRetryUrl"), WaitingRoomRetryUrl, GEngineIni);
	GConfig->GetString(WaitingRoomSection, TEXT("RetryConfigUrl"), RetryConfigUrl, GEngineIni);
	GConfig->GetBool(WaitingRoomSection, TEXT("bEnabled"), bEnabled, GEngineIni);
}

FOnlineWaitingRoomJix::~FOnlineWaitingRoomJix()
{
	// No completion may reach the destroyed service: the weak bindings die with it, and the requests are unbound.
	for (const auto& Wait : PendingWaits)
	{
		if (Wait.Value->PendingRequest.IsValid())
		{
			Wait.Value->PendingRequest->OnProcessRequestComplete().Unbind();
		}
	}
}

FString FOnlineWaitingRoomJix::RoomOrGameName(const FString& RoomName) const
{
	// An empty name stands for the game's own room. BeginWait, AddWaitingRoom and
	// WaitingRoomExists all resolve names here, so they agree on the map key.
	return RoomName.IsEmpty() ? ConfigJix.GameName : RoomName;
}

void FOnlineWaitingRoomJix::UpdateServiceConfig(bool bInit)
{
	// Copied before the base call, because the room must be removed under its old name and is
	// added again below under whatever name the configuration then holds.
	const FString GameRoom = ConfigJix.GameName;
	if (WaitingRoomDomains.Remove(GameRoom) > 0)
	{
		// A wait the refresh drops is told so, once, with its completion: it would wait for ever otherwise.
		TArray<FWaitingRoomHandle> Dropped;
		// Handles are gathered first, since RemoveWait changes PendingWaits and must not run while
		// it is being iterated.
		for (const auto& Wait : PendingWaits)
		{
			if (Wait.Value->RoomName.Equals(GameRoom, ESearchCase::IgnoreCase))
			{
				Dropped.Add(Wait.Key);
			}
		}
		for (FWaitingRoomHandle Handle : Dropped)
		{
			// The delegate is copied because RemoveWait drops the record that holds it.
			const FOnWaitingRoomStatusUpdate Delegate = PendingWaits.FindChecked(Handle)->Delegate;
			RemoveWait(Handle);
			Delegate.ExecuteIfBound(FWaitingRoomStatus{Handle, FWaitingRoomStatus::EStatus::Error, FTimespan()}, true);
		}
	}
	FBaseServiceJix::UpdateServiceConfig(bInit);
	// Without a domain the game room stays out of the map, and BeginWait then returns 0 for it.
	if (!ConfigJix.Domain.IsEmpty())
	{
		WaitingRoomDomains.Add(ConfigJix.GameName, ConfigJix.Domain);
	}
}

FWaitingRoomHandle FOnlineWaitingRoomJix::BeginWait(const FString& InRoomName,
                                                    const FOnWaitingRoomStatusUpdate& Delegate, const FString& State)
{
	const FString Room = RoomOrGameName(InRoomName);
	// 0 tells the caller that there is nothing to wait for here; the delegate is not called in
	// that case.
	if (!bEnabled || !WaitingRoomDomains.Contains(Room))
	{
		return 0;
	}
	TSharedRef<FRoomData> Wait = MakeShared<FRoomData>();
	Wait->RoomName = Room;
	Wait->Delegate = Delegate;
	Wait->NextCheck = FDateTime::MinValue();
	// Loading a state also sets NextCheck to now plus retryTime, which is why the due time is set
	// again after this call.
	Wait->InitState(State);
	// A restored wait is due at once, with its ticket, cookie and correlation id.
	Wait->NextCheck = FDateTime::MinValue();
	// No request goes out here; the next Tick finds the wait due and sends it.
	const FWaitingRoomHandle Handle = NextHandle++;
	PendingWaits.Add(Handle, Wait);
	return Handle;
}

bool FOnlineWaitingRoomJix::CancelWait(FWaitingRoomHandle Handle)
{
	// False means the handle is unknown or its wait has already ended. A cancelled wait gets no
	// final delegate call.
	if (!PendingWaits.Contains(Handle))
	{
		return false;
	}
	RemoveWait(Handle);
	return true;
}

void FOnlineWaitingRoomJix::RemoveWait(FWaitingRoomHandle Handle)
{
	TSharedRef<FRoomData>* Found = PendingWaits.Find(Handle);
	if (Found == nullptr)
	{
		return;
	}
	if (TSharedPtr<IHttpRequest> Request = (*Found)->PendingRequest)
	{
		// Unbound first, so a reply still on its way cannot report to a wait that no longer
		// exists. A policy query is not touched here; its handler finds the handle missing and
		// stops.
		Request->OnProcessRequestComplete().Unbind();
		RoomRequests.Remove(Request.ToSharedRef());
	}
	PendingWaits.Remove(Handle);
}

FString FOnlineWaitingRoomJix::DumpState(FWaitingRoomHandle Handle) const
{
	const TSharedRef<FRoomData>* Found = PendingWaits.Find(Handle);
	// Before the first ticket there is no place in line worth keeping, so the result is empty.
	// BeginWait takes the string back as its State.
	if (Found == nullptr || (*Found)->TicketId.IsEmpty())
	{
		return FString();
	}
	return (*Found)->ToJson(false);
}

void FOnlineWaitingRoomJix::AddWaitingRoom(const FString& InRoomName, const FString& Domain)
{
	const FString Room = RoomOrGameName(InRoomName);
	FString* Known = WaitingRoomDomains.Find(Room);
	if (Known == nullptr)
	{
		WaitingRoomDomains.Add(Room, Domain);
		return;
	}
	// Repeating the same domain, in whatever letter case, must not reset the waits, or they would
	// lose their place in line.
	if (Known->Equals(Domain, ESearchCase::IgnoreCase))
	{
		return;
	}
	*Known = Domain;
	for (const auto& Entry : PendingWaits)
	{
		FRoomData& Wait = *Entry.Value;
		if (!Wait.RoomName.Equals(Room, ESearchCase::IgnoreCase))
		{
			continue;
		}
		Wait.ErrorCount = 0;
		Wait.TicketId.Empty();
		// The place in line belongs to the old host: the cookie goes now, with or without a request in flight.
		Wait.StickinessCookie.Empty();
		if (Wait.PendingRequest.IsValid())
		{
			// The reply under way comes from the old host, so the handler drops it and makes the
			// wait due again. Changing NextCheck here would do nothing, as Tick skips a wait with
			// a pending request.
			Wait.bIgnoreNextReply = true;
		}
		else
		{
			Wait.NextCheck = FDateTime::MinValue();
		}
	}
}

bool FOnlineWaitingRoomJix::WaitingRoomExists(const FString& RoomName) const
{
	return bEnabled && WaitingRoomDomains.Contains(RoomOrGameName(RoomName));
}

FString FOnlineWaitingRoomJix::GetRoomBaseUrl(const FString& RoomName) const
{
	// FindChecked asserts on an unknown room. BeginWait refuses such rooms and the reply handler
	// discards unknown names, so a wait's RoomName stays a valid key.
	FString Url = ConfigJix.Protocol + TEXT("://") + WaitingRoomDomains.FindChecked(RoomName);
	if (!ConfigJix.ServiceName.IsEmpty())
	{
		Url += TEXT("/") + ConfigJix.ServiceName;
	}
	return Url;
}

void FOnlineWaitingRoomJix::Tick(float DeltaTime)
{
	++TickCount;
	LastTickDeltaTime = DeltaTime;
	if (PendingWaits.IsEmpty())
	{
		return;
	}
	const FDateTime Now = FDateTime::UtcNow();
	// Due handles are collected before the first send, so nothing a request sets off can disturb
	// the iteration over PendingWaits.
	TArray<FWaitingRoomHandle> Due;
	for (const auto& Entry : PendingWaits)
	{
		if (!Entry.Value->PendingRequest.IsValid() && Entry.Value->NextCheck <= Now)
		{
			Due.Add(Entry.Key);
		}
	}
	for (FWaitingRoomHandle Handle : Due)
	{
		IssueRoomRequest(Handle);
	}
}

void FOnlineWaitingRoomJix::IssueRoomRequest(FWaitingRoomHandle Handle)
{
	FRoomData& Wait = *PendingWaits.FindChecked(Handle);
	// Parks the wait until a reply sets a new time. This also covers the gap after a server error
	// while the policy is being fetched: PendingRequest is empty by then, and only this value
	// keeps Tick from sending again.
	Wait.NextCheck = FDateTime::MaxValue();
	TSharedRef<IHttpRequest> HttpRequest = CreatePlainHttpRequest();
	Wait.PendingRequest = HttpRequest;
	const FString Base = GetRoomBaseUrl(Wait.RoomName);
	// The ticket came from the room or a kept state: it goes into the URL encoded.
	HttpRequest->SetURL(
	    Wait.TicketId.IsEmpty()
	        ? Base / WaitingRoomQueryUrl
	        : Base / ReplaceUrlTokens(WaitingRoomRetryUrl, {FUrlTokenJix(TEXT("`ticketId"), Wait.TicketId)}));
	// Must come before the correlation id is handled: the first request takes its id from these
	// headers, and later ones overwrite the header with the kept id, so one wait uses the same id
	// throughout.
	SetCommonRequestHeaders(HttpRequest);
	if (Wait.CorrelationId.IsEmpty())
	{
		Wait.CorrelationId = HttpRequest->GetHeader(TEXT("X-Tesk-Correlation-ID"));
	}
	else
	{
		HttpRequest->SetHeader(TEXT("X-Tesk-Correlation-ID"), Wait.CorrelationId);
	}
	if (!Wait.StickinessCookie.IsEmpty())
	{
		HttpRequest->SetHeader(TEXT("Cookie"), Wait.StickinessCookie);
	}
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	HttpRequest->SetVerb(TEXT("GET"));
	SendRequest(IssueRoomRequestOp, HttpRequest, FJixRouteJix::Direct(), RoomRequests, Handle,
	            &FOnlineWaitingRoomJix::IssueRoomRequest_HttpRequestComplete);
}

void FOnlineWaitingRoomJix::IssueRoomRequest_HttpRequestComplete(FWaitingRoomHandle& Handle, FJixResponseJix& Response)
{
	TSharedRef<FRoomData>* Found = PendingWaits.Find(Handle);
	// The wait was removed, or the reply belongs to a request that is no longer its current one.
	if (Found == nullptr || (*Found)->PendingRequest.Get() != Response.Request.Get())
	{
		return;
	}
	// A shared reference of its own keeps the record alive without relying on the map slot that
	// Found points to.
	TSharedRef<FRoomData> WaitRef = *Found;
	FRoomData& Wait = *WaitRef;
	// The request is finished, so it is released; otherwise Tick would skip this wait from now on.
	Wait.PendingRequest.Reset();
	if (Wait.bIgnoreNextReply)
	{
		UE_LOG(LogOnline, Verbose,
		       TEXT("IssueRoomRequest Domain name was updated, ignoring ticket and rescheduling check"));
		Wait.bIgnoreNextReply = false;
		Wait.TicketId.Empty();
		Wait.StickinessCookie.Empty();
		Wait.NextCheck = FDateTime::MinValue();
		return;
	}
	const int32 Code = Response.Response.IsValid() ? Response.GetResponseCode() : -1;
	bool bError = false;
	bool bComplete = false;
	FWaitingRoomStatus::EStatus Status = FWaitingRoomStatus::EStatus::Waiting;
	if (!Response.IsChecked())
	{
		UE_LOG(LogOnline, Warning, TEXT("IssueRoomRequest server error: %s response code: %d"), *Response.Error, Code);
		bError = true;
	}
	else
	{
		const FString Cookie = Response.GetResponseHeader(TEXT("Set-Cookie"));
		if (!Cookie.IsEmpty())
		{
			const int32 Semicolon = Cookie.Find(TEXT(";"));
			// Only the name and value go back in the Cookie header: "sid=7; Path=/" is kept as
			// "sid=7".
			Wait.StickinessCookie = Semicolon == INDEX_NONE ? Cookie : Cookie.Left(Semicolon);
		}
		// Tested before the general success range, because a 204 has no body and would fail to
		// parse as JSON.
		if (Code == 204)
		{
			UE_LOG(LogOnline, Verbose, TEXT("IssueRoomRequest empty result. Client has reached front of the line."));
			Wait.ExpectedTimespan = FTimespan::Zero();
			Status = FWaitingRoomStatus::EStatus::Ready;
			bComplete = true;
		}
		else if (IsSuccessCode(Code))
		{
			const FString OwnRoom = Wait.RoomName;
			if (!Wait.FromJson(Response.Body))
			{
				// An unreadable body counts as an error even with a 200. RetryRoomRequest then
				// keeps the ticket and waits the policy's interval, since the code is not a
				// rejection.
				bError = true;
			}
			else
			{
				// The wait stays in its room: a room name the server sends that is no known room is ignored.
				if (Wait.RoomName.IsEmpty() || !WaitingRoomDomains.Contains(Wait.RoomName))
				{
					Wait.RoomName = OwnRoom;
				}
				UE_LOG(LogOnline, Verbose,
				       TEXT("IssueRoomRequest Wait in line: ExpectedWait: %s, NextCheck: %s, TicketId: %s"),
				       *Wait.ExpectedTimespan.ToString(), *Wait.NextCheck.ToString(), *Wait.TicketId);
			}
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("IssueRoomRequest invalid response code: %d"), Code);
			bError = true;
		}
	}
	// Stored before the error branch, because RetryRoomRequest reads the code from it, either just
	// below or later when a policy query ends.
	Wait.LastResult = Response.Result;
	if (bError)
	{
		Status = FWaitingRoomStatus::EStatus::Error;
		FRetryConfig& Policy = FindOrAddRetryConfig(Wait.RoomName);
		if (Policy.NeedsUpdate() && !RetryConfigUrl.IsEmpty())
		{
			// The retry is put off until the policy is known, and
			// QueryRetryConfig_HttpRequestComplete schedules it. Meanwhile the delegate gets an
			// Error that is not final, as bComplete stays false.
			QueryRetryConfig(true, Handle);
		}
		else if (RetryRoomRequest(Handle))
		{
			// The retries are used up. Continue lets the client through as Ready, while Abort ends
			// the wait with Error.
			Status = Policy.FailAction == FRetryConfig::EFailAction::Continue ? FWaitingRoomStatus::EStatus::Ready
			                                                                  : FWaitingRoomStatus::EStatus::Error;
			bComplete = true;
		}
	}
	else
	{
		Wait.ErrorCount = 0;
	}
	// The delegate and report are copied and a finished wait is removed before the call, so the
	// callback no longer finds the old handle and can begin a new wait.
	const FOnWaitingRoomStatusUpdate Delegate = Wait.Delegate;
	const FWaitingRoomStatus Report{Handle, Status, Wait.ExpectedTimespan};
	if (bComplete)
	{
		RemoveWait(Handle);
	}
	Delegate.ExecuteIfBound(Report, bComplete);
}

FOnlineWaitingRoomJix::FRetryConfig& FOnlineWaitingRoomJix::FindOrAddRetryConfig(const FString& RoomName)
{
	// The reference points into the map and holds only until another room is added. The reply
	// handler may keep its reference across RetryRoomRequest, because that looks up the same room.
	if (FRetryConfig* Found = RetryConfigs.Find(RoomName))
	{
		return *Found;
	}
	return RetryConfigs.Add(RoomName, FRetryConfig());
}

// Schedules the next attempt, counts the error and returns true once the retries are used up.
bool FOnlineWaitingRoomJix::RetryRoomRequest(FWaitingRoomHandle Handle)
{
	FRoomData& Wait = *PendingWaits.FindChecked(Handle);
	const FRetryConfig& Policy = FindOrAddRetryConfig(Wait.RoomName);
	FTimespan Interval = Policy.RetryInterval;
	const int32 Code = Wait.LastResult.HttpResult;
	const bool bNoConnection = Code == 0;
	// 500 counts as a rejection, while 501 and above keep the ticket and wait the full interval.
	const bool bRejected = Code >= 400 && Code <= 500;
	if (bNoConnection || bRejected)
	{
		// The next attempt takes a new place in line.
		Wait.TicketId.Empty();
		Wait.StickinessCookie.Empty();
		// A first rejection is retried at once and later ones after the interval. A missing
		// connection uses no interval, whatever the count.
		if (bNoConnection || Wait.ErrorCount == 0)
		{
			Interval = FTimespan::Zero();
		}
	}
	Wait.NextCheck = FDateTime::UtcNow() + Interval;
	// Widened to int64 so that the subtraction cannot overflow int32.
	const int64 RetriesLeft = int64(Policy.MaxRetryCount) - int64(Wait.ErrorCount);
	// The longest wait still ahead under the policy: a 10 second interval, a maximum of 3 and 1
	// earlier error leave 2 retries, so 20 seconds.
	Wait.ExpectedTimespan = FTimespan(ClampedTicks(float(Interval.GetTicks()) * float(RetriesLeft)));
	// The count is compared before it goes up: with a maximum of 2, the first two errors return
	// false and the third returns true.
	return Wait.ErrorCount++ >= Policy.MaxRetryCount;
}

void FOnlineWaitingRoomJix::QueryRetryConfig(bool bUseRoomNamePath, FWaitingRoomHandle Handle)
{
	const FRoomData& Wait = *PendingWaits.FindChecked(Handle);
	FString Url = RetryConfigUrl;
	// Passed on with the query so the handler knows whether the general file is still left to try.
	// A wait without a room name goes to that file directly.
	const bool bRoomPath = bUseRoomNamePath && !Wait.RoomName.IsEmpty();
	if (bRoomPath)
	{
		Url /= Wait.RoomName;
	}
	Url /= TEXT("retryconfig.json");
	TSharedRef<IHttpRequest> HttpRequest = CreatePlainHttpRequest();
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	HttpRequest->SetVerb(TEXT("GET"));
	SendRequest(QueryRetryConfigOp, HttpRequest, FJixRouteJix::Direct(), PolicyRequests,
	            FPolicyQuery{Handle, bRoomPath}, &FOnlineWaitingRoomJix::QueryRetryConfig_HttpRequestComplete);
}

void FOnlineWaitingRoomJix::QueryRetryConfig_HttpRequestComplete(FPolicyQuery& Query, FJixResponseJix& Response)
{
	TSharedRef<FRoomData>* Found = PendingWaits.Find(Query.Handle);
	if (Found == nullptr)
	{
		return;
	}
	FRetryConfig& Policy = FindOrAddRetryConfig((*Found)->RoomName);
	const bool bRead =
	    Response.IsChecked() && IsSuccessCode(Response.GetResponseCode()) && Policy.FromJson(Response.Body);
	if (!bRead && Query.bUseRoomNamePath)
	{
		// The room has no readable file of its own, so the general one is tried. That query
		// carries false, so this happens once at most.
		QueryRetryConfig(false, Query.Handle);
		return;
	}
	// Set even when neither file could be read; the wait then goes on with the values the policy
	// already has.
	Policy.bUpdated = true;
	// Sets the next check that the reply handler put off, using the result code still kept from
	// the failed room request.
	RetryRoomRequest(Query.Handle);
}
