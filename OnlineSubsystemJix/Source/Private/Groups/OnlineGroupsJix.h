// Player groups over the groups REST service, with a cache set per local user.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer.
// - Every operation sends one request as ContextUserId through the user request queue and reports once through
//   OnCompleted, later, from the request's completion; a request the queue refuses is reported at once, as an
//   unanswered one (status 0, "No HttpResponse").
// - A handler changes the cache first and calls the delegate last, so a delegate may read the cache.
// - A service released before an answer calls no delegate.
// - Group and account ids are percent-encoded into their URL segment.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Groups/OnlineGroupsJixTypes.h"
#include "Interfaces/OnlineGroupsInterface.h"

class FOnlineGroupsJix : public IOnlineGroups, public FGameServiceJix, public TSharedFromThis<FOnlineGroupsJix>
{
public:
	template <typename ValueType> using TCacheMap = TMap<FString, TSharedPtr<const ValueType>>;
	using FConfigIntMap = TMap<FString, TSharedPtr<const TGroupConfigEntry<int>>>;

	// The caches of one local user; the config-int map is the service's, shared by every user.
	struct FContext
	{
		TCacheMap<IGroupInfo> GroupInfoCache;
		TCacheMap<FGroupRosterCollection> GroupRosterCache;
		TCacheMap<FGroupInvitesCollection> GroupInvitesCache;
		TCacheMap<FGroupRequestsCollection> GroupRequestsCache;
		TCacheMap<FGroupBlacklistCollection> GroupBlacklistCache;
		TCacheMap<FUserMembershipCollection> UserMembershipCache;
		TCacheMap<FApplicationsCollection> ApplicationsCache;
		TCacheMap<FInvitationsCollection> InvitationsCache;
		const FConfigIntMap* GroupConfigIntCache = nullptr;

		explicit FContext(const FConfigIntMap* InConfigIntCache) : GroupConfigIntCache(InConfigIntCache) {}
		~FContext();
		template <typename ValueType> TCacheMap<ValueType>& GetCache();
	};

	explicit FOnlineGroupsJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineGroupsJix() override;

	void Init() override;

	// IOnlineGroups
	void CreateGroup(const FUniqueNetId& ContextUserId, const FGroupDisplayInfo& GroupInfo,
	                 const FOnGroupsRequestCompleted& OnCompleted) override;
	void FindGroups(const FUniqueNetId& ContextUserId, const FGroupSearchOptions& SearchOptions,
	                const FOnFindGroupsCompleted& OnCompleted) override;
	void QueryGroupInfo(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                    const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const IGroupInfo> GetCachedGroupInfo(const FUniqueNetId& ContextUserId,
	                                                const FUniqueNetId& GroupId) override;
	void JoinGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	               const FOnGroupsRequestCompleted& OnCompleted) override;
	void LeaveGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                const FOnGroupsRequestCompleted& OnCompleted) override;
	void CancelRequest(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                   const FOnGroupsRequestCompleted& OnCompleted) override;
	void AcceptInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                  const FOnGroupsRequestCompleted& OnCompleted) override;
	void DeclineInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                   const FOnGroupsRequestCompleted& OnCompleted) override;
	void QueryGroupRoster(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                      const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FGroupRosterCollection> GetCachedGroupRoster(const FUniqueNetId& ContextUserId,
	                                                              const FUniqueNetId& GroupId) override;
	void QueryUserMembership(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                         const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FUserMembershipCollection> GetCachedUserMembership(const FUniqueNetId& ContextUserId,
	                                                                    const FUniqueNetId& UserId) override;
	void QueryOutgoingApplications(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                               const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FApplicationsCollection> GetCachedApplications(const FUniqueNetId& ContextUserId,
	                                                                const FUniqueNetId& UserId) override;
	void QueryOutgoingInvitations(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                              const FOnGroupsRequestCompleted& OnCompleted) override;
	void QueryIncomingInvitations(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                              const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FInvitationsCollection> GetCachedInvitations(const FUniqueNetId& ContextUserId,
	                                                              const FUniqueNetId& UserId) override;
	void UpdateGroupInfo(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                     const FGroupDisplayInfo& GroupInfo, const FOnGroupsRequestCompleted& OnCompleted) override;
	void AcceptUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                const FOnGroupsRequestCompleted& OnCompleted) override;
	void DeclineUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                 const FOnGroupsRequestCompleted& OnCompleted) override;
	using IOnlineGroups::InviteUser;
	// bAllowBlocked is not sent: both forms send the same request.
	void InviteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                bool bAllowBlocked, const FOnGroupsRequestCompleted& OnCompleted) override;
	void CancelInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                  const FOnGroupsRequestCompleted& OnCompleted) override;
	void RemoveUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                const FOnGroupsRequestCompleted& OnCompleted) override;
	void PromoteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                 const FOnGroupsRequestCompleted& OnCompleted) override;
	void DemoteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                const FOnGroupsRequestCompleted& OnCompleted) override;
	void BlockUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	               const FOnGroupsRequestCompleted& OnCompleted) override;
	void UnblockUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                 const FOnGroupsRequestCompleted& OnCompleted) override;
	void QueryGroupInvites(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                       const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FGroupInvitesCollection> GetCachedGroupInvites(const FUniqueNetId& ContextUserId,
	                                                                const FUniqueNetId& GroupId) override;
	void QueryGroupRequests(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                        const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FGroupRequestsCollection> GetCachedGroupRequests(const FUniqueNetId& ContextUserId,
	                                                                  const FUniqueNetId& GroupId) override;
	void QueryGroupBlacklist(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                         const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const FGroupBlacklistCollection> GetCachedGroupBlacklist(const FUniqueNetId& ContextUserId,
	                                                                    const FUniqueNetId& GroupId) override;
	void QueryIncomingApplications(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                               const FOnGroupsRequestCompleted& OnCompleted) override;
	void QueryConfigHeadcount(const FUniqueNetId& ContextUserId, const FOnGroupsRequestCompleted& OnCompleted) override;
	void QueryConfigMembership(const FUniqueNetId& ContextUserId,
	                           const FOnGroupsRequestCompleted& OnCompleted) override;
	TSharedPtr<const TGroupConfigEntry<int>> GetCachedConfigInt(const FString& Key) override;
	void TransferGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& NewOwnerId,
	                   const FOnGroupsRequestCompleted& OnCompleted) override;
	void DeleteGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                 const FOnGroupsRequestCompleted& OnCompleted) override;
	void SetNamespace(const FString& Ns) override { Namespace = Ns; }
	const FString& GetNamespace() const override { return Namespace; }

	// Reads a response body into Record: a body that begins with "[" is taken as {"elements": <body>}. False when
	// the (wrapped) body is no JSON object; the record then keeps its values.
	template <typename RecordType>
	static bool ParseJsonResult(const FHttpResponsePtr& HttpResponse, const TSharedPtr<RecordType>& Record)
	{
		return ParseJsonBody(HttpResponse->GetContentAsString(), *Record);
	}
	static bool ParseJsonBody(const FString& Body, FOnlineJsonSerializable& Record);

	// The user's cache set, made on first use.
	TSharedRef<FContext> GetContext(const FUniqueNetId& ContextUserId);

	// URL builders: the base URL joined with the template, then the tokens replaced by their percent-encoded values.
	FString BuildUrl(const FString& Base) const;
	FString BuildSystemUrl(const FString& Base) const;
	FString BuildUrl(const FString& Base, const FUniqueNetId& GroupId) const;
	FString BuildUrl(const FString& Base, const FUniqueNetId& GroupId, const FUniqueNetId& UserId) const;
	FString BuildUserUrl(const FString& Base, const FUniqueNetId& UserId) const;

	// URL templates, relative to the base URL; ini keys of the same names override them.
	FString GroupsBaseUrl;
	FString GroupsFindUrl;
	FString UserMembershipUrl;
	FString OutgoingApplicationsUrl;
	FString IncomingApplicationsUrl;
	FString OutgoingInvitationsUrl;
	FString IncomingInvitationsUrl;
	FString GroupUrl;
	FString GroupOwnershipUrl;
	FString GroupRosterUrl;
	FString GroupRosterUserUrl;
	FString GroupAdminsUrl;
	FString GroupAdminsUserUrl;
	FString InviteUrl;
	FString InviteUserUrl;
	FString InviteUserAcceptUrl;
	FString InviteUserDeclineUrl;
	FString RequestUrl;
	FString RequestUserUrl;
	FString RequestUserAcceptUrl;
	FString RequestUserDeclineUrl;
	FString BlacklistUrl;
	FString BlacklistUserUrl;
	FString ConfigHeadcountUrl;
	FString ConfigMembershipUrl;

private:
	// What a completion needs: the asking user's caches, the cache key and the caller's delegate.
	template <typename DelegateType> struct TPendingGroupsOp
	{
		TSharedPtr<FContext> Context;
		FString Key;
		DelegateType Delegate;
	};
	using FPendingOp = TPendingGroupsOp<FOnGroupsRequestCompleted>;
	using FPendingFindOp = TPendingGroupsOp<FOnFindGroupsCompleted>;
	using FHandler = void (FOnlineGroupsJix::*)(FPendingOp&, FJixResponseJix&);
	using FFindHandler = void (FOnlineGroupsJix::*)(FPendingFindOp&, FJixResponseJix&);

	template <typename DelegateType> TJixPendingTable<TPendingGroupsOp<DelegateType>>& PendingTable();

	// Sends one request as ContextUserId; a refused one is handed to Handler as unanswered, so the caller hears of it
	// once.
	template <typename DelegateType>
	void IssueHttpRequest(const FJixOperationJix& Op, const TCHAR* Verb, const FUniqueNetId& ContextUserId,
	                      const FString& Url,
	                      void (FOnlineGroupsJix::*Handler)(TPendingGroupsOp<DelegateType>&, FJixResponseJix&),
	                      const FString& CacheKey, const DelegateType& OnCompleted,
	                      const FString& JsonPayload = FString());

	template <typename InterfaceType, typename RecordType>
	void CachedGroupsRequest_HttpRequestComplete(FPendingOp& Pending, FJixResponseJix& Response);
	template <typename InterfaceType>
	void FlushCachedGroupsRequest_HttpRequestComplete(FPendingOp& Pending, FJixResponseJix& Response);
	void FindGroups_HttpRequestComplete(FPendingFindOp& Pending, FJixResponseJix& Response);
	void CachedGroupsConfigIntRequest_HttpRequestComplete(FPendingOp& Pending, FJixResponseJix& Response);

	template <typename ValueType>
	TSharedPtr<const ValueType> GetCachedItemFromContext(const FUniqueNetId& ContextUserId, const FUniqueNetId& ItemId);

	TMap<FString, TSharedRef<FContext>> UserContext;
	FConfigIntMap GroupConfigIntCache;
	FString Namespace;

	TJixPendingTable<FPendingOp> GroupsRequests;
	TJixPendingTable<FPendingFindOp> FindGroupsRequests;
};
