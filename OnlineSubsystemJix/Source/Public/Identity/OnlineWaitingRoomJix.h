// The waiting room: keeps a player in a room's queue on the room's own host until the room lets them through, polls
// it with a ticket and a stickiness cookie, retries failed polls under a per-room policy, and exports a wait's
// state so that a later wait keeps the place in line.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer, ticked by it every frame.
// - A wait has at most one room request in flight. Its delegate fires from the HTTP tick, never inside BeginWait;
//   CancelWait and the service's destruction end a wait without a report.
// - The room requests carry no authorization and bypass the request queues.
#pragma once

#include "Core/BaseServiceJix.h"

using FWaitingRoomHandle = uint64;

// What the game hears about its wait.
struct FWaitingRoomStatus
{
	enum class EStatus : uint8
	{
		Unknown = 0,
		Waiting = 1,
		Ready = 2,
		Error = 3,
	};

	FWaitingRoomHandle Handle = 0;
	EStatus Status = EStatus::Unknown;
	FTimespan EstimatedTimeLeft;

	FWaitingRoomHandle GetHandle() const { return Handle; }
	EStatus GetStatus() const { return Status; }
	FTimespan GetEstimatedTimeLeft() const { return EstimatedTimeLeft; }
	bool IsReady() const { return Status == EStatus::Ready; }
	bool IsError() const { return Status == EStatus::Error; }
};

DECLARE_DELEGATE_TwoParams(FOnWaitingRoomStatusUpdate, const FWaitingRoomStatus& /*Status*/, bool /*bWaitComplete*/);

class FOnlineWaitingRoomJix : public FBaseServiceJix, public TSharedFromThis<FOnlineWaitingRoomJix>
{
public:
	explicit FOnlineWaitingRoomJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineWaitingRoomJix() override;

	// Starts a wait in the room (the game's when empty), resuming State when given; 0 when the service is disabled or
	// the room unknown.
	FWaitingRoomHandle BeginWait(const FString& InRoomName, const FOnWaitingRoomStatusUpdate& Delegate,
	                             const FString& State = FString());
	FWaitingRoomHandle BeginWait(const FOnWaitingRoomStatusUpdate& Delegate, const FString& State = FString())
	{
		return BeginWait(FString(), Delegate, State);
	}
	bool CancelWait(FWaitingRoomHandle Handle);
	// The wait's state as condensed JSON once it holds a ticket; else empty.
	FString DumpState(FWaitingRoomHandle Handle) const;
	// Makes a room known on a host, or moves it to another host.
	void AddWaitingRoom(const FString& InRoomName, const FString& Domain);
	bool WaitingRoomExists(const FString& RoomName) const;
	bool IsEnabled() const { return bEnabled; }
	void SetEnabled(bool bInEnabled) { bEnabled = bInEnabled; }

	void UpdateServiceConfig(bool bInit) override;
	// Issues the room request of every wait that is due; the step is not used.
	virtual void Tick(float DeltaTime);
	int32 GetTickCount() const { return TickCount; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }
	int32 GetNumWaitsForTests() const { return PendingWaits.Num(); }

private:
	// One wait; its JSON form is both a room's answer and the state the game keeps.
	struct FRoomData : public FOnlineJsonSerializable
	{
		FString RoomName;
		FOnWaitingRoomStatusUpdate Delegate;
		FString CorrelationId;
		FString StickinessCookie;
		TSharedPtr<IHttpRequest> PendingRequest;
		bool bIgnoreNextReply = false;
		int32 ErrorCount = 0;
		FString TicketId;
		FTimespan ExpectedTimespan;
		FDateTime NextCheck;
		FJixQueryResult LastResult;

		void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
		// Restores a kept state; another room's state keeps only its timings.
		void InitState(const FString& State);
	};

	// A room's retry policy.
	struct FRetryConfig : public FOnlineJsonSerializable
	{
		enum class EFailAction : uint8
		{
			Abort = 0,
			Continue = 1,
		};
		int32 MaxRetryCount = 3;
		FTimespan RetryInterval = FTimespan::FromSeconds(60.0);
		EFailAction FailAction = EFailAction::Abort;
		bool bUpdated = false;

		bool NeedsUpdate() const { return !bUpdated; }
		void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
	};

	struct FPolicyQuery
	{
		FWaitingRoomHandle Handle = 0;
		bool bUseRoomNamePath = false;
	};

	FString GetRoomBaseUrl(const FString& RoomName) const;
	void IssueRoomRequest(FWaitingRoomHandle Handle);
	void IssueRoomRequest_HttpRequestComplete(FWaitingRoomHandle& Handle, FJixResponseJix& Response);
	// Schedules the next attempt after a failure; true when the wait is exhausted.
	bool RetryRoomRequest(FWaitingRoomHandle Handle);
	void QueryRetryConfig(bool bUseRoomNamePath, FWaitingRoomHandle Handle);
	void QueryRetryConfig_HttpRequestComplete(FPolicyQuery& Query, FJixResponseJix& Response);
	FRetryConfig& FindOrAddRetryConfig(const FString& RoomName);
	// Forgets the wait; its request in flight, if any, is unbound and reports nothing.
	void RemoveWait(FWaitingRoomHandle Handle);
	FString RoomOrGameName(const FString& RoomName) const;

	TMap<FString, FString> WaitingRoomDomains;
	FString WaitingRoomQueryUrl = TEXT("api/waitingroom");
	FString WaitingRoomRetryUrl = TEXT("api/waitingroom?ticket=`ticketId");
	FString RetryConfigUrl;
	TMap<FWaitingRoomHandle, TSharedRef<FRoomData>> PendingWaits;
	bool bEnabled = false;
	TMap<FString, FRetryConfig> RetryConfigs;
	TJixPendingTable<FWaitingRoomHandle> RoomRequests;
	TJixPendingTable<FPolicyQuery> PolicyRequests;
	int32 TickCount = 0;
	float LastTickDeltaTime = 0.0f;

	// Process-wide: each wait started takes the next handle.
	static FWaitingRoomHandle NextHandle;
};
