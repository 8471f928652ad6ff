// Account creation and the metadata post of a logged-in user.
#include "Identity/OnlineIdentityJix.h"

#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
// The answer carries the internal auth key: its body is logged through the identity's filter.
const FJixOperationJix CreateAccountOp{TEXT("CreateAccount"), TEXT("OnlineIdentity.CreateAccount")};
const FJixOperationJix PostMetaDataOp{TEXT("PostLoggedInUserMetaData"), TEXT("OnlineIdentity.PostLoggedInUserMetaData"),
                                      ELogVerbosity::Verbose, EJixBodyLog::ResponseFilter};

// The create-account body: compact, each text only when set, the outside account only with its token.
FString MakeCreateAccountBody(const FCreateAccountInfoJix& AccountInfo)
{
	TSharedRef<FJsonObject> Object = MakeShared<FJsonObject>();
	// The table points at the strings of AccountInfo instead of copying them, which holds because
	// AccountInfo outlives this call.
	const TPair<const TCHAR*, const FString*> Texts[] = {
	    {TEXT("displayName"), &AccountInfo.DisplayName},
	    {TEXT("name"), &AccountInfo.FirstName},
	    {TEXT("lastName"), &AccountInfo.LastName},
	    {TEXT("email"), &AccountInfo.Email},
	};
	for (const auto& Text : Texts)
	{
		if (!Text.Value->IsEmpty())
		{
			Object->SetStringField(Text.Key, *Text.Value);
		}
	}
	// The token decides, not the type: a type without a token is left out. CreateAccount uses the
	// same test for its authenticate flag, so the two must change together.
	if (!AccountInfo.ExternalAuth.ExternalToken.IsEmpty())
	{
		TSharedRef<FJsonObject> External = MakeShared<FJsonObject>();
		External->SetStringField(TEXT("authType"), AccountInfo.ExternalAuth.Type);
		External->SetStringField(TEXT("externalAuthToken"), AccountInfo.ExternalAuth.ExternalToken);
		Object->SetObjectField(TEXT("externalAuth"), External);
	}
	FString Out;
	FJsonSerializer::Serialize(Object, TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out));
	return Out;
}
} // namespace

// Posts the new account and keeps AccountInfo and the local user number in the pending record.
// True means only that the request was started; the outcome comes through the delegates.
bool FOnlineIdentityJix::CreateAccount(int32 LocalUserNum, const FCreateAccountInfoJix& AccountInfo)
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	// The flag in the URL has to agree with the body, which contains an outside account exactly
	// when this token is set.
	const bool bAuthenticate = !AccountInfo.ExternalAuth.ExternalToken.IsEmpty();
	HttpRequest->SetURL(GetBaseUrl() + CreateAccountUrl +
	                    (bAuthenticate ? TEXT("?authenticate=true") : TEXT("?authenticate=false")));
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(TEXT("POST"));
	HttpRequest->SetContentAsString(MakeCreateAccountBody(AccountInfo));
	UE_LOG(LogOnline, Verbose, TEXT("Starting CreateAccount request. url=%s"), *GetBaseUrl());
	FString Error;
	// There is no user to act for yet, so the request goes out under the client id.
	if (!SendRequest(CreateAccountOp, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()),
	                 CreateAccountRequests, FPendingCreateAccount{LocalUserNum, AccountInfo},
	                 &FOnlineIdentityJix::CreateAccount_HttpRequestComplete, &Error))
	{
		UE_LOG(LogOnline, Warning, TEXT("CreateAccount request failed. %s"), *Error);
		TriggerOnCreateAccountCompleteDelegates(false, FUniqueNetIdString(), FOnlineAccountCredentials(), Error);
		return false;
	}
	return true;
}

// Turns the answer into a local account entry with credentials. All of it happens in one branch,
// so a failure leaves UserAccounts and UserIds as they were.
void FOnlineIdentityJix::CreateAccount_HttpRequestComplete(FPendingCreateAccount& Pending, FJixResponseJix& Response)
{
	FString& Error = Response.Error;
	bool bResult = false;
	FCreateAccountResultJix Result;
	FOnlineAccountCredentials Credentials;
	// An answer without an account id creates nothing: no entry, no mapping, no credentials.
	if (Response.IsChecked() && Result.FromJson(Response.Body) && !Result.AccountInfo.Id.IsEmpty())
	{
		const FString& AccountId = Result.AccountInfo.Id;
		// An entry already known under this id is reused and updated, so holders of the shared
		// account see the new credentials; a new entry is made only when none exists.
		TSharedRef<FUserOnlineAccountJix>* Found = UserAccounts.Find(AccountId);
		TSharedRef<FUserOnlineAccountJix> Account =
		    Found ? *Found : UserAccounts.Add(AccountId, MakeShared<FUserOnlineAccountJix>(AccountId));
		Credentials = FOnlineAccountCredentials(TEXT("internal"), AccountId, Result.InternalAuthKey);
		Account->AccountCredentials = Credentials;
		Account->bHeadless = Result.AccountInfo.bHeadless;
		// Ties the local user number given to CreateAccount to the account, using the id object
		// owned by the entry.
		UserIds.Add(Pending.LocalUserNum, Account->UserId);
		bResult = true;
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("CreateAccount request failed. %s"), *Error);
	}
	// On failure the delegates get an empty id and empty credentials, whatever part of the answer
	// was parsed.
	TriggerOnCreateAccountCompleteDelegates(bResult, FUniqueNetIdString(bResult ? Result.AccountInfo.Id : FString()),
	                                        Credentials, Error);
}

// Sends one attribute of the user to the service. Without an auth it returns false and sends
// nothing, and requests in flight are left alone.
bool FOnlineIdentityJix::PostLoggedInUserMetaData(const FUniqueNetId& UserId, const FString& AttrName,
                                                  const FString& AttrValue)
{
	FString Auth;
	if (!GetUserAuth(UserId, Auth))
	{
		return false;
	}
	// A newer value of the same attribute of the same user replaces the one in flight; the superseded request is
	// dropped at once, so its late completion reports nothing.
	TArray<const IHttpRequest*> Superseded;
	// Keys are gathered first and removed in a second loop, because removing entries while
	// iterating the map would upset the iteration.
	for (const auto& Entry : UserPostMetaDataRequests.Entries)
	{
		const FPendingPostUserMetaDataOp& Op = Entry.Value.Context;
		// Compare returns true for equal ids. If Color of user A is in flight, a new color of A
		// replaces it, while Color of user B goes on.
		if (Op.AttrName.Equals(AttrName, ESearchCase::IgnoreCase) && Op.UserId.Compare(UserId))
		{
			Superseded.Add(Entry.Key);
		}
	}
	for (const IHttpRequest* Key : Superseded)
	{
		// The entry holds only a weak reference, so the request is pinned before the entry is
		// removed; afterwards there would be nothing left to cancel it through.
		TSharedPtr<IHttpRequest> Request = UserPostMetaDataRequests.Entries.FindChecked(Key).Request.Pin();
		UserPostMetaDataRequests.Entries.Remove(Key);
		if (Request.IsValid())
		{
			// Unbound before the cancel, since cancelling can itself fire the completion callback.
			Request->OnProcessRequestComplete().Unbind();
			Request->CancelRequest();
		}
	}
	FOnlineKeyValuePairJix Body;
	Body.Key = AttrName;
	Body.Value = AttrValue;
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	SetJsonRequest(HttpRequest, TEXT("POST"),
	               MakeUrl(QueryOrPostUserMetaDataUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())}), Auth);
	HttpRequest->SetContentAsString(Body.ToJson(true));
	UE_LOG(LogOnline, Verbose, TEXT("Starting PostLoggedInUserMetaData request."));
	// Name and value are stored with the request because the handler takes them from here, not
	// from the answer.
	return SendRequest(PostMetaDataOp, HttpRequest, FJixRouteJix::Direct(), UserPostMetaDataRequests,
	                   FPendingPostUserMetaDataOp{FUniqueNetIdString(UserId.ToString()), AttrName, AttrValue},
	                   &FOnlineIdentityJix::PostLoggedInUserMetaData_HttpRequestComplete);
}

// Writes the value into the cached account data only once the service has accepted it, so the
// cache never runs ahead of a post. If the account entry is gone by then, nothing is stored.
void FOnlineIdentityJix::PostLoggedInUserMetaData_HttpRequestComplete(FPendingPostUserMetaDataOp& Pending,
                                                                      FJixResponseJix& Response)
{
	if (Response.IsChecked() && !Pending.UserId.ToString().IsEmpty())
	{
		if (TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(Pending.UserId))
		{
			Account->AccountData.Add(Pending.AttrName, Pending.AttrValue);
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("PostLoggedInUserMetaData request failed. %s"), *Response.Error);
	}
}
