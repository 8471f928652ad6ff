// Player groups: the records the groups interface takes and hands out, and the interface itself.
//
// Contract:
// - Game thread only.
// - Every operation returns nothing and reports through the caller's delegate, fired later on the game thread; an
//   unbound delegate is skipped.
// - Records handed out (group information, user collections, config entries) are shared and never change after
//   they are handed out; a later answer replaces the cached record, it does not update it in place.
#pragma once

#include "CoreMinimal.h"
#include "DateTime.h"
#include "Delegates.h"
#include "OnlineSubsystemTypes.h"
#include "Text.h"

// What a player sees of a group and what creating or updating one sends.
struct FGroupDisplayInfo
{
	FText Name;
	FText Description;
	FText Motto;
	FString Language;
	bool InviteOnly = false;
};

// What a group search asks for.
struct FGroupSearchOptions
{
	FString Query;
	FString Language;
	TArray<FString> Tags;
	int32 MinSize = 0;
	FPagedQuery Paging;
};

// One group as the backend describes it.
class IGroupInfo
{
public:
	virtual FUniqueNetIdRef GetGroupId() const = 0;
	virtual const FString& GetNamespace() const = 0;
	virtual const FGroupDisplayInfo& GetDisplayInfo() const = 0;
	virtual FUniqueNetIdRef GetOwner() const = 0;
	virtual uint32 GetSize() const = 0;
	virtual const FDateTime& GetCreatedAt() const = 0;
	virtual const FDateTime& GetLastUpdated() const = 0;
	virtual ~IGroupInfo() = default;
};

// The part every entry of a user collection has: the account it is about.
struct FGroupEntryBase
{
	FUniqueNetIdPtr AccountId;

	FUniqueNetIdPtr GetId() const { return AccountId; }
};

// A member of a group's roster.
struct FGroupMember : public FGroupEntryBase
{
	bool bAdmin = false;
	bool bIsOwner = false;
	FDateTime JoinedAt;
};

// An invite a group has sent; GroupHostId is the member who sent it.
struct FGroupMemberInvite : public FGroupEntryBase
{
	FUniqueNetIdPtr GroupHostId;
	FDateTime SentAt;
};

// A request to join a group.
struct FGroupMemberRequest : public FGroupEntryBase
{
	FDateTime SentAt;
};

// A user blocked from a group.
struct FGroupBlacklistEntry : public FGroupEntryBase
{
	bool bIsApplicant = false;
};

// A group a user belongs to.
struct FUserMembershipEntry : public FGroupEntryBase
{
	bool bAdmin = false;
	bool bIsOwner = false;
	FDateTime JoinedAt;
	FString Namespace;
	FUniqueNetIdPtr GroupId;
	FText Name;
	FUniqueNetIdPtr Owner;
};

// A user's application to join a group.
struct FApplicationEntry : public FGroupEntryBase
{
	FDateTime SentAt;
	FUniqueNetIdPtr GroupId;
	FString Namespace;
	FText Name;
};

// An invitation of a user into a group.
struct FInvitationEntry : public FGroupEntryBase
{
	FUniqueNetIdPtr GroupHostId;
	FDateTime SentAt;
	FUniqueNetIdPtr GroupId;
	FString Namespace;
	FText Name;
};

// One list of people that belongs to a group or to a user.
template <typename EntryType> class IGroupUserCollection
{
public:
	// The first entry about EntryId, or null; valid while the collection lives.
	virtual const EntryType* GetEntry(const FUniqueNetId& EntryId) const = 0;
	virtual EntryType* GetEntry(const FUniqueNetId& EntryId) = 0;
	// The group or user the list belongs to.
	virtual FUniqueNetIdRef GetCollectionId() const = 0;
	// Replaces OutEntries by a copy of every entry, in order.
	virtual void CopyEntries(TArray<EntryType>& OutEntries) const = 0;
	virtual ~IGroupUserCollection() = default;
};

// A configured value of the groups namespace (a limit such as "Headcount").
template <typename ValueType> struct TGroupConfigEntry
{
	FUniqueNetIdPtr AccountId;
	FString Key;
	ValueType Value{};
};

// The outcome of a groups operation: the HTTP status (0 without an answer), the id it concerns and, on failure,
// the error text or body.
struct FGroupsResult
{
	int32 HttpStatus = 0;
	FUniqueNetIdPtr PrimaryId;
	FString ErrorContent;

	FGroupsResult() = default;
	FGroupsResult(int32 InHttpStatus, FUniqueNetIdPtr InPrimaryId)
	    : HttpStatus(InHttpStatus), PrimaryId(std::move(InPrimaryId))
	{
	}
	FGroupsResult(int32 InHttpStatus, const FString& InErrorContent, FUniqueNetIdPtr InPrimaryId)
	    : HttpStatus(InHttpStatus), PrimaryId(std::move(InPrimaryId)), ErrorContent(InErrorContent)
	{
	}
};

// The outcome of a group search.
struct FFindGroupsResult
{
	int32 HttpStatus = 0;
	TArray<TSharedRef<const IGroupInfo>> MatchingGroups;
	FPagedQuery Paging;
	FString ErrorContent;
};

DECLARE_DELEGATE_OneParam(FOnGroupsRequestCompleted, const FGroupsResult& /*Result*/);
DECLARE_DELEGATE_OneParam(FOnFindGroupsCompleted, const FFindGroupsResult& /*Result*/);
DECLARE_MULTICAST_DELEGATE_OneParam(FOnGroupUpdated, const FUniqueNetId& /*GroupId*/);

using FGroupRosterCollection = IGroupUserCollection<FGroupMember>;
using FGroupInvitesCollection = IGroupUserCollection<FGroupMemberInvite>;
using FGroupRequestsCollection = IGroupUserCollection<FGroupMemberRequest>;
using FGroupBlacklistCollection = IGroupUserCollection<FGroupBlacklistEntry>;
using FUserMembershipCollection = IGroupUserCollection<FUserMembershipEntry>;
using FApplicationsCollection = IGroupUserCollection<FApplicationEntry>;
using FInvitationsCollection = IGroupUserCollection<FInvitationEntry>;

// Groups: create, find, join and administer them; rosters, invitations, applications and blacklists are queried
// and cached for the local user who asked (ContextUserId), and read back through the GetCached... accessors.
class IOnlineGroups
{
public:
	virtual void CreateGroup(const FUniqueNetId& ContextUserId, const FGroupDisplayInfo& GroupInfo,
	                         const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void FindGroups(const FUniqueNetId& ContextUserId, const FGroupSearchOptions& SearchOptions,
	                        const FOnFindGroupsCompleted& OnCompleted) = 0;
	virtual void QueryGroupInfo(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                            const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const IGroupInfo> GetCachedGroupInfo(const FUniqueNetId& ContextUserId,
	                                                        const FUniqueNetId& GroupId) = 0;
	virtual void JoinGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                       const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void LeaveGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                        const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void CancelRequest(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                           const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void AcceptInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                          const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void DeclineInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                           const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void QueryGroupRoster(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                              const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FGroupRosterCollection> GetCachedGroupRoster(const FUniqueNetId& ContextUserId,
	                                                                      const FUniqueNetId& GroupId) = 0;
	virtual void QueryUserMembership(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                                 const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FUserMembershipCollection> GetCachedUserMembership(const FUniqueNetId& ContextUserId,
	                                                                            const FUniqueNetId& UserId) = 0;
	virtual void QueryOutgoingApplications(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                                       const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FApplicationsCollection> GetCachedApplications(const FUniqueNetId& ContextUserId,
	                                                                        const FUniqueNetId& UserId) = 0;
	virtual void QueryOutgoingInvitations(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                                      const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void QueryIncomingInvitations(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                                      const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FInvitationsCollection> GetCachedInvitations(const FUniqueNetId& ContextUserId,
	                                                                      const FUniqueNetId& UserId) = 0;
	virtual void UpdateGroupInfo(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                             const FGroupDisplayInfo& GroupInfo, const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void AcceptUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                        const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void DeclineUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                         const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void InviteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                        bool bAllowBlocked, const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void InviteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                        const FOnGroupsRequestCompleted& OnCompleted)
	{
		InviteUser(ContextUserId, GroupId, UserId, false, OnCompleted);
	}
	virtual void CancelInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                          const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void RemoveUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                        const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void PromoteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                         const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void DemoteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                        const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void BlockUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                       const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void UnblockUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId, const FUniqueNetId& UserId,
	                         const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void QueryGroupInvites(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                               const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FGroupInvitesCollection> GetCachedGroupInvites(const FUniqueNetId& ContextUserId,
	                                                                        const FUniqueNetId& GroupId) = 0;
	virtual void QueryGroupRequests(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                                const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FGroupRequestsCollection> GetCachedGroupRequests(const FUniqueNetId& ContextUserId,
	                                                                          const FUniqueNetId& GroupId) = 0;
	virtual void QueryGroupBlacklist(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                                 const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const FGroupBlacklistCollection> GetCachedGroupBlacklist(const FUniqueNetId& ContextUserId,
	                                                                            const FUniqueNetId& GroupId) = 0;
	virtual void QueryIncomingApplications(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
	                                       const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void QueryConfigHeadcount(const FUniqueNetId& ContextUserId,
	                                  const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void QueryConfigMembership(const FUniqueNetId& ContextUserId,
	                                   const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual TSharedPtr<const TGroupConfigEntry<int>> GetCachedConfigInt(const FString& Key) = 0;
	virtual void TransferGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                           const FUniqueNetId& NewOwnerId, const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual void DeleteGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
	                         const FOnGroupsRequestCompleted& OnCompleted) = 0;
	virtual ~IOnlineGroups() = default;
	virtual void SetNamespace(const FString& Ns) = 0;
	virtual const FString& GetNamespace() const = 0;

	// Declared for games that listen for group changes.
	FOnGroupUpdated OnGroupUpdated;
};

using IOnlineGroupsPtr = TSharedPtr<IOnlineGroups, ESPMode::ThreadSafe>;
