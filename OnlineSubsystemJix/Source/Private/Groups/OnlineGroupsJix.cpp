/*
 * Runs the groups operations against the backend and keeps their answers in caches per asking
 * user. An operation builds its URL from a path template and goes through IssueHttpRequest, which
 * ties the request to a completion handler, a cache key and the caller's delegate. Queries store
 * the parsed record and report its key; most changes drop the cached entry they made stale. The
 * caller then reads the item through the matching GetCached method, which sends nothing. Limits
 * from the backend's configuration are the exception: they share one cache for all users.
 */
#include "Groups/OnlineGroupsJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"

#include <cstdlib>
#include <limits>

namespace
{
// Every groups operation is tracked as "OnlineGroups.<Operation>" and writes no completion line of its own.
#define JIX_GROUPS_OP(Operation)                                                                                       \
	const FJixOperationJix Operation##Op                                                                               \
	{                                                                                                                  \
		TEXT(#Operation), TEXT("OnlineGroups." #Operation), ELogVerbosity::Verbose, EJixBodyLog::None                  \
	}

// Each line defines a constant, here CreateGroupOp with the names "CreateGroup" and
// "OnlineGroups.CreateGroup". LeaveGroup has none, because it runs as RemoveUser.
JIX_GROUPS_OP(CreateGroup);
JIX_GROUPS_OP(FindGroups);
JIX_GROUPS_OP(QueryGroupInfo);
JIX_GROUPS_OP(UpdateGroupInfo);
JIX_GROUPS_OP(DeleteGroup);
JIX_GROUPS_OP(TransferGroup);
JIX_GROUPS_OP(QueryGroupRoster);
JIX_GROUPS_OP(RemoveUser);
JIX_GROUPS_OP(PromoteUser);
JIX_GROUPS_OP(DemoteUser);
JIX_GROUPS_OP(QueryGroupInvites);
JIX_GROUPS_OP(InviteUser);
JIX_GROUPS_OP(CancelInvite);
JIX_GROUPS_OP(AcceptInvite);
JIX_GROUPS_OP(DeclineInvite);
JIX_GROUPS_OP(QueryGroupRequests);
JIX_GROUPS_OP(JoinGroup);
JIX_GROUPS_OP(CancelRequest);
JIX_GROUPS_OP(AcceptUser);
JIX_GROUPS_OP(DeclineUser);
JIX_GROUPS_OP(QueryGroupBlacklist);
JIX_GROUPS_OP(BlockUser);
JIX_GROUPS_OP(UnblockUser);
JIX_GROUPS_OP(QueryUserMembership);
JIX_GROUPS_OP(QueryOutgoingApplications);
JIX_GROUPS_OP(QueryIncomingApplications);
JIX_GROUPS_OP(QueryOutgoingInvitations);
JIX_GROUPS_OP(QueryIncomingInvitations);
JIX_GROUPS_OP(QueryConfigHeadcount);
JIX_GROUPS_OP(QueryConfigMembership);
#undef JIX_GROUPS_OP

const TCHAR* const NoResponseText = TEXT("No HttpResponse");

// Wraps a cache key as an id, so that a caller can pass the id from a result straight on to a
// GetCached method.
FUniqueNetIdPtr MakePrimaryId(const FString& Key)
{
	return MakeShared<const FUniqueNetIdString>(Key);
}

// The body of whatever answer came, or the no-answer text.
FString ErrorContentOf(const FJixResponseJix& Response)
{
	return Response.Response.IsValid() ? Response.Response->GetContentAsString() : FString(NoResponseText);
}

// A limit as the backend writes it, integral part only, clamped to the range of an int32.
int32 ParseLimit(const FString& Body)
{
	// Parsing stops at the first character that is no digit, so "12.7" gives 12. The wide type
	// holds values beyond int32 long enough for the tests below: "3000000000" becomes 2147483647
	// instead of wrapping to a negative limit.
	const long long Value = std::strtoll(*Body, nullptr, 10);
	if (Value > std::numeric_limits<int32>::max())
	{
		return std::numeric_limits<int32>::max();
	}
	if (Value < std::numeric_limits<int32>::min())
	{
		return std::numeric_limits<int32>::min();
	}
	return int32(Value);
}
} // namespace

// This and the following specializations pick a context's map by the type of the cached item. They
// let the completion handlers and GetCachedItemFromContext be written once for the different kinds
// of item; a new kind needs its own map and specialization.
template <> FOnlineGroupsJix::TCacheMap<IGroupInfo>& FOnlineGroupsJix::FContext::GetCache<IGroupInfo>()
{
	return GroupInfoCache;
}
template <>
FOnlineGroupsJix::TCacheMap<FGroupRosterCollection>& FOnlineGroupsJix::FContext::GetCache<FGroupRosterCollection>()
{
	return GroupRosterCache;
}
template <>
FOnlineGroupsJix::TCacheMap<FGroupInvitesCollection>& FOnlineGroupsJix::FContext::GetCache<FGroupInvitesCollection>()
{
	return GroupInvitesCache;
}
template <>
FOnlineGroupsJix::TCacheMap<FGroupRequestsCollection>& FOnlineGroupsJix::FContext::GetCache<FGroupRequestsCollection>()
{
	return GroupRequestsCache;
}
template <>
FOnlineGroupsJix::TCacheMap<FGroupBlacklistCollection>&
FOnlineGroupsJix::FContext::GetCache<FGroupBlacklistCollection>()
{
	return GroupBlacklistCache;
}
template <>
FOnlineGroupsJix::TCacheMap<FUserMembershipCollection>&
FOnlineGroupsJix::FContext::GetCache<FUserMembershipCollection>()
{
	return UserMembershipCache;
}
// One map serves outgoing and incoming applications, since both are of the same collection type.
template <>
FOnlineGroupsJix::TCacheMap<FApplicationsCollection>& FOnlineGroupsJix::FContext::GetCache<FApplicationsCollection>()
{
	return ApplicationsCache;
}
// As with applications, both directions of invitations share this map.
template <>
FOnlineGroupsJix::TCacheMap<FInvitationsCollection>& FOnlineGroupsJix::FContext::GetCache<FInvitationsCollection>()
{
	return InvitationsCache;
}

// Empties the caches in a set order, group infos last. A caller that still holds a shared pointer
// to an item keeps that item alive. The cache of configuration limits is not touched: it belongs
// to the service.
FOnlineGroupsJix::FContext::~FContext()
{
	InvitationsCache.Empty();
	ApplicationsCache.Empty();
	UserMembershipCache.Empty();
	GroupBlacklistCache.Empty();
	GroupRequestsCache.Empty();
	GroupInvitesCache.Empty();
	GroupRosterCache.Empty();
	GroupInfoCache.Empty();
}

// The delegate type selects the table of waiting operations. IssueHttpRequest relies on this to
// serve both kinds of delegate with the same code.
template <> TJixPendingTable<FOnlineGroupsJix::FPendingOp>& FOnlineGroupsJix::PendingTable<FOnGroupsRequestCompleted>()
{
	return GroupsRequests;
}
// Group searches have a table of their own, because their delegate takes a search result and not
// an FGroupsResult.
template <> TJixPendingTable<FOnlineGroupsJix::FPendingFindOp>& FOnlineGroupsJix::PendingTable<FOnFindGroupsCompleted>()
{
	return FindGroupsRequests;
}

// Sets the default path templates. A word after a backtick is a token that the URL builders below
// replace, and Init may overwrite any of these paths from the ini. A path from the ini has to use
// the same tokens, or the ids will be missing from the URL.
FOnlineGroupsJix::FOnlineGroupsJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineGroupsJix")),
      GroupsBaseUrl(TEXT("api/v1/groups/in/`ns")), GroupsFindUrl(TEXT("api/v1/groups/in/`ns?q=`query")),
      UserMembershipUrl(TEXT("api/v1/user/in/`ns/`accountId/membership")),
      OutgoingApplicationsUrl(TEXT("api/v1/user/in/`ns/`accountId/applications/outgoing")),
      IncomingApplicationsUrl(TEXT("api/v1/user/in/`ns/`accountId/applications/incoming")),
      OutgoingInvitationsUrl(TEXT("api/v1/user/in/`ns/`accountId/invitations/outgoing")),
      IncomingInvitationsUrl(TEXT("api/v1/user/in/`ns/`accountId/invitations/incoming")),
      GroupUrl(TEXT("api/v1/groups/`groupId")), GroupOwnershipUrl(TEXT("api/v1/groups/`groupId/owner/`accountId")),
      GroupRosterUrl(TEXT("api/v1/groups/`groupId/members")),
      GroupRosterUserUrl(TEXT("api/v1/groups/`groupId/members/`accountId")),
      GroupAdminsUrl(TEXT("api/v1/groups/`groupId/admins")),
      GroupAdminsUserUrl(TEXT("api/v1/groups/`groupId/admins/`accountId")),
      InviteUrl(TEXT("api/v1/groups/`groupId/invitations")),
      InviteUserUrl(TEXT("api/v1/groups/`groupId/invitations/`accountId")),
      InviteUserAcceptUrl(TEXT("api/v1/groups/`groupId/invitations/`accountId/accept")),
      InviteUserDeclineUrl(TEXT("api/v1/groups/`groupId/invitations/`accountId/reject")),
      RequestUrl(TEXT("api/v1/groups/`groupId/applications")),
      RequestUserUrl(TEXT("api/v1/groups/`groupId/applications/`accountId")),
      RequestUserAcceptUrl(TEXT("api/v1/groups/`groupId/applications/`accountId/accept")),
      RequestUserDeclineUrl(TEXT("api/v1/groups/`groupId/applications/`accountId/reject")),
      BlacklistUrl(TEXT("api/v1/groups/`groupId/blacklist")),
      BlacklistUserUrl(TEXT("api/v1/groups/`groupId/blacklist/`accountId")),
      ConfigHeadcountUrl(TEXT("api/v1/config/`ns/limits/headcount")),
      ConfigMembershipUrl(TEXT("api/v1/config/`ns/limits/membership"))
{
}

FOnlineGroupsJix::~FOnlineGroupsJix() = default;

// Reads the namespace and the paths. The base Init comes first, since the section name below
// depends on the override in ConfigJix.
void FOnlineGroupsJix::Init()
{
	FGameServiceJix::Init();
	// One section only: with an override in force, keys of the plain section are not read.
	FString Section = IniSectionName;
	// With the override "Dev" the section name gets " Dev" appended.
	if (!ConfigJix.JixConfigOverride.IsEmpty())
	{
		Section += TEXT(" ");
		Section += ConfigJix.JixConfigOverride;
	}
	// Pairs each ini key with the member it fills. A new path needs its line here, or the ini
	// cannot change it.
	const TPair<const TCHAR*, FString*> Keys[] = {
	    {TEXT("Namespace"), &Namespace},
	    {TEXT("GroupsBaseUrl"), &GroupsBaseUrl},
	    {TEXT("GroupsFindUrl"), &GroupsFindUrl},
	    {TEXT("UserMembershipUrl"), &UserMembershipUrl},
	    {TEXT("OutgoingApplicationsUrl"), &OutgoingApplicationsUrl},
	    {TEXT("IncomingApplicationsUrl"), &IncomingApplicationsUrl},
	    {TEXT("OutgoingInvitationsUrl"), &OutgoingInvitationsUrl},
	    {TEXT("IncomingInvitationsUrl"), &IncomingInvitationsUrl},
	    {TEXT("GroupUrl"), &GroupUrl},
	    {TEXT("GroupOwnershipUrl"), &GroupOwnershipUrl},
	    {TEXT("GroupRosterUrl"), &GroupRosterUrl},
	    {TEXT("GroupRosterUserUrl"), &GroupRosterUserUrl},
	    {TEXT("GroupAdminsUrl"), &GroupAdminsUrl},
	    {TEXT("GroupAdminsUserUrl"), &GroupAdminsUserUrl},
	    {TEXT("InviteUrl"), &InviteUrl},
	    {TEXT("InviteUserUrl"), &InviteUserUrl},
	    {TEXT("InviteUserAcceptUrl"), &InviteUserAcceptUrl},
	    {TEXT("InviteUserDeclineUrl"), &InviteUserDeclineUrl},
	    {TEXT("RequestUrl"), &RequestUrl},
	    {TEXT("RequestUserUrl"), &RequestUserUrl},
	    {TEXT("RequestUserAcceptUrl"), &RequestUserAcceptUrl},
	    {TEXT("RequestUserDeclineUrl"), &RequestUserDeclineUrl},
	    {TEXT("BlacklistUrl"), &BlacklistUrl},
	    {TEXT("BlacklistUserUrl"), &BlacklistUserUrl},
	    {TEXT("ConfigHeadcountUrl"), &ConfigHeadcountUrl},
	    {TEXT("ConfigMembershipUrl"), &ConfigMembershipUrl},
	};
	for (const auto& Key : Keys)
	{
		// A missing key leaves the member as it was, so the paths fall back to the defaults of the
		// constructor.
		GConfig->GetString(*Section, Key.Key, *Key.Value, GEngineIni);
	}
}

// --- URLs ---

FString FOnlineGroupsJix::BuildUrl(const FString& Base) const
{
	// The slash operator puts a single slash between the two parts, so a path may be written with
	// or without a leading one.
	return GetBaseUrl() / Base;
}

// For paths that name neither a group nor a user. Other tokens stay in the text, which FindGroups
// uses to fill in its query afterwards.
FString FOnlineGroupsJix::BuildSystemUrl(const FString& Base) const
{
	return ReplaceUrlTokens(BuildUrl(Base), {FUrlTokenJix(TEXT("`ns"), GetNamespace())});
}

// For paths about a group as a whole; an `accountId token would remain unreplaced here.
FString FOnlineGroupsJix::BuildUrl(const FString& Base, const FUniqueNetId& GroupId) const
{
	return ReplaceUrlTokens(BuildUrl(Base), {FUrlTokenJix(TEXT("`ns"), GetNamespace()),
	                                         FUrlTokenJix(TEXT("`groupId"), GroupId.ToString())});
}

// For paths about one user in one group. Both ids have the same type, so the compiler does not
// notice if they are swapped: the group comes first.
FString FOnlineGroupsJix::BuildUrl(const FString& Base, const FUniqueNetId& GroupId, const FUniqueNetId& UserId) const
{
	return ReplaceUrlTokens(BuildUrl(Base), {FUrlTokenJix(TEXT("`ns"), GetNamespace()),
	                                         FUrlTokenJix(TEXT("`groupId"), GroupId.ToString()),
	                                         FUrlTokenJix(TEXT("`accountId"), UserId.ToString())});
}

// Has a name of its own because BuildUrl with a single id already takes that id as the group's.
FString FOnlineGroupsJix::BuildUserUrl(const FString& Base, const FUniqueNetId& UserId) const
{
	return ReplaceUrlTokens(BuildUrl(Base), {FUrlTokenJix(TEXT("`ns"), GetNamespace()),
	                                         FUrlTokenJix(TEXT("`accountId"), UserId.ToString())});
}

// --- requests ---

bool FOnlineGroupsJix::ParseJsonBody(const FString& Body, FOnlineJsonSerializable& Record)
{
	// A bare array (its very first character, no white space skipped) is read as the record's "elements".
	if (Body.StartsWith(TEXT("[")))
	{
		// The array [1,2] becomes {"elements":[1,2]}, so a record can read lists and objects
		// through the same FromJson.
		return Record.FromJson(TEXT("{\"elements\":") + Body + TEXT("}"));
	}
	return Record.FromJson(Body);
}

// Returns the caches of the asking user and creates them on first use, so the result is there even
// for an id not seen before. The shared reference lets a pending operation hold on to its context.
TSharedRef<FOnlineGroupsJix::FContext> FOnlineGroupsJix::GetContext(const FUniqueNetId& ContextUserId)
{
	const FString Key = ContextUserId.ToString();
	if (TSharedRef<FContext>* Found = UserContext.Find(Key))
	{
		return *Found;
	}
	// Every context gets a pointer to the same cache of configuration limits, which is owned by
	// the service.
	TSharedRef<FContext> Context = MakeShared<FContext>(&GroupConfigIntCache);
	UserContext.Add(Key, Context);
	return Context;
}

// The one way out for the groups operations. It builds the request, sends it as the context user
// and leaves the rest to Handler, which runs when the answer comes. If the request is refused at
// hand-in, Handler runs right here with an empty response. The caller's delegate may therefore be
// called before the operation returns, and callers must be ready for that.
template <typename DelegateType>
void FOnlineGroupsJix::IssueHttpRequest(
    const FJixOperationJix& Op, const TCHAR* Verb, const FUniqueNetId& ContextUserId, const FString& Url,
    void (FOnlineGroupsJix::*Handler)(TPendingGroupsOp<DelegateType>&, FJixResponseJix&), const FString& CacheKey,
    const DelegateType& OnCompleted, const FString& JsonPayload)
{
	// Carries what the handler needs later: the asking user's caches, the key of the entry to
	// store or drop, and whom to tell.
	TPendingGroupsOp<DelegateType> Pending{GetContext(ContextUserId), CacheKey, OnCompleted};
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(Url);
	HttpRequest->SetVerb(Verb);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	// Operations without a payload, such as the queries and the deletes, go out with no body.
	if (!JsonPayload.IsEmpty())
	{
		HttpRequest->SetContentAsString(JsonPayload);
	}
	FString Error;
	// The pending table is chosen by the delegate type. Once the request is accepted, the
	// completion is delivered through that table and nothing more is done here.
	if (SendRequest(Op, HttpRequest, FJixRouteJix::AsUser(ContextUserId), PendingTable<DelegateType>(), Pending,
	                Handler, &Error))
	{
		return;
	}
	UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.TrackName, *Error);
	// The queue cancelled it and its completion is unbound: the caller hears of it here, as of an unanswered one.
	FJixResponseJix Unanswered;
	(this->*Handler)(Pending, Unanswered);
}

// Looks only in the caches of the asking user: an item queried by one user is not found for
// another. Null until a query has stored the item, and again after a change has dropped it. Asking
// for a user not seen before creates an empty context.
template <typename ValueType>
TSharedPtr<const ValueType> FOnlineGroupsJix::GetCachedItemFromContext(const FUniqueNetId& ContextUserId,
                                                                       const FUniqueNetId& ItemId)
{
	const TSharedPtr<const ValueType>* Found =
	    GetContext(ContextUserId)->template GetCache<ValueType>().Find(ItemId.ToString());
	return Found ? *Found : TSharedPtr<const ValueType>();
}

// --- completions ---

template <typename InterfaceType, typename RecordType>
void FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete(FPendingOp& Pending, FJixResponseJix& Response)
{
	// Shared completion of the operations that are answered with a record. It parses the answer,
	// stores it under the interface type in the asking user's cache and reports the key under
	// which it can be read.
	const int32 Status = Response.Result.HttpResult;
	// A failed operation leaves the cache alone. Its result has a null id, and the text is the
	// answer's body or the no-answer text.
	if (!Response.IsChecked())
	{
		Pending.Delegate.ExecuteIfBound(FGroupsResult(Status, ErrorContentOf(Response), nullptr));
		return;
	}
	// The record starts out with the key of the request, and its own key is asked for again after
	// parsing.
	TSharedPtr<RecordType> Record = MakeShared<RecordType>(*Pending.Key);
	// If the body cannot be read, both the key and the cache entry stay as they were.
	if (ParseJsonResult(Response.Response, Record))
	{
		// The record has the last word on its key. CreateGroup depends on this: it sends an empty
		// key, and the real one comes with the answer. The key must be replaced before the Add, so
		// that the entry and the reported id agree.
		Pending.Key = Record->GetCacheKey();
		Pending.Context->template GetCache<InterfaceType>().Add(Pending.Key, Record);
	}
	Pending.Delegate.ExecuteIfBound(FGroupsResult(Status, MakePrimaryId(Pending.Key)));
}

// Shared completion of the operations that change something without using the answer as a record.
// On success the cached entry is out of date and is removed, so the matching GetCached method
// returns null until the caller queries again. On failure the entry stays, as nothing is known to
// have changed.
template <typename InterfaceType>
void FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete(FPendingOp& Pending, FJixResponseJix& Response)
{
	if (Response.IsChecked())
	{
		Pending.Context->template GetCache<InterfaceType>().Remove(Pending.Key);
	}
	// Unlike the caching handler, this one reports the id and the body on failure as well as on
	// success.
	Pending.Delegate.ExecuteIfBound(
	    FGroupsResult(Response.Result.HttpResult, ErrorContentOf(Response), MakePrimaryId(Pending.Key)));
}

// Search results go straight to the delegate and are not cached.
void FOnlineGroupsJix::FindGroups_HttpRequestComplete(FPendingFindOp& Pending, FJixResponseJix& Response)
{
	const int32 Status = Response.Result.HttpResult;
	if (Response.IsChecked())
	{
		TSharedPtr<FFindGroupsResultJix> Found = MakeShared<FFindGroupsResultJix>();
		if (ParseJsonResult(Response.Response, Found))
		{
			// The HTTP status is not part of the parsed body, so it is added after parsing.
			Found->HttpStatus = Status;
			Pending.Delegate.ExecuteIfBound(static_cast<const FFindGroupsResult&>(*Found));
			return;
		}
	}
	// Reached by a failed request as well as by an unreadable body. The caller gets an otherwise
	// default result with the status, so the delegate is told in each case.
	FFindGroupsResult Failed;
	Failed.HttpStatus = Status;
	Pending.Delegate.ExecuteIfBound(Failed);
}

void FOnlineGroupsJix::CachedGroupsConfigIntRequest_HttpRequestComplete(FPendingOp& Pending, FJixResponseJix& Response)
{
	// The response check has already set the subsystem's status from this answer; the result follows the body.
	if (!Response.Response.IsValid())
	{
		// Status 0 and a null id mark a request that got no answer.
		Pending.Delegate.ExecuteIfBound(FGroupsResult(0, NoResponseText, nullptr));
		return;
	}
	const FString Body = Response.Response->GetContentAsString();
	const int32 Code = Response.Response->GetResponseCode();
	// Exactly 200 and a purely numeric body are needed. Any other answer, a 204 or a 200 with the
	// text "none" for example, is reported further down with its code and body and a null id.
	if (Code == 200 && Body.IsNumeric())
	{
		TSharedRef<TGroupConfigEntry<int>> Entry = MakeShared<TGroupConfigEntry<int>>();
		Entry->Key = Pending.Key;
		Entry->Value = ParseLimit(Body);
		// Stored in the service's own cache and not in the context, so a limit queried by one user
		// can be read without naming a user.
		GroupConfigIntCache.Add(Pending.Key, Entry);
		Pending.Delegate.ExecuteIfBound(FGroupsResult(200, MakePrimaryId(Pending.Key)));
		return;
	}
	Pending.Delegate.ExecuteIfBound(FGroupsResult(Code, Body, nullptr));
}

// --- operations ---

void FOnlineGroupsJix::CreateGroup(const FUniqueNetId& ContextUserId, const FGroupDisplayInfo& GroupInfo,
                                   const FOnGroupsRequestCompleted& OnCompleted)
{
	// The new group's id is not known yet: the answer's own key (its owner) replaces the empty one.
	IssueHttpRequest(CreateGroupOp, TEXT("POST"), ContextUserId, BuildSystemUrl(GroupsBaseUrl),
	                 &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<IGroupInfo, FNewGroupInfoJix>,
	                 FString(), OnCompleted, FGroupDisplayInfoJix(GroupInfo, GetNamespace()).ToJson(true));
}

// The query is put in after the other tokens, so a search text that happens to contain `ns is not
// replaced in turn.
void FOnlineGroupsJix::FindGroups(const FUniqueNetId& ContextUserId, const FGroupSearchOptions& SearchOptions,
                                  const FOnFindGroupsCompleted& OnCompleted)
{
	// Only the query is sent; language, tags, size and paging are not.
	const FString Url =
	    ReplaceUrlTokens(BuildSystemUrl(GroupsFindUrl), {FUrlTokenJix(TEXT("`query"), SearchOptions.Query)});
	// The cache key is empty because the handler stores nothing.
	IssueHttpRequest(FindGroupsOp, TEXT("GET"), ContextUserId, Url, &FOnlineGroupsJix::FindGroups_HttpRequestComplete,
	                 FString(), OnCompleted);
}

// The answer is filed as group info under the key the record gives, and GetCachedGroupInfo reads
// it from there.
void FOnlineGroupsJix::QueryGroupInfo(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                      const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(QueryGroupInfoOp, TEXT("GET"), ContextUserId, BuildUrl(GroupUrl, GroupId),
	                 &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<IGroupInfo, FGroupInfoJix>,
	                 GroupId.ToString(), OnCompleted);
}

// The answer is read as the group's new info and replaces the cached one, so no separate query is
// needed after an update.
void FOnlineGroupsJix::UpdateGroupInfo(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                       const FGroupDisplayInfo& GroupInfo, const FOnGroupsRequestCompleted& OnCompleted)
{
	// An update names no namespace: the group keeps its own.
	IssueHttpRequest(UpdateGroupInfoOp, TEXT("POST"), ContextUserId, BuildUrl(GroupUrl, GroupId),
	                 &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<IGroupInfo, FGroupInfoJix>,
	                 GroupId.ToString(), OnCompleted, FGroupDisplayInfoJix(GroupInfo, FString()).ToJson(true));
}

// On success the asking user's cached group info is dropped. Cached rosters, invites and other
// lists of the group are separate entries and are not touched.
void FOnlineGroupsJix::DeleteGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                   const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(DeleteGroupOp, TEXT("DELETE"), ContextUserId, BuildUrl(GroupUrl, GroupId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<IGroupInfo>, GroupId.ToString(),
	                 OnCompleted);
}

// The new owner is named by the URL alone; there is no body. The cached group info is dropped and
// has to be queried again to show the change.
void FOnlineGroupsJix::TransferGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                     const FUniqueNetId& NewOwnerId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(TransferGroupOp, TEXT("PUT"), ContextUserId, BuildUrl(GroupOwnershipUrl, GroupId, NewOwnerId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<IGroupInfo>, GroupId.ToString(),
	                 OnCompleted);
}

// Stores the roster under the interface type FGroupRosterCollection, which is also the type that
// RemoveUser, PromoteUser and DemoteUser drop.
void FOnlineGroupsJix::QueryGroupRoster(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                        const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryGroupRosterOp, TEXT("GET"), ContextUserId, BuildUrl(GroupRosterUrl, GroupId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FGroupRosterCollection, FGroupRosterJix>,
	    GroupId.ToString(), OnCompleted);
}

// ContextUserId is the user who acts, UserId the member to be removed. The whole cached roster is
// dropped, not just the one member.
void FOnlineGroupsJix::RemoveUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                  const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(RemoveUserOp, TEXT("DELETE"), ContextUserId, BuildUrl(GroupRosterUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRosterCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Leaving is removing oneself: the context user is passed both as the acting user and as the
// member. It is therefore tracked as RemoveUser.
void FOnlineGroupsJix::LeaveGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                  const FOnGroupsRequestCompleted& OnCompleted)
{
	RemoveUser(ContextUserId, GroupId, ContextUserId, OnCompleted);
}

// Admins have no cache of their own. The roster is what gets dropped, so it must be queried again
// after a promotion.
void FOnlineGroupsJix::PromoteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                   const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(PromoteUserOp, TEXT("PUT"), ContextUserId, BuildUrl(GroupAdminsUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRosterCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Uses the same URL as PromoteUser with DELETE in place of PUT. It is the admins path: a DELETE on
// the members path would be RemoveUser.
void FOnlineGroupsJix::DemoteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                  const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(DemoteUserOp, TEXT("DELETE"), ContextUserId, BuildUrl(GroupAdminsUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRosterCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Reads the invitations of one group. Those of one user, across groups, come from
// QueryOutgoingInvitations and QueryIncomingInvitations and live in another cache.
void FOnlineGroupsJix::QueryGroupInvites(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                         const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryGroupInvitesOp, TEXT("GET"), ContextUserId, BuildUrl(InviteUrl, GroupId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FGroupInvitesCollection, FGroupInvitesJix>,
	    GroupId.ToString(), OnCompleted);
}

// bAllowBlocked has no effect on the request. The invited user is named in the URL, and on success
// the cached invites of the group are dropped.
void FOnlineGroupsJix::InviteUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                  const FUniqueNetId& UserId, bool bAllowBlocked,
                                  const FOnGroupsRequestCompleted& OnCompleted)
{
	UNUSED_JIX(bAllowBlocked);
	IssueHttpRequest(InviteUserOp, TEXT("POST"), ContextUserId, BuildUrl(InviteUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupInvitesCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// The same URL as InviteUser, with DELETE taking the invitation back.
void FOnlineGroupsJix::CancelInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                    const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(CancelInviteOp, TEXT("DELETE"), ContextUserId, BuildUrl(InviteUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupInvitesCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// The invited user is the context user, so the path names the one who sends the request. Just the
// group's cached invites are dropped; a cached roster or membership list shows the change after
// its next query.
void FOnlineGroupsJix::AcceptInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                    const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(AcceptInviteOp, TEXT("POST"), ContextUserId, BuildUrl(InviteUserAcceptUrl, GroupId, ContextUserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupInvitesCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Differs from AcceptInvite in the path alone, which ends in "reject" by default.
void FOnlineGroupsJix::DeclineInvite(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                     const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(DeclineInviteOp, TEXT("POST"), ContextUserId,
	                 BuildUrl(InviteUserDeclineUrl, GroupId, ContextUserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupInvitesCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Reads the applications to one group, the list that JoinGroup, CancelRequest, AcceptUser and
// DeclineUser drop when they succeed.
void FOnlineGroupsJix::QueryGroupRequests(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                          const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryGroupRequestsOp, TEXT("GET"), ContextUserId, BuildUrl(RequestUrl, GroupId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FGroupRequestsCollection, FGroupRequestsJix>,
	    GroupId.ToString(), OnCompleted);
}

// Posts an application in the context user's own name. The path is the one without "accept", so
// this is the applicant's side, while AcceptUser is the answer to it.
void FOnlineGroupsJix::JoinGroup(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                 const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(JoinGroupOp, TEXT("POST"), ContextUserId, BuildUrl(RequestUserUrl, GroupId, ContextUserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRequestsCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Withdraws the context user's own application: the URL of JoinGroup with DELETE.
void FOnlineGroupsJix::CancelRequest(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                     const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(CancelRequestOp, TEXT("DELETE"), ContextUserId, BuildUrl(RequestUserUrl, GroupId, ContextUserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRequestsCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Here ContextUserId is the one who decides and UserId the applicant. The cached applications are
// dropped but a cached roster is not, so it has to be queried again to show a new member.
void FOnlineGroupsJix::AcceptUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                  const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(AcceptUserOp, TEXT("POST"), ContextUserId, BuildUrl(RequestUserAcceptUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRequestsCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// The counterpart of AcceptUser: same roles and same cache entry, with the path that ends in
// "reject" by default.
void FOnlineGroupsJix::DeclineUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                   const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(DeclineUserOp, TEXT("POST"), ContextUserId, BuildUrl(RequestUserDeclineUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupRequestsCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Stores the list under the group's key; BlockUser and UnblockUser drop it again.
void FOnlineGroupsJix::QueryGroupBlacklist(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                           const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryGroupBlacklistOp, TEXT("GET"), ContextUserId, BuildUrl(BlacklistUrl, GroupId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FGroupBlacklistCollection, FGroupBlacklistJix>,
	    GroupId.ToString(), OnCompleted);
}

// Sends a PUT without a body, since the URL names both the group and the user. The cached
// blacklist is dropped on success, while a cached roster stays as it is.
void FOnlineGroupsJix::BlockUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                 const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(BlockUserOp, TEXT("PUT"), ContextUserId, BuildUrl(BlacklistUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupBlacklistCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Takes the user off the list again through the URL of BlockUser, with DELETE.
void FOnlineGroupsJix::UnblockUser(const FUniqueNetId& ContextUserId, const FUniqueNetId& GroupId,
                                   const FUniqueNetId& UserId, const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(UnblockUserOp, TEXT("DELETE"), ContextUserId, BuildUrl(BlacklistUserUrl, GroupId, UserId),
	                 &FOnlineGroupsJix::FlushCachedGroupsRequest_HttpRequestComplete<FGroupBlacklistCollection>,
	                 GroupId.ToString(), OnCompleted);
}

// Two users are involved: the request goes out as ContextUserId and asks about UserId. When A asks
// about B, the answer is stored among A's caches under the key the record gives, which starts out
// as B's id.
void FOnlineGroupsJix::QueryUserMembership(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
                                           const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryUserMembershipOp, TEXT("GET"), ContextUserId, BuildUserUrl(UserMembershipUrl, UserId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FUserMembershipCollection, FUserMembershipJix>,
	    UserId.ToString(), OnCompleted);
}

// Asks for the applications of UserId, not of the context user. The result goes to the map that
// the incoming query uses too.
void FOnlineGroupsJix::QueryOutgoingApplications(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
                                                 const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryOutgoingApplicationsOp, TEXT("GET"), ContextUserId, BuildUserUrl(OutgoingApplicationsUrl, UserId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FApplicationsCollection, FApplicationsJix>,
	    UserId.ToString(), OnCompleted);
}

void FOnlineGroupsJix::QueryIncomingApplications(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
                                                 const FOnGroupsRequestCompleted& OnCompleted)
{
	// Shares its cache entry with the outgoing query: the later answer replaces the earlier one.
	IssueHttpRequest(
	    QueryIncomingApplicationsOp, TEXT("GET"), ContextUserId, BuildUserUrl(IncomingApplicationsUrl, UserId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FApplicationsCollection, FApplicationsJix>,
	    UserId.ToString(), OnCompleted);
}

// Asks for the invitations of UserId and stores them where GetCachedInvitations looks, with no
// mark of the direction in the key.
void FOnlineGroupsJix::QueryOutgoingInvitations(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
                                                const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(
	    QueryOutgoingInvitationsOp, TEXT("GET"), ContextUserId, BuildUserUrl(OutgoingInvitationsUrl, UserId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FInvitationsCollection, FInvitationsJix>,
	    UserId.ToString(), OnCompleted);
}

void FOnlineGroupsJix::QueryIncomingInvitations(const FUniqueNetId& ContextUserId, const FUniqueNetId& UserId,
                                                const FOnGroupsRequestCompleted& OnCompleted)
{
	// Shares its cache entry with the outgoing query: the later answer replaces the earlier one.
	IssueHttpRequest(
	    QueryIncomingInvitationsOp, TEXT("GET"), ContextUserId, BuildUserUrl(IncomingInvitationsUrl, UserId),
	    &FOnlineGroupsJix::CachedGroupsRequest_HttpRequestComplete<FInvitationsCollection, FInvitationsJix>,
	    UserId.ToString(), OnCompleted);
}

// Asks for a limit that holds for the namespace, so no group or user is in the URL. On success the
// number can be read with GetCachedConfigInt("Headcount"); the text here must stay equal to the
// key that readers use.
void FOnlineGroupsJix::QueryConfigHeadcount(const FUniqueNetId& ContextUserId,
                                            const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(QueryConfigHeadcountOp, TEXT("GET"), ContextUserId, BuildSystemUrl(ConfigHeadcountUrl),
	                 &FOnlineGroupsJix::CachedGroupsConfigIntRequest_HttpRequestComplete, FString(TEXT("Headcount")),
	                 OnCompleted);
}

// Works like QueryConfigHeadcount with another path, and stores its number under the key
// "Membership".
void FOnlineGroupsJix::QueryConfigMembership(const FUniqueNetId& ContextUserId,
                                             const FOnGroupsRequestCompleted& OnCompleted)
{
	IssueHttpRequest(QueryConfigMembershipOp, TEXT("GET"), ContextUserId, BuildSystemUrl(ConfigMembershipUrl),
	                 &FOnlineGroupsJix::CachedGroupsConfigIntRequest_HttpRequestComplete, FString(TEXT("Membership")),
	                 OnCompleted);
}

// --- cached items ---

TSharedPtr<const IGroupInfo> FOnlineGroupsJix::GetCachedGroupInfo(const FUniqueNetId& ContextUserId,
                                                                  const FUniqueNetId& GroupId)
{
	// Null means that the context user has no entry for this group at present, not that the group
	// does not exist.
	return GetCachedItemFromContext<IGroupInfo>(ContextUserId, GroupId);
}

TSharedPtr<const FGroupRosterCollection> FOnlineGroupsJix::GetCachedGroupRoster(const FUniqueNetId& ContextUserId,
                                                                                const FUniqueNetId& GroupId)
{
	return GetCachedItemFromContext<FGroupRosterCollection>(ContextUserId, GroupId);
}

TSharedPtr<const FGroupInvitesCollection> FOnlineGroupsJix::GetCachedGroupInvites(const FUniqueNetId& ContextUserId,
                                                                                  const FUniqueNetId& GroupId)
{
	return GetCachedItemFromContext<FGroupInvitesCollection>(ContextUserId, GroupId);
}

TSharedPtr<const FGroupRequestsCollection> FOnlineGroupsJix::GetCachedGroupRequests(const FUniqueNetId& ContextUserId,
                                                                                    const FUniqueNetId& GroupId)
{
	return GetCachedItemFromContext<FGroupRequestsCollection>(ContextUserId, GroupId);
}

TSharedPtr<const FGroupBlacklistCollection> FOnlineGroupsJix::GetCachedGroupBlacklist(const FUniqueNetId& ContextUserId,
                                                                                      const FUniqueNetId& GroupId)
{
	return GetCachedItemFromContext<FGroupBlacklistCollection>(ContextUserId, GroupId);
}

TSharedPtr<const FUserMembershipCollection> FOnlineGroupsJix::GetCachedUserMembership(const FUniqueNetId& ContextUserId,
                                                                                      const FUniqueNetId& UserId)
{
	return GetCachedItemFromContext<FUserMembershipCollection>(ContextUserId, UserId);
}

// Holds whichever direction was queried last for this user. A caller who needs both has to read
// the outgoing list before it queries the incoming one.
TSharedPtr<const FApplicationsCollection> FOnlineGroupsJix::GetCachedApplications(const FUniqueNetId& ContextUserId,
                                                                                  const FUniqueNetId& UserId)
{
	return GetCachedItemFromContext<FApplicationsCollection>(ContextUserId, UserId);
}

// The same holds for invitations: the entry is that of the latest query, whatever its direction.
TSharedPtr<const FInvitationsCollection> FOnlineGroupsJix::GetCachedInvitations(const FUniqueNetId& ContextUserId,
                                                                                const FUniqueNetId& UserId)
{
	return GetCachedItemFromContext<FInvitationsCollection>(ContextUserId, UserId);
}

// Takes a plain key and no user, since the limits are shared. Null until a query for that key has
// been answered with a number.
TSharedPtr<const TGroupConfigEntry<int>> FOnlineGroupsJix::GetCachedConfigInt(const FString& Key)
{
	const TSharedPtr<const TGroupConfigEntry<int>>* Found = GroupConfigIntCache.Find(Key);
	return Found ? *Found : TSharedPtr<const TGroupConfigEntry<int>>();
}
