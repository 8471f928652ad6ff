// Friends lists, invitations, recent and blocked players over the friends REST service, kept in step with the
// friend and block-list notifications pushed over each user's XMPP connection.
// Game thread only; held by the subsystem through a thread-safe shared pointer. Completions are bound to the
// service's lifetime and the XMPP handlers weakly, so neither runs once the service is gone.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlineFriendsInterface.h"
#include "XmppConnection.h"

// One friend as the backend reports it.
class FOnlineFriendJix : public FOnlineFriend, public FOnlineJsonSerializable
{
public:
	FOnlineFriendJix(FOnlineSubsystemJix* InJixSubsystem, const FString& InUserId,
	                 const FString& InInviteStatus = FString(), const FString& InInviteDirection = FString());
	FOnlineFriendJix(const FOnlineFriendJix& Other) = default;
	FOnlineFriendJix& operator=(const FOnlineFriendJix& Other) = default;
	~FOnlineFriendJix() override = default;

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	FString GetRealName() const override;
	FString GetDisplayName(const FString& Platform = FString()) const override;
	bool GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const override;
	EInviteStatus::Type GetInviteStatus() const override { return ToInviteStatus(InviteStatus, InviteDirection); }
	const FOnlineUserPresence& GetPresence() const override;

	// "ACCEPTED" is accepted whatever the direction, "PENDING" pending by direction; texts compared exactly.
	static EInviteStatus::Type ToInviteStatus(const FString& InviteStatusStr, const FString& InviteDirectionStr);

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("accountId", UserId->UniqueNetIdStr);
	ONLINE_JSON_SERIALIZE("status", InviteStatus);
	ONLINE_JSON_SERIALIZE("direction", InviteDirection);
	END_ONLINE_JSON_SERIALIZER

	FOnlineSubsystemJix* JixSubsystem = nullptr;
	// Shared with copies of this record; reading JSON replaces its text in place.
	TSharedRef<FUniqueNetIdString> UserId;
	FString InviteStatus;
	FString InviteDirection;
	TMap<FString, FString> AccountData;

private:
	// The presence record GetPresence last handed out.
	mutable TSharedPtr<FOnlineUserPresence> CachedPresence;
};

// The user-record side the recent and blocked player records share: an id and account data nobody fills.
template <typename BaseType> class TOnlineFriendsUserJix : public BaseType, public FOnlineJsonSerializable
{
public:
	explicit TOnlineFriendsUserJix(const FString& InUserId) : UserId(MakeShared<FUniqueNetIdString>(InUserId)) {}

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	FString GetRealName() const override { return FindAccountData(TEXT("realName")); }
	FString GetDisplayName(const FString& Platform = FString()) const override
	{
		UNUSED_JIX(Platform);
		return FindAccountData(TEXT("displayName"));
	}
	bool GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const override
	{
		if (const FString* Found = AccountData.Find(AttrName))
		{
			OutAttrValue = *Found;
			return true;
		}
		return false;
	}

	TSharedRef<FUniqueNetIdString> UserId;
	TMap<FString, FString> AccountData;

private:
	FString FindAccountData(const TCHAR* Key) const
	{
		const FString* Found = AccountData.Find(Key);
		return Found ? *Found : FString();
	}
};

// A player the local user recently played with, and when.
class FOnlineRecentPlayerJix : public TOnlineFriendsUserJix<FOnlineRecentPlayer>
{
public:
	explicit FOnlineRecentPlayerJix(const FString& InUserId) : TOnlineFriendsUserJix(InUserId) {}
	FDateTime GetLastSeen() const override { return LastSeen; }

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("accountId", UserId->UniqueNetIdStr);
	ONLINE_JSON_SERIALIZE("lastSeen", LastSeen);
	END_ONLINE_JSON_SERIALIZER

	FDateTime LastSeen = FDateTime(0);
};

// A player the local user blocked.
class FOnlineBlockedPlayerJix : public TOnlineFriendsUserJix<FOnlineBlockedPlayer>
{
public:
	explicit FOnlineBlockedPlayerJix(const FString& InUserId) : TOnlineFriendsUserJix(InUserId) {}

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("accountId", UserId->UniqueNetIdStr);
	END_ONLINE_JSON_SERIALIZER
};

// The payloads of the friend notifications other than the friend record itself.
struct FOnlineFriendRemovalJix : public FOnlineJsonSerializable
{
	FUniqueNetIdString UserId;
	FString Reason;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("accountId", UserId.UniqueNetIdStr);
	ONLINE_JSON_SERIALIZE("reason", Reason);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineBlockedPlayerChangeJix : public FOnlineJsonSerializable
{
	FUniqueNetIdString UserId;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("accountId", UserId.UniqueNetIdStr);
	END_ONLINE_JSON_SERIALIZER
};
using FOnlineBlockedPlayerAddJix = FOnlineBlockedPlayerChangeJix;
using FOnlineBlockedPlayerRemoveJix = FOnlineBlockedPlayerChangeJix;

struct FOnlineBlockedPlayerListUpdateJix : public FOnlineJsonSerializable
{
	TArray<FString> BlockedUsers;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE_ARRAY("blockedUsers", BlockedUsers);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineBlockedPlayerListResetJix : public FOnlineJsonSerializable
{
	BEGIN_ONLINE_JSON_SERIALIZER
	END_ONLINE_JSON_SERIALIZER
};

class FOnlineFriendsJix : public IOnlineFriends, public FGameServiceJix, public TSharedFromThis<FOnlineFriendsJix>
{
public:
	FOnlineFriendsJix();
	explicit FOnlineFriendsJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineFriendsJix() override;

	static const FString BlockedPlayersDefaultListName;

	// IOnlineFriends
	bool ReadFriendsList(int32 LocalUserNum, const FString& ListName,
	                     const FOnReadFriendsListComplete& Delegate = FOnReadFriendsListComplete()) override;
	bool DeleteFriendsList(int32 LocalUserNum, const FString& ListName,
	                       const FOnDeleteFriendsListComplete& Delegate = FOnDeleteFriendsListComplete()) override;
	bool SendInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName,
	                const FOnSendInviteComplete& Delegate = FOnSendInviteComplete()) override;
	bool AcceptInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName,
	                  const FOnAcceptInviteComplete& Delegate = FOnAcceptInviteComplete()) override;
	bool RejectInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName) override;
	bool DeleteFriend(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName) override;
	bool GetFriendsList(int32 LocalUserNum, const FString& ListName,
	                    TArray<TSharedRef<FOnlineFriend>>& OutFriends) override;
	TSharedPtr<FOnlineFriend> GetFriend(int32 LocalUserNum, const FUniqueNetId& FriendId,
	                                    const FString& ListName) override;
	bool IsFriend(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName) override;
	bool QueryRecentPlayers(const FUniqueNetId& UserId, const FString& Namespace) override;
	bool GetRecentPlayers(const FUniqueNetId& UserId, const FString& Namespace,
	                      TArray<TSharedRef<FOnlineRecentPlayer>>& OutRecentPlayers) override;
	bool BlockPlayer(int32 LocalUserNum, const FUniqueNetId& PlayerId) override;
	bool UnblockPlayer(int32 LocalUserNum, const FUniqueNetId& PlayerId) override;
	bool QueryBlockedPlayers(const FUniqueNetId& UserId) override;
	bool GetBlockedPlayers(const FUniqueNetId& UserId,
	                       TArray<TSharedRef<FOnlineBlockedPlayer>>& OutBlockedPlayers) override;
	void DumpBlockedPlayers() const override;

	// The party system's question: an accepted friend of the user, ids compared exactly.
	virtual bool IsFriend(const FUniqueNetId& LocalUserId, const FUniqueNetId& FriendId);

	// FBaseServiceJix
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus) override;
	// Cancels every request in flight; the caches stay.
	void PreUnload() override;
	int32 GetPreUnloadCount() const { return PreUnloadCount; }

	// Whether the local user blocked the peer (any list, ids ignoring case); the question other services ask.
	bool IsPlayerBlocked(const FUniqueNetId& LocalUserId, const FUniqueNetId& PeerUserId) const;

	// Cache operations, shared by the operations and the notifications.
	TSharedPtr<FOnlineFriendJix> FindFriendEntry(int32 LocalUserNum, const FString& FriendId, bool bAddIfMissing);
	bool UpdateFriendEntry(int32 LocalUserNum, const FString& FriendId, const FOnlineFriendJix& FriendJix,
	                       bool bAddIfMissing);
	bool DeleteFriendEntry(int32 LocalUserNum, const FString& FriendId);
	bool DeleteFriendList(int32 LocalUserNum);

	// Tests: the requests in flight, per table.
	int32 GetNumPendingFriendRequests() const { return FriendRequests.Num(); }
	int32 GetNumPendingUserRequests() const { return RecentPlayerRequests.Num() + BlockedPlayerRequests.Num(); }

	// The URL templates, as read at construction.
	FString QueryFriendsListUrl;
	FString DeleteFriendsListUrl;
	FString SendInviteUrl;
	FString SendBlockUrl;
	FString SendUnBlockUrl;
	FString AcceptInviteUrl;
	FString RejectInviteUrl;
	FString DeleteFriendUrl;
	FString QueryRecentPlayersUrl;
	FString QueryBlockedPlayersUrl;

private:
	struct FOnlineFriendsListJix
	{
		FString ListName;
		TArray<TSharedRef<FOnlineFriendJix>> Friends;
	};
	// The context of a friends-list, invitation, removal, block or unblock request.
	struct FPendingFriendOp
	{
		int32 LocalUserNum = 0;
		FString ListName;
		FUniqueNetIdString FriendId;
		FOnReadFriendsListComplete ListDelegate;
		FOnSendInviteComplete InviteDelegate;
	};
	// The context of a recent-players or block-list read.
	struct FPendingUserRequest
	{
		FUniqueNetIdString UserId;
		FString Namespace;
	};
	// One of the four operations on one friendship.
	struct FFriendOpJix;
	using FBlockListsJix = TMap<FString, TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>>;

	bool ValidateFriendRequest(int32 LocalUserNum, TSharedPtr<const FUniqueNetId>& OutUserId,
	                           FString& OutErrorStr) const;
	bool ValidateRecentPlayersRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const;
	bool ValidateBlockedPlayersRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const;
	FUniqueNetIdPtr GetLocalUserId(int32 LocalUserNum) const;
	// A request with the JSON content type, Verb and Url; no body.
	TSharedRef<IHttpRequest> MakeFriendsRequest(const TCHAR* Verb, const FString& Url) const;

	bool StartFriendsListOp(bool bRead, int32 LocalUserNum, const FString& ListName,
	                        const FOnReadFriendsListComplete& Delegate);
	void FriendsList_HttpRequestComplete(bool bRead, FPendingFriendOp& Pending, FJixResponseJix& Response);
	bool StartFriendOp(const FFriendOpJix& Op, int32 LocalUserNum, const FUniqueNetId& FriendId,
	                   const FString& ListName, const FOnSendInviteComplete& Delegate);
	void FriendOp_HttpRequestComplete(const FFriendOpJix& Op, FPendingFriendOp& Pending, FJixResponseJix& Response);
	void ReportFriendOp(const FFriendOpJix& Op, const FPendingFriendOp& Pending, bool bOk, const FString& ErrorStr);
	bool StartBlockOp(bool bBlock, int32 LocalUserNum, const FUniqueNetId& PlayerId);
	void BlockOp_HttpRequestComplete(bool bBlock, FPendingFriendOp& Pending, FJixResponseJix& Response);
	void QueryRecentPlayers_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response);
	void QueryBlockedPlayers_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response);

	// The user's block list of that name, made when missing.
	TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& FindOrAddBlockList(const FString& UserKey,
	                                                                       const FString& ListName);
	// Empties the list and stores each non-empty id once (a later duplicate replaces the earlier).
	static void FillBlockList(TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& List,
	                          const TArray<FString>& BlockedIds);
	void QueryFriendPresences(const FString& UserIdText, const FOnlineFriendsListJix& List) const;
	// Sends the user's current own presence again, unchanged.
	static void RepublishPresence(const TSharedPtr<IXmppPresence>& Presence);

	void OnXmppMessageReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppUserJid& FromJid,
	                           const TSharedRef<FXmppMessage>& Message);
	void OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState);
	void HandleFriendPush(const TSharedRef<IXmppConnection>& Connection, const FXmppMessage& Message,
	                      const FString& Where);
	void HandleFriendRemovalPush(const TSharedRef<IXmppConnection>& Connection, const FXmppMessage& Message,
	                             const FString& Where);
	void HandleBlockListPush(int32 Kind, const TSharedRef<IXmppConnection>& Connection, const FXmppMessage& Message,
	                         const FString& Where);

	TMap<FString, FOnlineFriendsListJix> FriendsLists;
	TMap<FString, TMap<FString, TArray<TSharedRef<FOnlineRecentPlayerJix>>>> RecentPlayersLists;
	TMap<FString, FBlockListsJix> BlockedPlayersLists;
	TJixPendingTable<FPendingFriendOp> FriendRequests;
	TJixPendingTable<FPendingUserRequest> RecentPlayerRequests;
	TJixPendingTable<FPendingUserRequest> BlockedPlayerRequests;
	FDelegateHandle OnXmppMessageReceivedDelegateHandle;
	FDelegateHandle OnXmppLoginChangedDelegateHandle;
	int32 PreUnloadCount = 0;
};
