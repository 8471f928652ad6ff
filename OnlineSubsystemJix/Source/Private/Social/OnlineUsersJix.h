// User information: other players' public account records, fetched from the account service in batches of at most
// 100 ids, with their display names passed through the subsystem's message sanitizer, cached per local user. The
// id-mapping operations are handed to the persona and account-mapping services.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - One query at a time: a query is in flight from its start until its completion event has fired, and a second one
//   is refused at once ("Already pending for LocalUserNum=%d").
// - Every query that starts completes exactly once through OnQueryUserInfoComplete: after its last batch and its
//   last sanitizer answer, also when the sanitizer answers inside its own call, never answers (the answer is given
//   up after SanitizerTimeoutSeconds on the platform clock and a late one is dropped), or answers with a wrong
//   number of names (taken as a failed answer: the names stay as received).
// - The sanitizer's answers and time-outs are bound weakly: none reaches a destroyed service.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/MessageSanitizerInterface.h"
#include "Interfaces/OnlineUserInterface.h"

// One account record.
class FOnlineUserInfoJix : public FOnlineUser
{
public:
	explicit FOnlineUserInfoJix(const FString& InUserId) : UserId(MakeShared<const FUniqueNetIdString>(InUserId)) {}
	~FOnlineUserInfoJix() override = default;

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	// "name", else empty.
	FString GetRealName() const override;
	// The display name of that external platform ("<platform>:displayname"), or the main one for an empty platform.
	FString GetDisplayName(const FString& Platform = FString()) const override;
	bool GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const override;

	TSharedRef<const FUniqueNetIdString> UserId;
	// Keys ignore case.
	TMap<FString, FString> AccountData;
};

class FOnlineUsersJix : public IOnlineUser, public FAccountServiceJix, public TSharedFromThis<FOnlineUsersJix>
{
public:
	static constexpr int32 MaxIdsPerRequest = 100;
	static constexpr float SanitizerTimeoutSeconds = 10.0f;

	FOnlineUsersJix();
	explicit FOnlineUsersJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineUsersJix() override;

	// IOnlineUser
	bool QueryUserInfo(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& UserIds) override;
	bool GetAllUserInfo(int32 LocalUserNum, TArray<TSharedRef<FOnlineUser>>& OutUsers) override;
	TSharedPtr<FOnlineUser> GetUserInfo(int32 LocalUserNum, const FUniqueNetId& UserId) override;
	bool QueryUserIdMapping(const FUniqueNetId& UserId, const FString& DisplayNameOrEmail,
	                        const FOnQueryUserMappingComplete& Delegate = FOnQueryUserMappingComplete()) override;
	bool QueryExternalIdMappings(
	    const FUniqueNetId& LocalUserId, const FExternalIdQueryOptions& QueryOptions,
	    const TArray<FString>& ExternalIds,
	    const FOnQueryExternalIdMappingsComplete& Delegate = FOnQueryExternalIdMappingsComplete()) override;
	void GetExternalIdMappings(const FExternalIdQueryOptions& QueryOptions, const TArray<FString>& ExternalIds,
	                           TArray<TSharedPtr<const FUniqueNetId>>& OutIds) override;
	TSharedPtr<const FUniqueNetId> GetExternalIdMapping(const FExternalIdQueryOptions& QueryOptions,
	                                                    const FString& ExternalId) override;

	// The shipping configuration logs no account body.
	FString FilterLogBody(const FString& Body) const override;

	// Tests: puts one user's information into local user 0's cache as a query would.
	void SetCachedUserInfoForTests(const TSharedRef<FOnlineUser>& UserInfo);
	int32 GetNumPendingRequestsForTests() const { return PendingRequests.Num(); }
	int32 GetNumPendingSanitizationForTests() const { return UsersPendingSanitization.Num(); }

	// The account lookup path; read once, from the service's own section.
	FString QueryUserAccountsUrl;

private:
	struct FPendingUserOp
	{
		int32 LocalUserNum = 0;
		// The whole query's ids, not only the batch's.
		TArray<TSharedRef<const FUniqueNetId>> UserIds;
	};
	struct FUserPendingSanitizationInfo
	{
		TSharedRef<FOnlineUserInfoJix> User;
		// "" for the main display name, else the lower-cased external auth type; the name as received.
		TMap<FString, FString> DisplayNames;
	};
	// One list of names with the sanitizer.
	struct FSanitizeRequest
	{
		int32 LocalUserNum = 0;
		TArray<FString> SanitizingNames;
		FDelegateHandle TimeoutHandle;
	};

	bool ValidateRequest(int32 LocalUserNum, TSharedPtr<const FUniqueNetId>& OutUserId, FString& OutErrorStr) const;
	void QueryUserInfo_HttpRequestComplete(FPendingUserOp& Pending, FJixResponseJix& Response);
	// Reads one batch's accounts; false (nothing read) when the body is unusable. Names to sanitize go to OutNames.
	bool ReadAccounts(const FString& Body, const FUniqueNetId& LocalUserId, bool bSanitize,
	                  const FString& ExcludedAuthType, TArray<FString>& OutNames);
	// Sends one batch's names; the answer (or its time-out) comes back through HandleSanitizedMessage.
	void SendToSanitizer(IMessageSanitizer& Sanitizer, int32 LocalUserNum, const TArray<FString>& Names);
	void HandleSanitizedMessage(bool bSuccess, const TArray<FString>& SanitizedMessages, int32 RequestId);
	// Replaces the cached record of the same user and reports it.
	void CacheRecord(TArray<TSharedRef<FOnlineUserInfoJix>>& Cache, const TSharedRef<FOnlineUserInfoJix>& Record,
	                 bool bReport);
	// Fires the query's completion once, when no batch and no name is outstanding.
	void TryComplete(int32 LocalUserNum, bool bWasSuccessful, const FString& ErrorStr);
	FUniqueNetIdPtr GetLocalUserId(int32 LocalUserNum) const;

	// By local user id text: the cached records in the order they were cached.
	TMap<FString, TArray<TSharedRef<FOnlineUserInfoJix>>> UsersMap;
	TJixPendingTable<FPendingUserOp> PendingRequests;
	TArray<TSharedRef<const FUniqueNetId>> RecentlyCompletedUserIds;
	TArray<FUserPendingSanitizationInfo> UsersPendingSanitization;
	TMap<int32, FSanitizeRequest> SanitizeRequests;
	int32 NextSanitizeRequestId = 1;
	// From a query's start until its completion has fired.
	bool bQueryInFlight = false;
};
