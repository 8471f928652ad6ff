/*
 * Turns a display name or e-mail text into a user id with one HTTP GET. QueryUserIdMapping checks
 * its input, allows a requesting user one lookup at a time, and sends the request with a pending
 * record that holds the arguments and the delegate. QueryUserIdMapping_HttpRequestComplete gets
 * that record back with the response, parses the body and reports. A lookup that cannot start is
 * reported through the same delegate before the call returns.
 */
#include "Social/OnlinePersonaJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

namespace
{
const TCHAR* const SectionName = TEXT("OnlineSubsystemJix.OnlinePersonaJix");

// The answer holds an account id and a display name, nothing secret.
const FJixOperationJix QueryUserIdMappingOp{TEXT("QueryUserIdMapping"), TEXT("OnlinePersona.QueryUserIdMapping"),
                                            ELogVerbosity::Verbose, EJixBodyLog::Raw};
} // namespace

FOnlinePersonaJix::FOnlinePersonaJix() = default;

// The URL in the initializer is the default: GetString leaves it alone when the ini section has no
// such key. The `name token in it is what QueryUserIdMapping replaces, so a configured URL needs
// it too.
FOnlinePersonaJix::FOnlinePersonaJix(FOnlineSubsystemJix* InSubsystem)
    : FBaseServiceJix(InSubsystem, SectionName), QueryUserIdMappingUrl(TEXT("/api/public/account/lookup?q=`name"))
{
	// The exact section only, read once.
	GConfig->GetString(SectionName, TEXT("QueryUserIdMappingUrl"), QueryUserIdMappingUrl, GEngineIni);
}

FOnlinePersonaJix::~FOnlinePersonaJix() = default;

// On false the delegate has already run with an empty id and the reason; on true it runs from
// QueryUserIdMapping_HttpRequestComplete.
bool FOnlinePersonaJix::QueryUserIdMapping(const FUniqueNetId& UserId, const FString& DisplayNameOrEmail,
                                           const IOnlineUser::FOnQueryUserMappingComplete& Delegate)
{
	FString ErrorStr;
	if (!UserId.IsValid())
	{
		ErrorStr = TEXT("Invalid requesting userid");
	}
	else if (DisplayNameOrEmail.IsEmpty())
	{
		ErrorStr = TEXT("Empty identification string request");
	}
	else
	{
		// Pending lookups are compared by requesting user, not by the name asked for, so a second
		// lookup is refused even for a different name.
		for (const auto& Entry : UserIdMappingRequests.Entries)
		{
			if (Entry.Value.Context.UserId.ToString().Equals(UserId.ToString(), ESearchCase::CaseSensitive))
			{
				ErrorStr = FString::Printf(TEXT("Already pending for requesting user=%s"), *UserId.ToDebugString());
				break;
			}
		}
	}
	// An empty ErrorStr means that every check passed. SendRequest gets the same string, so its
	// failure falls through to the common report below.
	if (ErrorStr.IsEmpty())
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(MakeUrl(QueryUserIdMappingUrl, {FUrlTokenJix(TEXT("`name"), DisplayNameOrEmail)}));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("text/plain"));
		HttpRequest->SetVerb(TEXT("GET"));
		UE_LOG(LogOnline, Verbose, TEXT("Starting QueryUserIdMapping request."));
		// The id is rebuilt from its text because the caller's reference need not outlive this
		// call.
		FPendingUserIdMapping Pending{FUniqueNetIdString(UserId.ToString()), DisplayNameOrEmail, Delegate};
		if (SendRequest(QueryUserIdMappingOp, HttpRequest, FJixRouteJix::Queued(UserId), UserIdMappingRequests,
		                std::move(Pending), &FOnlinePersonaJix::QueryUserIdMapping_HttpRequestComplete, &ErrorStr))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryUserIdMapping request failed. %s"), *ErrorStr);
	Delegate.ExecuteIfBound(false, UserId, DisplayNameOrEmail, FUniqueNetIdString(), ErrorStr);
	return false;
}

void FOnlinePersonaJix::QueryUserIdMapping_HttpRequestComplete(FPendingUserIdMapping& Pending,
                                                               FJixResponseJix& Response)
{
	FString& ErrorStr = Response.Error;
	FMappedUserIdJix Mapped;
	if (Response.IsChecked())
	{
		if (Response.Body.IsEmpty())
		{
			ErrorStr = TEXT("Empty response payload");
		}
		else if (!Mapped.FromJson(Response.Body) || Mapped.UserId.IsEmpty())
		{
			ErrorStr = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
	}
	// ErrorStr refers to Response.Error, so IsOk is asked only after the payload checks above had
	// their chance to set it.
	const bool bOk = Response.IsOk();
	if (!bOk)
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryUserIdMapping request failed. %s"), *ErrorStr);
	}
	Pending.Delegate.ExecuteIfBound(bOk, Pending.UserId, Pending.DisplayNameOrEmail,
	                                FUniqueNetIdString(bOk ? Mapped.UserId : FString()), ErrorStr);
}
