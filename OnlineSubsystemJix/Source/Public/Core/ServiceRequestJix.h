// The pieces of a service request that FBaseServiceJix::SendRequest works with: the operation's description, the
// route the request takes, the table of requests in flight with their context, and the checked response a
// completion handler receives. See BaseServiceJix.h for the contract.
#pragma once

#include "CoreMinimal.h"
#include "Core/JixQueryResult.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"
#include "OnlineSubsystemTypes.h"

#include "JsonSerializable.h"

// How the body of an answered request appears in its completion line.
enum class EJixBodyLog : uint8
{
	// Through the service's FilterLogBody.
	ServiceFilter,
	// Through the subsystem's response filter alone.
	ResponseFilter,
	// As it came: bodies that hold nothing secret.
	Raw,
	// No completion line: the operation writes its own.
	None,
};

// One kind of operation: its name in the log and at the tracker.
struct FJixOperationJix
{
	// "<Name> request complete. url=%s code=%d response=%s".
	const TCHAR* Name = TEXT("");
	// The tracker's name: the service word, a point and the operation ("OnlineFriends.ReadFriendsList").
	const TCHAR* TrackName = TEXT("");
	ELogVerbosity::Type CompleteVerbosity = ELogVerbosity::Verbose;
	EJixBodyLog BodyLog = EJixBodyLog::ServiceFilter;
	// False for file contents: the handler reads the response's bytes and Body stays empty (no text copy of a
	// large download). Such an operation logs no body (BodyLog None).
	bool bTextBody = true;
	// The response is only classified: no tracker report, no connection-status update, no log line (operations
	// whose failures say nothing about the connection and may echo what was sent).
	bool bQuiet = false;
	// The check does not parse a successful answer's body: the handler parses it itself, off the game thread (a
	// listing runs to megabytes). An error answer is read for its code as always.
	bool bHandlerParsesBody = false;
};

// The route a request takes to the backend.
class FJixRouteJix
{
public:
	enum class EKind : uint8
	{
		// Started at once, as the service built it.
		Direct,
		// The subsystem's ProcessRequest: the client queue on a server, the user queue elsewhere.
		Queued,
		AsUser,
		AsClient,
		Purchase,
		// The user request queue under a key the game thread chose (FOnlineSubsystemJix::FindUserRequestQueue).
		UserQueue,
	};

	static FJixRouteJix Direct() { return FJixRouteJix(EKind::Direct, nullptr, FString()); }
	static FJixRouteJix Queued(const FUniqueNetId& UserId) { return FJixRouteJix(EKind::Queued, &UserId, FString()); }
	static FJixRouteJix AsUser(const FUniqueNetId& UserId) { return FJixRouteJix(EKind::AsUser, &UserId, FString()); }
	static FJixRouteJix AsClient(const FString& ClientId) { return FJixRouteJix(EKind::AsClient, nullptr, ClientId); }
	static FJixRouteJix Purchase(const FUniqueNetId& UserId)
	{
		return FJixRouteJix(EKind::Purchase, &UserId, FString());
	}
	// Besides AsClient the one route that may be taken off the game thread: it reads no identity state.
	static FJixRouteJix UserQueue(const FString& QueueKey) { return FJixRouteJix(EKind::UserQueue, nullptr, QueueKey); }

	EKind GetKind() const { return Kind; }
	// The user of a user route; only valid during the call that hands the request in.
	const FUniqueNetId& GetUserId() const { return *UserId; }
	const FString& GetClientId() const { return ClientId; }
	const FString& GetQueueKey() const { return ClientId; }

private:
	FJixRouteJix(EKind InKind, const FUniqueNetId* InUserId, const FString& InClientId)
	    : Kind(InKind), UserId(InUserId), ClientId(InClientId)
	{
	}
	EKind Kind;
	const FUniqueNetId* UserId;
	FString ClientId;
};

// Requests in flight and the context their completion needs, one table per kind of operation. Keyed by the
// request's address; the request itself is held weakly, so an entry never keeps a request alive.
template <typename ContextType> struct TJixPendingTable
{
	struct FEntry
	{
		TWeakPtr<IHttpRequest> Request;
		ContextType Context;
	};
	TMap<const IHttpRequest*, FEntry> Entries;

	void Add(const TSharedRef<IHttpRequest>& Request, ContextType Context)
	{
		Entries.Add(&Request.Get(), FEntry{TWeakPtr<IHttpRequest>(Request), std::move(Context)});
	}
	// Moves the context of the request out and removes the entry; false when there is none.
	bool Take(const FHttpRequestPtr& Request, ContextType& OutContext)
	{
		FEntry* Found = Request.IsValid() ? Entries.Find(Request.Get()) : nullptr;
		if (Found == nullptr)
		{
			return false;
		}
		OutContext = std::move(Found->Context);
		Entries.Remove(Request.Get());
		return true;
	}
	void Remove(const TSharedRef<IHttpRequest>& Request) { Entries.Remove(&Request.Get()); }
	// Empties the table first, then cancels every request that still exists: their completions find no entry.
	void CancelAll()
	{
		TMap<const IHttpRequest*, FEntry> Pending = std::move(Entries);
		Entries.Empty();
		for (auto& Entry : Pending)
		{
			if (TSharedPtr<IHttpRequest> Request = Entry.Value.Request.Pin())
			{
				Request->CancelRequest();
			}
		}
	}
	int32 Num() const { return Entries.Num(); }
};

// What a completion handler receives: the request and its response, the checked result and, when the check
// passed, the body.
struct FJixResponseJix
{
	FHttpRequestPtr Request;
	FHttpResponsePtr Response;
	FJixQueryResult Result;
	// The body of a response that passed the check (of an operation with a text body); empty otherwise.
	FString Body;
	// Empty while the operation succeeds: the check's message (secret fields masked) when it failed; a handler sets
	// its own when the body does not serve.
	FString Error;

	// The response passed the check (an answered request whose body may be read).
	bool IsChecked() const { return Result.bSucceeded; }
	// Passed the check and no handler found fault with the body since.
	bool IsOk() const { return IsChecked() && Error.IsEmpty(); }
	// Reads Body into OutRecord after a passed check; otherwise, or when the body is no such record, false and (for
	// the latter) Error "Invalid response payload".
	bool ReadRecord(FOnlineJsonSerializable& OutRecord);
	int32 GetResponseCode() const { return Response.IsValid() ? Response->GetResponseCode() : 0; }
	FString GetResponseHeader(const FString& Name) const
	{
		return Response.IsValid() ? Response->GetHeader(Name) : FString();
	}
	// No answer arrived at all (refused, cancelled, connection lost).
	bool IsUnanswered() const { return GetResponseCode() == 0; }
};

// The context of an operation that keeps none.
struct FJixNoContextJix
{
};
