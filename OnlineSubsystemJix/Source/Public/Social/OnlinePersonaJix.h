// Display-name lookups of the persona service: the account id of a display name or e-mail address a player typed.
// Nothing is cached; the answer goes to the caller's delegate only.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - QueryUserIdMapping's delegate fires exactly once per call: inside the call when it fails at once (false is
//   returned), else from the HTTP tick.
// - One lookup in flight per requesting user (ids compared exactly); lookups of different users run side by side.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineUserInterface.h"

// The lookup's answer.
struct FMappedUserIdJix : public FOnlineJsonSerializable
{
	FString UserId;
	FString DisplayName;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", UserId);
	ONLINE_JSON_SERIALIZE("displayName", DisplayName);
	END_ONLINE_JSON_SERIALIZER
};

class FOnlinePersonaJix : public FBaseServiceJix, public TSharedFromThis<FOnlinePersonaJix>
{
public:
	FOnlinePersonaJix();
	explicit FOnlinePersonaJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePersonaJix() override;

	// Looks DisplayNameOrEmail up on behalf of the local user UserId; true when the request was handed in.
	virtual bool QueryUserIdMapping(const FUniqueNetId& UserId, const FString& DisplayNameOrEmail,
	                                const IOnlineUser::FOnQueryUserMappingComplete& Delegate);

	int32 GetNumPendingLookupsForTests() const { return UserIdMappingRequests.Num(); }

	// The lookup path; "`name" stands for the encoded text.
	FString QueryUserIdMappingUrl;

private:
	struct FPendingUserIdMapping
	{
		FUniqueNetIdString UserId;
		FString DisplayNameOrEmail;
		IOnlineUser::FOnQueryUserMappingComplete Delegate;
	};

	void QueryUserIdMapping_HttpRequestComplete(FPendingUserIdMapping& Pending, FJixResponseJix& Response);

	TJixPendingTable<FPendingUserIdMapping> UserIdMappingRequests;
};
