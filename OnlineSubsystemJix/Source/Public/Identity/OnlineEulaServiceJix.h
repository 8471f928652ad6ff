// The agreements service: reads the current agreement of a key (for a user, with their answer, or by key alone as
// the application client) and records a user's acceptance or refusal of a version.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Each call's delegate runs exactly once: at once when the call is refused (the call then returns false), else from
//   the HTTP tick when the request completes.
// - No cache: every call is a new request.
#pragma once

#include "Core/BaseServiceJix.h"

// One agreement as the backend describes it.
struct FOnlineEulaAgreementJix : public FOnlineJsonSerializable
{
	FText Body;
	FText Title;
	FDateTime CreatedTimestamp;
	bool WasDeclined = false;
	bool HasResponse = false;
	FString Key;
	int32 Version = 0;
	FString Locale;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("body", Body);
	ONLINE_JSON_SERIALIZE("title", Title);
	ONLINE_JSON_SERIALIZE("createdTimestamp", CreatedTimestamp);
	ONLINE_JSON_SERIALIZE("wasDeclined", WasDeclined);
	ONLINE_JSON_SERIALIZE("HasResponse", HasResponse);
	ONLINE_JSON_SERIALIZE("key", Key);
	ONLINE_JSON_SERIALIZE("version", Version);
	ONLINE_JSON_SERIALIZE("locale", Locale);
	END_ONLINE_JSON_SERIALIZER
};

DECLARE_DELEGATE_TwoParams(FOnGetEulaAgreementComplete, const TSharedPtr<FOnlineEulaAgreementJix>& /*Agreement*/,
                           const FString& /*Error*/);
DECLARE_DELEGATE_TwoParams(FOnAcceptEulaAgreementComplete, bool /*bWasSuccessful*/, const FString& /*Error*/);
DECLARE_DELEGATE_TwoParams(FOnDeclineEulaAgreementComplete, bool /*bWasSuccessful*/, const FString& /*Error*/);

class FOnlineEulaServiceJix : public FBaseServiceJix, public TSharedFromThis<FOnlineEulaServiceJix>
{
public:
	explicit FOnlineEulaServiceJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineEulaServiceJix() override;

	// The agreement of Key as the user sees it, in the current culture.
	virtual bool GetAgreement(const FString& Key, const TSharedRef<const FUniqueNetId>& AccountId,
	                          const FOnGetEulaAgreementComplete& CompletionDelegate);
	// The agreement of Key without a user, as the application client, with locale fallback.
	virtual void GetAgreementOnly(const FString& Key, const FOnGetEulaAgreementComplete& CompletionDelegate);
	virtual bool AcceptAgreement(const TSharedRef<FOnlineEulaAgreementJix>& Agreement,
	                             const TSharedRef<const FUniqueNetId>& AccountId,
	                             const FOnAcceptEulaAgreementComplete& CompletionDelegate);
	virtual bool AcceptAgreement(const FString& Key, int32 Version, const FString& Locale,
	                             const TSharedRef<const FUniqueNetId>& AccountId,
	                             const FOnAcceptEulaAgreementComplete& CompletionDelegate);
	virtual bool DeclineAgreement(const TSharedRef<FOnlineEulaAgreementJix>& Agreement,
	                              const TSharedRef<const FUniqueNetId>& AccountId,
	                              const FOnDeclineEulaAgreementComplete& CompletionDelegate);
	virtual bool DeclineAgreement(const FString& Key, int32 Version, const FString& Locale,
	                              const TSharedRef<const FUniqueNetId>& AccountId,
	                              const FOnDeclineEulaAgreementComplete& CompletionDelegate);

	int32 GetNumPendingRequestsForTests() const
	{
		return AgreementRequests.Num() + AcceptAgreementRequests.Num() + DeclineAgreementRequests.Num();
	}

	FString QueryAgreementUrl = TEXT("/api/public/agreements/`key/account/`accountId");
	FString QueryAgreementOnlyUrl = TEXT("/api/shared/agreements/`key");
	FString AcceptAgreementUrl = TEXT("/api/public/agreements/`key/version/`version/account/`accountId/accept");
	FString DeclineAgreementUrl = TEXT("/api/public/agreements/`key/version/`version/account/`accountId/decline");

private:
	struct FPendingAgreementRequest
	{
		FString Key;
		TSharedPtr<const FUniqueNetId> AccountId;
		FOnGetEulaAgreementComplete Delegate;
	};
	// An accept or a decline.
	struct FPendingAnswerRequest
	{
		FString Key;
		int32 Version = 0;
		TSharedPtr<const FUniqueNetId> AccountId;
		FOnAcceptEulaAgreementComplete Delegate;
	};

	FString GetAgreementUrl(const FString& Key, const FUniqueNetId& AccountId) const;
	FString GetAnswerUrl(const FString& UrlTemplate, const FString& Key, int32 Version, const FString& Locale,
	                     const FUniqueNetId& AccountId) const;
	bool ValidateAgreementRequest(const FString& Key, const FUniqueNetId& AccountId, FString& OutErrorMsg) const;
	bool ValidateAnswerRequest(const FString& Key, int32 Version, const FUniqueNetId& AccountId,
	                           FString& OutErrorMsg) const;
	// The shared route of accept and decline; Name is "AcceptAgreement" or "DeclineAgreement".
	bool SendAnswer(const FJixOperationJix& Op, const TCHAR* Name, const FString& UrlTemplate,
	                TJixPendingTable<FPendingAnswerRequest>& Table, const FString& Key, int32 Version,
	                const FString& Locale, const TSharedRef<const FUniqueNetId>& AccountId,
	                const FOnAcceptEulaAgreementComplete& CompletionDelegate);
	// Reads an agreement answer; bKeyOnly: a 204 is an error ("No EULA found").
	void CompleteAgreementRead(const FOnGetEulaAgreementComplete& Delegate, FJixResponseJix& Response,
	                           bool bKeyOnly) const;

	TJixPendingTable<FPendingAgreementRequest> AgreementRequests;
	TJixPendingTable<FPendingAnswerRequest> AcceptAgreementRequests;
	TJixPendingTable<FPendingAnswerRequest> DeclineAgreementRequests;
};
