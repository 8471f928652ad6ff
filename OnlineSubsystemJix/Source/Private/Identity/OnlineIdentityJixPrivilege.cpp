// User privileges: playing online is decided by the game backend's version check.
#include "Identity/OnlineIdentityJix.h"

#include "App.h"
#include "GenericPlatformHttp.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
// The verdict's body holds nothing secret and is logged as it came.
const FJixOperationJix UserPrivilegeOp{TEXT("GetUserPrivilege"), TEXT("OnlineIdentity.CanPlayOnline"),
                                       ELogVerbosity::Verbose, EJixBodyLog::Raw};

// The version check retries on its own terms, whatever the identity's configuration says.
constexpr uint32 VersionCheckRetryLimit = 3;

using EPrivilegeResults = IOnlineIdentity::EPrivilegeResults;

// The flags for a verdict: an update of either kind refuses online play with a patch; any other text grants it.
uint32 PrivilegeResultForVerdict(const FString& Verdict)
{
	// The match is exact, so "SOFT_UPDATE" asks for a patch while "soft_update" counts as other
	// text and gives NoFailures.
	if (Verdict.Equals(TEXT("SOFT_UPDATE"), ESearchCase::CaseSensitive) ||
	    Verdict.Equals(TEXT("HARD_UPDATE"), ESearchCase::CaseSensitive))
	{
		return uint32(EPrivilegeResults::RequiredPatchAvailable);
	}
	return uint32(EPrivilegeResults::NoFailures);
}
} // namespace

void FOnlineIdentityJix::GetUserPrivilege(const FUniqueNetId& UserId, EUserPrivileges::Type Privilege,
                                          const FOnGetUserPrivilegeCompleteDelegate& Delegate)
{
	// Other privileges are granted at once, without a request, and the delegate runs before this
	// call returns.
	if (Privilege != EUserPrivileges::CanPlayOnline)
	{
		Delegate.ExecuteIfBound(UserId, Privilege, uint32(EPrivilegeResults::NoFailures));
		return;
	}
	FString Error;
	for (const auto& Entry : UserPrivilegeRequests.Entries)
	{
		// Compare is true for equal ids. One check per user may be pending, so a second call fails
		// at once while the first goes on.
		if (Entry.Value.Context.UserId.Compare(UserId))
		{
			Error = FString::Printf(TEXT("Already pending privilege request for user=%s"), *UserId.ToString());
			break;
		}
	}
	FGameServiceJixPtr GameService = JixSubsystem->GetJixGameService();
	if (!GameService.IsValid())
	{
		// This replaces a pending-request error found above, so a missing game service is the
		// reason that gets logged.
		Error = TEXT("Game Service Not Configured");
	}
	if (Error.IsEmpty())
	{
		TSharedRef<IHttpRequest> HttpRequest =
		    JixSubsystem->CreateRequest(VersionCheckRetryLimit, FHttpRetrySystem::FRetryTimeoutRelativeSecondsSetting(),
		                                ConfigJix.HttpRetryResponseCodes);
		// The platform part is fixed: build version "A" gives "A-Linux", which takes the place of
		// the `ver token in the URL.
		const FString Version = FString::Printf(TEXT("%s-%s"), *FApp::GetBuildVersion(), TEXT("Linux"));
		const FString Url =
		    GameService->GetBaseUrl() + ReplaceUrlTokens(QueryBuildVersionUrl, {FUrlTokenJix(TEXT("`ver"), Version)});
		HttpRequest->SetURL(Url);
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/x-www-form-urlencoded"));
		HttpRequest->SetVerb(TEXT("GET"));
		// The route names the client id, so the check goes out for the client and not for the
		// user. If the send fails, Error receives the reason and control falls through to the
		// failure below.
		if (SendRequest(UserPrivilegeOp, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()),
		                UserPrivilegeRequests,
		                FPendingUserPrivilege{FUniqueNetIdString(UserId.ToString()), Privilege, Delegate},
		                &FOnlineIdentityJix::UserPrivilege_HttpRequestComplete, &Error))
		{
			UE_LOG(LogOnline, Log, TEXT("Sending User Privilege request. url=%s"), *Url);
			return;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("User Privilege request failed. %s"), *Error);
	// Reached for every failure before sending, so the caller hears of it through the delegate and
	// needs no return value.
	Delegate.ExecuteIfBound(UserId, EUserPrivileges::CanPlayOnline, uint32(EPrivilegeResults::GenericFailure));
}

void FOnlineIdentityJix::UserPrivilege_HttpRequestComplete(FPendingUserPrivilege& Pending, FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	// Failure is the starting value, and it is replaced only once a verdict has been read. An
	// unanswered request, bad JSON or a missing "type" therefore all refuse online play.
	uint32 Result = uint32(EPrivilegeResults::GenericFailure);
	if (Response.IsChecked())
	{
		TSharedPtr<FJsonObject> Object;
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Response.Body), Object) || !Object.IsValid())
		{
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else if (!Object->HasField(TEXT("type")))
		{
			Error = FString::Printf(TEXT("Payload missing required field=%s"), *Response.Body);
		}
		else
		{
			FString Verdict;
			if (!Object->TryGetStringField(TEXT("type"), Verdict))
			{
				Error = FString::Printf(TEXT("Payload field of wrong type=%s"), *Response.Body);
			}
			else
			{
				Result = PrivilegeResultForVerdict(Verdict);
			}
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("GetUserPrivilege request failed. %s"), *Error);
	}
	// The delegate runs on success and failure alike, with the user and privilege kept from the
	// original call.
	Pending.Delegate.ExecuteIfBound(Pending.UserId, Pending.Privilege, Result);
}
