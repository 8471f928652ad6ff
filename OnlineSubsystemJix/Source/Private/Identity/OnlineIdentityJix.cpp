// The identity service's frame: accounts, lookups, configuration, pre-unload and shutdown.
#include "Identity/OnlineIdentityJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "SecureHash.h"

namespace
{
const TCHAR* const IdentitySection = TEXT("OnlineSubsystemJix.OnlineIdentityJix");
}

// --- FUserOnlineAccountJix ---

FUserOnlineAccountJix::FUserOnlineAccountJix(const FString& InAccountId)
    : UserId(MakeShared<const FUniqueNetIdString>(InAccountId))
{
	// Both tokens are marked as user tokens at construction, before any token data is filled in.
	AuthToken.AuthType = EAuthTokenType::AuthUser;
	AuthTokenPurchase.AuthType = EAuthTokenType::AuthUser;
}

FString FUserOnlineAccountJix::GetRealName() const
{
	const FString* Found = AccountData.Find(TEXT("name"));
	return Found ? *Found : FString();
}

// Platform has no effect on the result. A missing name gives an empty string, which
// GetPlayerNickname later replaces with its placeholder.
FString FUserOnlineAccountJix::GetDisplayName(const FString& Platform) const
{
	UNUSED_JIX(Platform);
	const FString* Found = AccountData.Find(TEXT("displayName"));
	return Found ? *Found : FString();
}

// The return value separates a missing attribute from one stored as empty text; OutAttrValue is
// left untouched when the attribute is missing.
bool FUserOnlineAccountJix::GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	const FString* Found = AccountData.Find(AttrName);
	if (Found == nullptr)
	{
		return false;
	}
	OutAttrValue = *Found;
	return true;
}

// Returns true only when the stored data changed. The comparison ignores case, so writing "BOB"
// over "Bob" returns false and keeps "Bob".
bool FUserOnlineAccountJix::SetUserAttribute(const FString& AttrName, const FString& AttrValue)
{
	const FString* Found = AccountData.Find(AttrName);
	if (Found != nullptr && Found->Equals(AttrValue, ESearchCase::IgnoreCase))
	{
		return false;
	}
	AccountData.Add(AttrName, AttrValue);
	return true;
}

// Looks in three places in order: the refresh token, the additional auth data, then the
// permissions. The first match wins, so additional data named refresh_token is never reached
// through here.
bool FUserOnlineAccountJix::GetAuthAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	if (AttrName.Equals(TEXT("refresh_token"), ESearchCase::IgnoreCase))
	{
		// Returns true even when the refresh token is empty, so callers must check the text as
		// well.
		OutAttrValue = AuthToken.RefreshToken;
		return true;
	}
	if (const FString* Found = AuthToken.AdditionalAuthData.Find(AttrName))
	{
		OutAttrValue = *Found;
		return true;
	}
	// A permission has no text to hand back: true here means it is present, and OutAttrValue keeps
	// whatever the caller had in it.
	return HasPermission(AttrName);
}

// Matches on the resource name alone; nothing else held in the permission entry is considered.
bool FUserOnlineAccountJix::HasPermission(const FString& PermCheck) const
{
	for (const FAuthTokenPermsJix& Perm : AuthToken.Perms)
	{
		if (Perm.Resource.Equals(PermCheck, ESearchCase::IgnoreCase))
		{
			return true;
		}
	}
	return false;
}

// Hashes the experiment id and the account id, so the same pair lands in the same cohort every
// time with nothing stored. The thousands of the id give the cohort count: 3007 has 3 cohorts,
// numbered 0 to 2. Changing the byte order, the hash or the division would move existing users to
// other cohorts.
int32 FUserOnlineAccountJix::SelectCohort(int32 ExperimentId) const
{
	// Fewer than 1000 is no valid experiment; one cohort keeps the division defined.
	const int32 NumCohorts = FMath::Max(1, ExperimentId / 1000);
	TArray<uint8> Bytes;
	// The low three bytes go in lowest first: 3007 is 0x0BBF, so the hash receives BF, 0B, 00.
	// Shifting by hand keeps this independent of the machine's byte order.
	Bytes.Add(uint8(ExperimentId & 0xFF));
	Bytes.Add(uint8((ExperimentId >> 8) & 0xFF));
	Bytes.Add(uint8((ExperimentId >> 16) & 0xFF));
	const FString IdText = UserId->ToString();
	for (int32 Index = 0; Index < IdText.Len(); ++Index)
	{
		// Each character is cut to its low byte, so the hash does not depend on the width of
		// TCHAR.
		Bytes.Add(uint8((*IdText)[Index]));
	}
	uint8 Digest[16] = {};
	FMD5 Md5;
	Md5.Update(Bytes.GetData(), uint64(Bytes.Num()));
	Md5.Final(Digest);
	// Joins three digest bytes with the first as the highest: 1, 2, 3 gives 65536 + 512 + 3 =
	// 66051, and with 3 cohorts that is cohort 0. The largest value is 16777215, so the sum cannot
	// overflow and the remainder is never negative.
	const int32 Value = int32(Digest[0]) * 65536 + int32(Digest[1]) * 256 + int32(Digest[2]);
	return Value % NumCohorts;
}

// --- FOnlineIdentityJix ---

FOnlineIdentityJix::FOnlineIdentityJix(FOnlineSubsystemJix* InSubsystem)
    : FAccountServiceJix(InSubsystem, IdentitySection)
{
	struct FUrlKey
	{
		const TCHAR* Key;
		FString* Value;
	};
	// Ties each ini key to the member it fills, so adding an endpoint takes one more row.
	const FUrlKey UrlKeys[] = {
	    {TEXT("VerifyTokenUrl"), &VerifyTokenUrl},
	    {TEXT("GrantTokenUrl"), &GrantTokenUrl},
	    {TEXT("ExchangeTokenUrl"), &ExchangeTokenUrl},
	    {TEXT("KillSessionsUrl"), &KillSessionsUrl},
	    {TEXT("QuerySessionsUrl"), &QuerySessionsUrl},
	    {TEXT("QueryUserInfoUrl"), &QueryUserInfoUrl},
	    {TEXT("QueryOrPostUserMetaDataUrl"), &QueryOrPostUserMetaDataUrl},
	    {TEXT("QueryBuildVersionUrl"), &QueryBuildVersionUrl},
	    {TEXT("QuerySSODomainsUrl"), &QuerySSODomainsUrl},
	    {TEXT("QueryExternalAuthsUrl"), &QueryExternalAuthsUrl},
	    {TEXT("AddExternalAuthsUrl"), &AddExternalAuthsUrl},
	    {TEXT("RemoveExternalAuthsUrl"), &RemoveExternalAuthsUrl},
	    {TEXT("CreateAccountUrl"), &CreateAccountUrl},
	    {TEXT("ExchangeRedirectUrl"), &ExchangeRedirectUrl},
	};
	for (const FUrlKey& Each : UrlKeys)
	{
		// An absent key leaves its member unchanged and is not reported.
		GConfig->GetString(IdentitySection, Each.Key, *Each.Value, GEngineIni);
	}
	// The client queue finds a record for this process's own client id from the start.
	FindOrAddClientAuth(InSubsystem ? InSubsystem->GetClientId() : FString());
}

FOnlineIdentityJix::~FOnlineIdentityJix() = default;

// May be called again to pick up new settings: a key that is absent keeps the value already in
// force. The token timings are static members of FAuthTokenJix, so a change applies to all tokens
// in the process, not only to those of this service.
void FOnlineIdentityJix::UpdateConfiguration()
{
	// Reused for several keys, which is why it is copied out only after a successful read;
	// otherwise one setting could leak into the next.
	float Value = 0.0f;
	if (GConfig->GetFloat(IdentitySection, TEXT("VerifyTokenInterval"), Value, GEngineIni))
	{
		FAuthTokenJix::VerifyTokenInterval = Value;
	}
	// The misspelt key is read first, so the correct one wins when both are present.
	if (GConfig->GetFloat(IdentitySection, TEXT("RefreshTokenTheshold"), Value, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenThreshold = Value;
	}
	if (GConfig->GetFloat(IdentitySection, TEXT("RefreshTokenThreshold"), Value, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenThreshold = Value;
	}
	if (GConfig->GetFloat(IdentitySection, TEXT("RefreshTokenRetryInterval"), Value, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenRetryInterval = Value;
	}
	int32 MaxRetries = 0;
	if (GConfig->GetInt(IdentitySection, TEXT("RefreshTokenMaxRetries"), MaxRetries, GEngineIni))
	{
		FAuthTokenJix::RefreshTokenMaxRetries = MaxRetries;
	}
	// These three are read straight into their members, so the current value serves as the
	// default.
	GConfig->GetBool(IdentitySection, TEXT("bAllowMultiLogin"), bAllowMultiLogin, GEngineIni);
	GConfig->GetBool(IdentitySection, TEXT("bShouldReconnectXmpp"), bShouldReconnectXmpp, GEngineIni);
	GConfig->GetFloat(IdentitySection, TEXT("ReconnectXmppRetryTime"), ReconnectXmppRetryTime, GEngineIni);
}

TSharedPtr<FUserOnlineAccount> FOnlineIdentityJix::GetUserAccount(const FUniqueNetId& UserId) const
{
	return GetUserAccountJix(UserId);
}

// Accounts are keyed by the id's text, so any id type that prints the same string finds the
// record. An unknown id gives a null pointer.
TSharedPtr<FUserOnlineAccountJix> FOnlineIdentityJix::GetUserAccountJix(const FUniqueNetId& UserId) const
{
	const TSharedRef<FUserOnlineAccountJix>* Found = UserAccounts.Find(UserId.ToString());
	return Found ? TSharedPtr<FUserOnlineAccountJix>(*Found) : TSharedPtr<FUserOnlineAccountJix>();
}

// Includes accounts not bound to a local user, since it walks UserAccounts and not UserIds.
TArray<TSharedPtr<FUserOnlineAccount>> FOnlineIdentityJix::GetAllUserAccounts() const
{
	TArray<TSharedPtr<FUserOnlineAccount>> Result;
	for (const auto& Entry : UserAccounts)
	{
		Result.Add(Entry.Value);
	}
	return Result;
}

// Only local user 0 is supported. Other numbers give null even if UserIds has an entry for them,
// and so does user 0 before an id is stored.
FUniqueNetIdPtr FOnlineIdentityJix::GetUniquePlayerId(int32 LocalUserNum) const
{
	if (LocalUserNum != 0)
	{
		return nullptr;
	}
	const TSharedRef<const FUniqueNetIdString>* Found = UserIds.Find(0);
	return Found ? FUniqueNetIdPtr(*Found) : FUniqueNetIdPtr();
}

FUniqueNetIdPtr FOnlineIdentityJix::CreateUniquePlayerId(uint8* Bytes, int32 Size)
{
	if (Bytes == nullptr || Size < 1)
	{
		return nullptr;
	}
	// The bytes are the id's text characters; a zero ends the text early.
	const TCHAR* Chars = reinterpret_cast<const TCHAR*>(Bytes);
	int32 Length = 0;
	while (Length < Size && Chars[Length] != 0)
	{
		++Length;
	}
	return MakeShared<const FUniqueNetIdString>(FString(Length, Chars));
}

// The text is not checked, so even an empty string yields a non-null pointer; a null test alone
// says nothing about the id.
FUniqueNetIdPtr FOnlineIdentityJix::CreateUniquePlayerId(const FString& Str)
{
	return MakeShared<const FUniqueNetIdString>(Str);
}

// Also covers a null subsystem, which counts as not dedicated. Callers rely on that when they
// dereference JixSubsystem after a true result.
bool FOnlineIdentityJix::IsDedicatedProcess() const
{
	return JixSubsystem && JixSubsystem->IsDedicated();
}

ELoginStatus::Type FOnlineIdentityJix::GetLoginStatus(int32 LocalUserNum) const
{
	if (IsDedicatedProcess())
	{
		// The id is a placeholder: on a dedicated process the other overload looks up the client
		// record and never reads it.
		return GetLoginStatus(FUniqueNetIdString());
	}
	FUniqueNetIdPtr UserId = GetUniquePlayerId(LocalUserNum);
	return UserId.IsValid() ? GetLoginStatus(*UserId) : ELoginStatus::NotLoggedIn;
}

ELoginStatus::Type FOnlineIdentityJix::GetLoginStatus(const FUniqueNetId& UserId) const
{
	if (IsDedicatedProcess())
	{
		// A dedicated server is logged in while its client-credentials token stands.
		const TSharedRef<FClientOnlineAuth>* ClientAuth = ClientAuths.Find(JixSubsystem->GetClientId());
		return ClientAuth && (*ClientAuth)->AuthToken.AuthState != EAuthTokenState::AuthFailed
		           ? ELoginStatus::LoggedIn
		           : ELoginStatus::NotLoggedIn;
	}
	TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId);
	// The account must exist with a valid id and a non-empty access token. AuthFailed is the one
	// state that rules it out; any other state still counts as logged in.
	if (Account && Account->GetUserId()->IsValid() && !Account->GetAccessToken().IsEmpty() &&
	    Account->AuthToken.AuthState != EAuthTokenState::AuthFailed)
	{
		return ELoginStatus::LoggedIn;
	}
	return ELoginStatus::NotLoggedIn;
}

FString FOnlineIdentityJix::GetPlayerNickname(int32 LocalUserNum) const
{
	FUniqueNetIdPtr UserId = GetUniquePlayerId(LocalUserNum);
	return UserId.IsValid() ? GetPlayerNickname(*UserId) : FString(TEXT("InvalidJIXUser"));
}

// An unknown account and an account without a display name both give the placeholder, so callers
// never get an empty nickname.
FString FOnlineIdentityJix::GetPlayerNickname(const FUniqueNetId& UserId) const
{
	TSharedPtr<FUserOnlineAccountJix> Account = GetUserAccountJix(UserId);
	const FString Name = Account ? Account->GetDisplayName() : FString();
	return Name.IsEmpty() ? FString(TEXT("InvalidJIXUser")) : Name;
}

// On a dedicated process the token belongs to the client, not to a player. Elsewhere the result is
// the user's access token, or empty text when no account is found.
FString FOnlineIdentityJix::GetAuthToken(int32 LocalUserNum) const
{
	if (IsDedicatedProcess())
	{
		if (LocalUserNum != 0)
		{
			// A wrong user number is only logged; the client token is returned all the same.
			UE_LOG(LogOnline, Warning,
			       TEXT("FOnlineIdentityJix::GetAuthToken: LocalUserNum is %i instead of 0 on dedicated server."),
			       LocalUserNum);
		}
		return GetClientAuthTokenStr(JixSubsystem->GetClientId());
	}
	FUniqueNetIdPtr UserId = GetUniquePlayerId(LocalUserNum);
	TSharedPtr<FUserOnlineAccount> Account = UserId.IsValid() ? GetUserAccount(*UserId) : nullptr;
	return Account ? Account->GetAccessToken() : FString();
}

// Gives 0 or -1 and nothing else, because only local user 0 is compared. With nobody stored there,
// every id gives -1.
int32 FOnlineIdentityJix::GetPlatformUserIdFromUniqueNetId(const FUniqueNetId& UniqueNetId) const
{
	FUniqueNetIdPtr UserId = GetUniquePlayerId(0);
	return UserId.IsValid() && UserId->Compare(UniqueNetId) ? 0 : -1;
}

FDelegateHandle FOnlineIdentityJix::AddOnLoginCompleteDelegate_Handle(int32 LocalUserNum,
                                                                      const FOnLoginCompleteDelegate& Delegate)
{
	// Other user numbers get a default handle, which is not valid, and their delegate is never
	// registered. The two methods below keep the same rule.
	return LocalUserNum == 0 ? IOnlineIdentity::AddOnLoginCompleteDelegate_Handle(0, Delegate) : FDelegateHandle();
}

FDelegateHandle
FOnlineIdentityJix::AddOnLoginStatusChangedDelegate_Handle(int32 LocalUserNum,
                                                           const FOnLoginStatusChangedDelegate& Delegate)
{
	return LocalUserNum == 0 ? IOnlineIdentity::AddOnLoginStatusChangedDelegate_Handle(0, Delegate) : FDelegateHandle();
}

FDelegateHandle FOnlineIdentityJix::AddOnLogoutCompleteDelegate_Handle(int32 LocalUserNum,
                                                                       const FOnLogoutCompleteDelegate& Delegate)
{
	return LocalUserNum == 0 ? IOnlineIdentity::AddOnLogoutCompleteDelegate_Handle(0, Delegate) : FDelegateHandle();
}

// Searches all entries of UserIds, unlike GetUniquePlayerId, which serves user 0 only. OutLocalIdx
// is written only on a match.
bool FOnlineIdentityJix::GetLocalUserIdx(const FUniqueNetId& UserId, int32& OutLocalIdx) const
{
	for (const auto& Entry : UserIds)
	{
		if (Entry.Value->Compare(UserId))
		{
			OutLocalIdx = Entry.Key;
			return true;
		}
	}
	return false;
}

// False for an account that still sits in UserAccounts while no local user's id matches it.
bool FOnlineIdentityJix::IsCurrentAccountOfLocalUser(const FUserOnlineAccountJix& Account, int32& OutLocalUserNum) const
{
	return GetLocalUserIdx(*Account.UserId, OutLocalUserNum);
}

// The identity filter runs first and the subsystem's filter then works on its output. Without a
// subsystem the first pass alone decides what is logged.
FString FOnlineIdentityJix::FilterLogBody(const FString& Body) const
{
	const FString Filtered = FilterIdentityResponseString(Body);
	return JixSubsystem ? JixSubsystem->FilterResponseStr(Filtered, TArray<FString>()) : Filtered;
}

// Cancels requests but leaves accounts, ids and client records in place; Shutdown clears those. A
// new request table must be added both here and in GetNumPendingRequestsForTests.
void FOnlineIdentityJix::PreUnload()
{
	UserAuthRequests.CancelAll();
	ClientAuthRequests.CancelAll();
	UserInfoRequests.CancelAll();
	UserQueryMetaDataRequests.CancelAll();
	QuerySSODomainsRequests.CancelAll();
	ExternalAuthRequests.CancelAll();
	UserTokenRequests.CancelAll();
	ClientTokenRequests.CancelAll();
	ExchangeTokenRequests.CancelAll();
	CreateAccountRequests.CancelAll();
	UserPostMetaDataRequests.CancelAll();
	UserPrivilegeRequests.CancelAll();
}

void FOnlineIdentityJix::Shutdown()
{
	// The XMPP logout must come before the maps are emptied, because the user's id is looked up in
	// UserIds.
	if (FUniqueNetIdPtr UserId = GetUniquePlayerId(0))
	{
		LogoutXmpp(*UserId);
	}
	// Drops this service's references only; code that still holds a shared reference to an account
	// keeps that object alive.
	UserAccounts.Empty();
	UserIds.Empty();
	ClientAuths.Empty();
	AutoLoginAccountId.Empty();
}

// Sums the same tables that PreUnload cancels, so a test can compare the count before and after.
int32 FOnlineIdentityJix::GetNumPendingRequestsForTests() const
{
	return UserAuthRequests.Num() + ClientAuthRequests.Num() + UserInfoRequests.Num() +
	       UserQueryMetaDataRequests.Num() + QuerySSODomainsRequests.Num() + ExternalAuthRequests.Num() +
	       UserTokenRequests.Num() + ClientTokenRequests.Num() + ExchangeTokenRequests.Num() +
	       CreateAccountRequests.Num() + UserPostMetaDataRequests.Num() + UserPrivilegeRequests.Num();
}

void FOnlineIdentityJix::DumpAuthTokens() const
{
	// Leaves before walking the records, so no token text is assembled when nothing would be
	// printed.
	if (!LogOnline.IsEnabled(ELogVerbosity::Verbose))
	{
		return;
	}
	for (const auto& Entry : UserAccounts)
	{
		UE_LOG(LogOnline, Verbose, TEXT("%s"), *GetAuthTokenJixDebugString(Entry.Value->AuthToken));
		UE_LOG(LogOnline, Verbose, TEXT("LastVerify: %s"),
		       *GetAuthTokenVerifyJixDebugString(Entry.Value->AuthTokenVerify));
	}
	for (const auto& Entry : ClientAuths)
	{
		UE_LOG(LogOnline, Verbose, TEXT("%s"), *GetAuthTokenJixDebugString(Entry.Value->AuthToken));
		UE_LOG(LogOnline, Verbose, TEXT("LastVerify: %s"),
		       *GetAuthTokenVerifyJixDebugString(Entry.Value->AuthTokenVerify));
	}
}

// --- tests ---

TSharedRef<FUserOnlineAccountJix>
FOnlineIdentityJix::AddUserAccountForTests(int32 LocalUserNum, const FString& AccountId, const FString& AccessToken,
                                           EAuthTokenState::Type State, double AccessExpires)
{
	TSharedRef<FUserOnlineAccountJix> Account = MakeShared<FUserOnlineAccountJix>(AccountId);
	Account->AuthToken.AccessToken = AccessToken;
	Account->AuthToken.AccountId = AccountId;
	Account->AuthToken.SetState(State, TEXT("placed by a test"));
	Account->AuthToken.AccessExpires = AccessExpires;
	// Replaces any account already stored under this id; code holding the old object no longer
	// sees what the service uses.
	UserAccounts.Add(AccountId, Account);
	// A negative number stores the account without binding it to a local user, which lets a test
	// look it up by id while nobody is logged in locally.
	if (LocalUserNum >= 0)
	{
		UserIds.Add(LocalUserNum, Account->UserId);
	}
	return Account;
}

void FOnlineIdentityJix::RemoveUserAccountForTests(const FString& AccountId)
{
	UserAccounts.Remove(AccountId);
	// Goes by user number instead of iterating the map, so entries can be removed during the walk.
	// The same account may be bound to several numbers, so the loop does not stop at the first
	// match.
	for (int32 LocalUserNum = 0; LocalUserNum < MAX_LOCAL_PLAYERS; ++LocalUserNum)
	{
		const TSharedRef<const FUniqueNetIdString>* Found = UserIds.Find(LocalUserNum);
		if (Found && (*Found)->UniqueNetIdStr == AccountId)
		{
			UserIds.Remove(LocalUserNum);
		}
	}
}

TSharedRef<FClientOnlineAuth> FOnlineIdentityJix::SetClientAuthForTests(const FString& ClientId,
                                                                        const FString& AccessToken,
                                                                        EAuthTokenState::Type State,
                                                                        double AccessExpires)
{
	// Edits the record that FindOrAddClientAuth returns, where AddUserAccountForTests always
	// builds a new account object.
	TSharedRef<FClientOnlineAuth> Entry = FindOrAddClientAuth(ClientId);
	Entry->AuthToken.AccessToken = AccessToken;
	Entry->AuthToken.ClientId = ClientId;
	Entry->AuthToken.SetState(State, TEXT("placed by a test"));
	Entry->AuthToken.AccessExpires = AccessExpires;
	return Entry;
}
