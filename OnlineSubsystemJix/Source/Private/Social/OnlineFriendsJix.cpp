/*
 * Keeps per-user caches of friends, recent players and blocked players, and changes them through
 * HTTP requests and XMPP pushes. A public call validates its input, builds a URL from a template
 * and passes the request to SendRequest with a pending record; the completion handler then updates
 * the cache before it reports the result. Pushes edit the same friends and block caches without a
 * request, so a list can change while a query is under way. The get methods read only these
 * caches, so a query or a push must have filled them first. Friend calls take a local user number,
 * which is turned into an id again when the answer arrives.
 */
#include "Social/OnlineFriendsJix.h"
#include "Social/SocialLocalUserJix.h"

#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Dom/JsonObject.h"
#include "Identity/OnlineIdentityJix.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"

namespace
{
// Names the section of the engine configuration that holds the URL templates; the base class
// constructor gets the same name.
const TCHAR* const SectionName = TEXT("OnlineSubsystemJix.OnlineFriendsJix");

// The completion lines of these operations are written by the plumbing, with the body as it came.
#define JIX_FRIENDS_OP(Var, LogName, Operation, Verbosity)                                                             \
	const FJixOperationJix Var                                                                                         \
	{                                                                                                                  \
		TEXT(LogName), TEXT("OnlineFriends." #Operation), ELogVerbosity::Verbosity, EJixBodyLog::Raw                   \
	}

// The third argument is turned into text, so ReadFriendsList here gives
// "OnlineFriends.ReadFriendsList". The three queries complete at VeryVerbose, the operations that
// change something at Verbose.
JIX_FRIENDS_OP(ReadFriendsListOp, "ReadFriendsList", ReadFriendsList, VeryVerbose);
JIX_FRIENDS_OP(DeleteFriendsListOp, "DeleteFriendsList", DeleteFriendsList, Verbose);
JIX_FRIENDS_OP(SendInviteOp, "SendInvite", SendInvite, Verbose);
JIX_FRIENDS_OP(AcceptInviteOp, "AcceptInvite", AcceptInvite, Verbose);
JIX_FRIENDS_OP(RejectInviteOp, "RejectInvite", RejectInvite, Verbose);
JIX_FRIENDS_OP(DeleteFriendOp, "DeleteFriend", DeleteFriend, Verbose);
JIX_FRIENDS_OP(BlockPlayerOp, "BlockedPlayer", BlockPlayer, Verbose);
JIX_FRIENDS_OP(UnblockPlayerOp, "UnlockedPlayer", UnblockPlayer, Verbose);
JIX_FRIENDS_OP(QueryRecentPlayersOp, "QueryRecentPlayers", QueryRecentPlayers, VeryVerbose);
JIX_FRIENDS_OP(QueryBlockedPlayersOp, "QueryBlockedPlayers", QueryBlockedPlayers, VeryVerbose);
#undef JIX_FRIENDS_OP

// Message types of the pushes, compared whole and case-sensitively in OnXmppMessageReceived. A
// message of a type other than these six changes nothing.
const TCHAR* const FriendTypeText = TEXT("com.teskworks.friends.core.apiobjects.Friend");
const TCHAR* const FriendRemovalTypeText = TEXT("com.teskworks.friends.core.apiobjects.FriendRemoval");
const TCHAR* const BlockAddedTypeText = TEXT("com.teskworks.friends.core.apiobjects.BlockListEntryAdded");
const TCHAR* const BlockRemovedTypeText = TEXT("com.teskworks.friends.core.apiobjects.BlockListEntryRemoved");
const TCHAR* const BlockListTypeText = TEXT("com.teskworks.friends.core.apiobjects.BlockListDTO");
const TCHAR* const BlockResetTypeText = TEXT("com.teskworks.friends.core.apiobjects.BlockListReset");

// The values are also indices into RecordNames and Records in HandleBlockListPush, so their order
// must match both arrays. BlockList, for instance, is 2 and selects the list update record.
enum EBlockPush : int32
{
	BlockAdded,
	BlockRemoved,
	BlockList,
	BlockReset,
};

// Encoding keeps "." and "..", which would climb the path: such ids, like an empty one, are refused.
bool IsPathSafeId(const FString& Id)
{
	// Only the whole text counts: ".." is refused, while "..a" passes because it is an ordinary
	// path segment.
	return !Id.IsEmpty() && Id != TEXT(".") && Id != TEXT("..");
}

// The bare array of a list body under Key, parsed; false when the wrapped text is no JSON object.
bool ParseWrappedArray(const FString& Key, const FString& Body, TSharedPtr<FJsonObject>& OutObject)
{
	// The array is wrapped because the helpers read fields of an object: Key "friends" with Body
	// [] becomes {"friends":[]}. Key goes in unescaped, so it must contain no quote or backslash;
	// the callers here pass literals.
	const FString Wrapped = TEXT("{\"") + Key + TEXT("\":") + Body + TEXT("}");
	return FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Wrapped), OutObject) && OutObject.IsValid();
}

// Only a JSON string: the reader's own conversion would take a number or a boolean as text.
bool StringField(const FJsonObject& Object, const TCHAR* Key, FString& OutText)
{
	const TSharedPtr<FJsonValue> Value = Object.TryGetField(Key);
	if (!Value.IsValid() || Value->Type != EJson::String)
	{
		// OutText stays as it was, so a caller can set a default beforehand and ignore the result.
		return false;
	}
	OutText = Value->AsString();
	return true;
}

// A missing key or a value that is not an array reads as an empty list, so callers can loop
// without a check. The result refers either into Object or to the shared empty array, so Object
// must not be null and must outlive the use of the result.
const TArray<TSharedPtr<FJsonValue>>& ArrayField(const TSharedPtr<FJsonObject>& Object, const FString& Key)
{
	static const TArray<TSharedPtr<FJsonValue>> None;
	const TArray<TSharedPtr<FJsonValue>>* Found = nullptr;
	return Object->TryGetArrayField(Key, Found) ? *Found : None;
}
} // namespace

// --- records ---

FOnlineFriendJix::FOnlineFriendJix(FOnlineSubsystemJix* InJixSubsystem, const FString& InUserId,
                                   const FString& InInviteStatus, const FString& InInviteDirection)
    : JixSubsystem(InJixSubsystem), UserId(MakeShared<FUniqueNetIdString>(InUserId)), InviteStatus(InInviteStatus),
      InviteDirection(InInviteDirection)
{
}

// A record without this entry gives an empty string, which a caller cannot tell from a name that
// was stored empty.
FString FOnlineFriendJix::GetRealName() const
{
	const FString* Found = AccountData.Find(TEXT("realName"));
	return Found ? *Found : FString();
}

// One name serves for every platform, so the argument has no effect on the result.
FString FOnlineFriendJix::GetDisplayName(const FString& Platform) const
{
	UNUSED_JIX(Platform);
	const FString* Found = AccountData.Find(TEXT("displayName"));
	return Found ? *Found : FString();
}

// Looks the name up directly in the account data. OutAttrValue is written only on success, so on
// false the caller still has its own value.
bool FOnlineFriendJix::GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const
{
	if (const FString* Found = AccountData.Find(AttrName))
	{
		OutAttrValue = *Found;
		return true;
	}
	return false;
}

// Asks the presence cache on each call, so the answer follows later presence updates. Without a
// subsystem, a presence interface or a cached record, the caller gets a default presence and no
// sign of the difference.
const FOnlineUserPresence& FOnlineFriendJix::GetPresence() const
{
	IOnlinePresencePtr Presence = JixSubsystem ? JixSubsystem->GetPresenceInterface() : nullptr;
	TSharedPtr<FOnlineUserPresence> Cached;
	if (Presence.IsValid() && Presence->GetCachedPresence(*UserId, Cached) == EOnlineCachedResult::Success &&
	    Cached.IsValid())
	{
		// Held here, so the reference stays good while this record lives even when the cache lets the record go.
		CachedPresence = Cached;
		return *CachedPresence;
	}
	// Static because the method returns a reference, which must outlive the call.
	static const FOnlineUserPresence DefaultPresence;
	return DefaultPresence;
}

// Turns the two service texts into one status. Case matters, so "accepted" gives Unknown.
// Direction counts only for PENDING: ACCEPTED with OUTBOUND is Accepted, while PENDING with an
// empty direction is Unknown.
EInviteStatus::Type FOnlineFriendJix::ToInviteStatus(const FString& InviteStatusStr, const FString& InviteDirectionStr)
{
	if (InviteStatusStr.Equals(TEXT("ACCEPTED"), ESearchCase::CaseSensitive))
	{
		return EInviteStatus::Accepted;
	}
	if (InviteStatusStr.Equals(TEXT("PENDING"), ESearchCase::CaseSensitive))
	{
		if (InviteDirectionStr.Equals(TEXT("OUTBOUND"), ESearchCase::CaseSensitive))
		{
			return EInviteStatus::PendingOutbound;
		}
		if (InviteDirectionStr.Equals(TEXT("INBOUND"), ESearchCase::CaseSensitive))
		{
			return EInviteStatus::PendingInbound;
		}
	}
	return EInviteStatus::Unknown;
}

// --- the service ---

const FString FOnlineFriendsJix::BlockedPlayersDefaultListName = TEXT("BlockedPlayers");

// What distinguishes the four operations on one friendship.
struct FOnlineFriendsJix::FFriendOpJix
{
	// The kind decides whether the friend must already be cached, what a good answer does to the
	// cache and which delegate or event gets the result. A new kind needs a case in both switches
	// below.
	enum class EKind : uint8
	{
		Send,
		Accept,
		Reject,
		Delete,
	};
	EKind Kind;
	// Refers to one of the constants at the top, which live as long as the program, so the
	// reference stays good while a request is pending.
	const FJixOperationJix& Op;
	// A pointer to member, because the templates belong to each service object while the records
	// of this type are static and shared by all of them. StartFriendOp resolves it with
	// this->*Op.Template.
	FString FOnlineFriendsJix::*Template;
	const TCHAR* Verb;
};

FOnlineFriendsJix::FOnlineFriendsJix() = default;

// The initializers hold the default paths, and the configuration may then replace each of them.
// Words with a backquote, such as `id, are placeholders for which the callers give MakeUrl values,
// so a configured template has to use the same ones. Send and accept share a default path and a
// verb, and so do reject and delete; their difference on this side lies in the cache checks and in
// how the answer is handled.
FOnlineFriendsJix::FOnlineFriendsJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, SectionName),
      QueryFriendsListUrl(TEXT("/api/public/friends/`id?includePending=true")),
      DeleteFriendsListUrl(TEXT("/api/public/friends/`id")), SendInviteUrl(TEXT("/api/public/friends/`id/`friend")),
      SendBlockUrl(TEXT("/api/public/blocklist/`id/`block")), SendUnBlockUrl(TEXT("/api/public/blocklist/`id/`block")),
      AcceptInviteUrl(TEXT("/api/public/friends/`id/`friend")),
      RejectInviteUrl(TEXT("/api/public/friends/`id/`friend")),
      DeleteFriendUrl(TEXT("/api/public/friends/`id/`friend")),
      QueryRecentPlayersUrl(TEXT("/api/public/list/`namespace/`id/recentPlayers")),
      QueryBlockedPlayersUrl(TEXT("/api/public/blocklist/`id"))
{
	// The exact section only, read once: a later configuration update changes the base URL, not the templates.
	// Block and unblock share the one configured path.
	const TPair<const TCHAR*, FString*> Keys[] = {
	    {TEXT("QueryFriendsListUrl"), &QueryFriendsListUrl},
	    {TEXT("DeleteFriendsListUrl"), &DeleteFriendsListUrl},
	    {TEXT("SendInviteUrl"), &SendInviteUrl},
	    {TEXT("SendBlockUrl"), &SendBlockUrl},
	    {TEXT("SendBlockUrl"), &SendUnBlockUrl},
	    {TEXT("AcceptInviteUrl"), &AcceptInviteUrl},
	    {TEXT("RejectInviteUrl"), &RejectInviteUrl},
	    {TEXT("DeleteFriendUrl"), &DeleteFriendUrl},
	    {TEXT("QueryRecentPlayersUrl"), &QueryRecentPlayersUrl},
	    {TEXT("QueryBlockedPlayersUrl"), &QueryBlockedPlayersUrl},
	};
	for (const auto& Key : Keys)
	{
		// GetString leaves its target alone when the key is absent, so the default from the
		// initializer stays in force.
		GConfig->GetString(SectionName, Key.Key, *Key.Value, GEngineIni);
	}
}

FOnlineFriendsJix::~FOnlineFriendsJix() = default;

// The user is looked up on each call, not remembered, so the id can differ between the start of a
// request and its answer. The result can be null, and each caller here tests it before use.
FUniqueNetIdPtr FOnlineFriendsJix::GetLocalUserId(int32 LocalUserNum) const
{
	return GetSocialLocalUserId(JixSubsystem, LocalUserNum);
}

// Sets only what all requests here have in common, and no body. The user on whose behalf the
// request runs is not set here but given to SendRequest as the route.
TSharedRef<IHttpRequest> FOnlineFriendsJix::MakeFriendsRequest(const TCHAR* Verb, const FString& Url) const
{
	TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetVerb(Verb);
	return HttpRequest;
}

// A false result must come with a non-empty error text. StartFriendOp and StartBlockOp go on when
// the text is empty, without looking at the result again, and would then dereference a null user
// id.
bool FOnlineFriendsJix::ValidateFriendRequest(int32 LocalUserNum, TSharedPtr<const FUniqueNetId>& OutUserId,
                                              FString& OutErrorStr) const
{
	return ValidateSocialLocalUser(JixSubsystem, LocalUserNum, OutUserId, OutErrorStr);
}

// --- friends list ---

bool FOnlineFriendsJix::ReadFriendsList(int32 LocalUserNum, const FString& ListName,
                                        const FOnReadFriendsListComplete& Delegate)
{
	return StartFriendsListOp(true, LocalUserNum, ListName, Delegate);
}

// The delegate is handed on as a FOnReadFriendsListComplete, which compiles only while the two
// delegate types stay compatible.
bool FOnlineFriendsJix::DeleteFriendsList(int32 LocalUserNum, const FString& ListName,
                                          const FOnDeleteFriendsListComplete& Delegate)
{
	return StartFriendsListOp(false, LocalUserNum, ListName, Delegate);
}

// Read and delete run the same steps and differ in template, verb, log name and operation record.
// On true the delegate runs later, from the completion handler. On false it has already run inside
// this call, so a caller must be ready for it before the call returns.
bool FOnlineFriendsJix::StartFriendsListOp(bool bRead, int32 LocalUserNum, const FString& ListName,
                                           const FOnReadFriendsListComplete& Delegate)
{
	const TCHAR* Name = bRead ? TEXT("ReadFriendsList") : TEXT("DeleteFriendsList");
	FUniqueNetIdPtr UserId;
	FString ErrorStr;
	if (ValidateFriendRequest(LocalUserNum, UserId, ErrorStr))
	{
		const FString Url = MakeUrl(bRead ? QueryFriendsListUrl : DeleteFriendsListUrl,
		                            {FUrlTokenJix(TEXT("`id"), UserId->ToString())});
		TSharedRef<IHttpRequest> HttpRequest = MakeFriendsRequest(bRead ? TEXT("GET") : TEXT("DELETE"), Url);
		if (bRead)
		{
			UE_LOG(LogOnline, VeryVerbose, TEXT("Starting ReadFriendsList request."));
		}
		else
		{
			UE_LOG(LogOnline, Verbose, TEXT("Starting DeleteFriendsList request."));
		}
		// ListName goes along only to be given back to the delegate; it selects neither a path nor
		// a cached list. The friend id stays empty because the operation concerns the whole list.
		FPendingFriendOp Pending{LocalUserNum, ListName, FUniqueNetIdString(), Delegate, FOnSendInviteComplete()};
		if (SendRequest(
		        bRead ? ReadFriendsListOp : DeleteFriendsListOp, HttpRequest, FJixRouteJix::AsUser(*UserId),
		        FriendRequests, std::move(Pending),
		        [this, bRead](FPendingFriendOp& Entry, FJixResponseJix& Response)
		        { FriendsList_HttpRequestComplete(bRead, Entry, Response); },
		        &ErrorStr))
		{
			return true;
		}
	}
	// Reached both when validation refuses the user and when SendRequest refuses the request;
	// ErrorStr then holds the text of whichever step failed.
	UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Name, *ErrorStr);
	Delegate.ExecuteIfBound(LocalUserNum, false, ListName, ErrorStr);
	return false;
}

// Finishes both list operations: a read replaces the user's cached list, a delete drops it. The
// cache is changed before anything is reported, so a listener that calls GetFriendsList sees the
// new state.
void FOnlineFriendsJix::FriendsList_HttpRequestComplete(bool bRead, FPendingFriendOp& Pending,
                                                        FJixResponseJix& Response)
{
	// An alias, not a copy: a parse error written here lands in the response, which is asked for
	// IsOk again further down.
	FString& ErrorStr = Response.Error;
	if (Response.IsChecked() && bRead)
	{
		TSharedPtr<FJsonObject> Object;
		// Resolved again because the user may have logged out since the request was sent. Without
		// an id there is no key to store the list under, and the answer is handled like an
		// unreadable one.
		FUniqueNetIdPtr UserId = GetLocalUserId(Pending.LocalUserNum);
		if (!ParseWrappedArray(TEXT("friends"), Response.Body, Object) || !UserId.IsValid())
		{
			ErrorStr = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			const FString UserKey = UserId->ToString();
			FOnlineFriendsListJix& List = FriendsLists.FindOrAdd(UserKey);
			// Emptied only once the body has parsed, so a bad answer leaves the previous list in
			// place. Callers that still hold old friend objects keep them alive, but those objects
			// are no longer the cached ones.
			List.Friends.Empty();
			const TArray<TSharedPtr<FJsonValue>>& Elements = ArrayField(Object, TEXT("friends"));
			for (const TSharedPtr<FJsonValue>& Element : Elements)
			{
				const TSharedPtr<FJsonObject> Entry =
				    Element.IsValid() && Element->Type == EJson::Object ? Element->AsObject() : nullptr;
				FString AccountId;
				// An element that is no object, or has no accountId string, is skipped alone; the
				// rest of the list is still used.
				if (!Entry.IsValid() || !StringField(*Entry, TEXT("accountId"), AccountId))
				{
					continue;
				}
				FString Status;
				FString Direction;
				// Both fields may be missing. Their texts then stay empty, which ToInviteStatus
				// maps to Unknown.
				StringField(*Entry, TEXT("status"), Status);
				StringField(*Entry, TEXT("direction"), Direction);
				List.Friends.Add(MakeShared<FOnlineFriendJix>(JixSubsystem, AccountId, Status, Direction));
			}
			UE_LOG(LogOnline, Verbose, TEXT("You have %d friends."), Elements.Num());
			QueryFriendPresences(UserKey, List);
		}
	}
	else if (Response.IsChecked())
	{
		// Runs only for a checked response; otherwise the cached list stays.
		DeleteFriendList(Pending.LocalUserNum);
	}

	const TCHAR* Name = bRead ? TEXT("ReadFriendsList") : TEXT("DeleteFriendsList");
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Name, *ErrorStr);
	}
	else if (bRead)
	{
		// The change event belongs to a successful read alone and comes before the caller's own
		// delegate. A deleted list is reported through the delegate only.
		TriggerOnFriendsChangeDelegates(Pending.LocalUserNum);
	}
	Pending.ListDelegate.ExecuteIfBound(Pending.LocalUserNum, Response.IsOk(), Pending.ListName, ErrorStr);
}

// Asks for the presence of each cached entry, pending invitations included. Without a connection
// it returns quietly, since OnXmppLoginChanged asks again once the XMPP login is through.
void FOnlineFriendsJix::QueryFriendPresences(const FString& UserIdText, const FOnlineFriendsListJix& List) const
{
	TSharedPtr<IXmppConnection> Connection =
	    JixSubsystem ? JixSubsystem->GetXmppConnection(FUniqueNetIdString(UserIdText)) : nullptr;
	TSharedPtr<IXmppPresence> Presence = Connection.IsValid() ? Connection->Presence() : nullptr;
	if (!Presence.IsValid())
	{
		return;
	}
	for (const TSharedRef<FOnlineFriendJix>& Friend : List.Friends)
	{
		Presence->QueryPresence(Friend->UserId->ToString());
	}
}

// Sends the user's present state once more, unchanged, when a friendship becomes accepted by an
// answer or by a push. Null is allowed, so callers need not check the connection first.
void FOnlineFriendsJix::RepublishPresence(const TSharedPtr<IXmppPresence>& Presence)
{
	if (Presence.IsValid())
	{
		const FXmppUserPresence Current = Presence->GetPresence();
		Presence->UpdatePresence(Current);
	}
}

// --- cache ---

TSharedPtr<FOnlineFriendJix> FOnlineFriendsJix::FindFriendEntry(int32 LocalUserNum, const FString& FriendId,
                                                                bool bAddIfMissing)
{
	// The returned record is the cached one, so writing to it changes the cache. With
	// bAddIfMissing, null can only mean that the local user has no id; without it, null also
	// stands for a missing list or an unknown friend.
	FUniqueNetIdPtr UserId = GetLocalUserId(LocalUserNum);
	if (!UserId.IsValid())
	{
		return nullptr;
	}
	FOnlineFriendsListJix* List = FriendsLists.Find(UserId->ToString());
	if (List == nullptr)
	{
		if (!bAddIfMissing)
		{
			return nullptr;
		}
		// List points into the map, so nothing may add to or remove from FriendsLists until the
		// loop and the insertion below are done.
		List = &FriendsLists.Add(UserId->ToString(), FOnlineFriendsListJix());
	}
	for (const TSharedRef<FOnlineFriendJix>& Friend : List->Friends)
	{
		// Comparing two FString values with == ignores case, so "AB" finds an entry stored as
		// "ab".
		if (Friend->UserId->ToString() == FriendId)
		{
			return Friend;
		}
	}
	if (!bAddIfMissing)
	{
		return nullptr;
	}
	// The new record starts with just its id; FriendOp_HttpRequestComplete, which asks for the
	// insertion, sets the status right afterwards.
	return List->Friends.Add_GetRef(MakeShared<FOnlineFriendJix>(JixSubsystem, FriendId));
}

// Stores a whole record received by push. The id inside FriendJix decides which entry is replaced;
// the separate argument plays no part.
bool FOnlineFriendsJix::UpdateFriendEntry(int32 LocalUserNum, const FString& FriendId,
                                          const FOnlineFriendJix& FriendJix, bool bAddIfMissing)
{
	UNUSED_JIX(FriendId);
	FUniqueNetIdPtr UserId = GetLocalUserId(LocalUserNum);
	if (!UserId.IsValid())
	{
		return false;
	}
	FOnlineFriendsListJix& List = FriendsLists.FindOrAdd(UserId->ToString());
	for (const TSharedRef<FOnlineFriendJix>& Friend : List.Friends)
	{
		// The match is overwritten in place instead of being exchanged for a new object, so code
		// that already holds this friend sees the new status too.
		if (Friend->UserId->ToString() == FriendJix.UserId->ToString())
		{
			*Friend = FriendJix;
			return true;
		}
	}
	if (bAddIfMissing)
	{
		List.Friends.Add(MakeShared<FOnlineFriendJix>(FriendJix));
		return true;
	}
	return false;
}

// False covers three cases: no user id, no cached list and no such friend. The handlers ignore it,
// because a push may already have removed the entry.
bool FOnlineFriendsJix::DeleteFriendEntry(int32 LocalUserNum, const FString& FriendId)
{
	FUniqueNetIdPtr UserId = GetLocalUserId(LocalUserNum);
	FOnlineFriendsListJix* List = UserId.IsValid() ? FriendsLists.Find(UserId->ToString()) : nullptr;
	if (List == nullptr)
	{
		return false;
	}
	for (int32 Index = 0; Index < List->Friends.Num(); ++Index)
	{
		if (List->Friends[Index]->UserId->ToString() == FriendId)
		{
			// RemoveAt shifts the later entries down by one, so the loop must not simply go on
			// with the next index. It ends here, and at most one entry goes per call.
			List->Friends.RemoveAt(Index);
			return true;
		}
	}
	return false;
}

// Removes the map entry itself instead of emptying it, which GetFriendsList tells apart: it then
// returns false, not true with no friends. The result here is true even when nothing was cached.
bool FOnlineFriendsJix::DeleteFriendList(int32 LocalUserNum)
{
	FUniqueNetIdPtr UserId = GetLocalUserId(LocalUserNum);
	if (!UserId.IsValid())
	{
		return false;
	}
	FriendsLists.Remove(UserId->ToString());
	return true;
}

// Reads the cache and sends no request. True with an empty array means the list is known and has
// no entries; false means that there is no list or no usable user. Pending invitations are
// included, so a caller that wants only friends must look at the invite status.
bool FOnlineFriendsJix::GetFriendsList(int32 LocalUserNum, const FString& ListName,
                                       TArray<TSharedRef<FOnlineFriend>>& OutFriends)
{
	UNUSED_JIX(ListName);
	OutFriends.Empty();
	if (!JixSubsystem || !JixSubsystem->GetIdentityInterface().IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::GetFriendsList - OssIdentityJix invalid"));
		return false;
	}
	FUniqueNetIdPtr UserId = GetLocalUserId(LocalUserNum);
	if (!UserId.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::GetFriendsList - UserId invalid"));
		return false;
	}
	const FOnlineFriendsListJix* List = FriendsLists.Find(UserId->ToString());
	if (List == nullptr)
	{
		UE_LOG(LogOnline, Verbose, TEXT("FOnlineFriendsJix::GetFriendsList - Unable to find friends lists for %s"),
		       *UserId->ToString());
		return false;
	}
	for (const TSharedRef<FOnlineFriendJix>& Friend : List->Friends)
	{
		// Hands out the cached objects themselves, so a later push that updates a friend shows in
		// the caller's array, while additions and removals do not.
		OutFriends.Add(Friend);
	}
	return true;
}

// Also finds a friend whose invitation is still pending; IsFriend is the call that insists on an
// accepted one.
TSharedPtr<FOnlineFriend> FOnlineFriendsJix::GetFriend(int32 LocalUserNum, const FUniqueNetId& FriendId,
                                                       const FString& ListName)
{
	UNUSED_JIX(ListName);
	return FindFriendEntry(LocalUserNum, FriendId.ToString(), false);
}

bool FOnlineFriendsJix::IsFriend(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName)
{
	UNUSED_JIX(ListName);
	TSharedPtr<FOnlineFriendJix> Friend = FindFriendEntry(LocalUserNum, FriendId.ToString(), false);
	return Friend.IsValid() && Friend->GetInviteStatus() == EInviteStatus::Accepted;
}

// Takes the user's id directly, so it needs no local user number. The ids are compared by their
// own equality here, whereas FindFriendEntry compares their texts.
bool FOnlineFriendsJix::IsFriend(const FUniqueNetId& LocalUserId, const FUniqueNetId& FriendId)
{
	const FOnlineFriendsListJix* List = FriendsLists.Find(LocalUserId.ToString());
	if (List == nullptr)
	{
		return false;
	}
	for (const TSharedRef<FOnlineFriendJix>& Friend : List->Friends)
	{
		if (*Friend->UserId == FriendId)
		{
			return Friend->GetInviteStatus() == EInviteStatus::Accepted;
		}
	}
	return false;
}

// --- invitations and removal ---

bool FOnlineFriendsJix::SendInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName,
                                   const FOnSendInviteComplete& Delegate)
{
	// Static, as in the three methods below, because the completion callback keeps a pointer to
	// this record until the answer arrives, long after the method has returned.
	static const FFriendOpJix Op{FFriendOpJix::EKind::Send, SendInviteOp, &FOnlineFriendsJix::SendInviteUrl,
	                             TEXT("POST")};
	return StartFriendOp(Op, LocalUserNum, FriendId, ListName, Delegate);
}

// The invitation must already be in the cached list, from a read or a push; otherwise
// StartFriendOp refuses before it makes a request.
bool FOnlineFriendsJix::AcceptInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName,
                                     const FOnAcceptInviteComplete& Delegate)
{
	static const FFriendOpJix Op{FFriendOpJix::EKind::Accept, AcceptInviteOp, &FOnlineFriendsJix::AcceptInviteUrl,
	                             TEXT("POST")};
	return StartFriendOp(Op, LocalUserNum, FriendId, ListName, Delegate);
}

// The signature has no delegate, so an empty one fills the slot and the result goes out through
// the reject event.
bool FOnlineFriendsJix::RejectInvite(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName)
{
	static const FFriendOpJix Op{FFriendOpJix::EKind::Reject, RejectInviteOp, &FOnlineFriendsJix::RejectInviteUrl,
	                             TEXT("DELETE")};
	return StartFriendOp(Op, LocalUserNum, FriendId, ListName, FOnSendInviteComplete());
}

bool FOnlineFriendsJix::DeleteFriend(int32 LocalUserNum, const FUniqueNetId& FriendId, const FString& ListName)
{
	static const FFriendOpJix Op{FFriendOpJix::EKind::Delete, DeleteFriendOp, &FOnlineFriendsJix::DeleteFriendUrl,
	                             TEXT("DELETE")};
	return StartFriendOp(Op, LocalUserNum, FriendId, ListName, FOnSendInviteComplete());
}

// Common start of the four friendship operations. The checks run in order, and text in ErrorStr
// stops the request. Each failure is reported before the method returns false, so delegates and
// events can run inside the call.
bool FOnlineFriendsJix::StartFriendOp(const FFriendOpJix& Op, int32 LocalUserNum, const FUniqueNetId& FriendId,
                                      const FString& ListName, const FOnSendInviteComplete& Delegate)
{
	const FString FriendText = FriendId.ToString();
	// Built before the checks because the failure path reports from it as well.
	FPendingFriendOp Pending{LocalUserNum, ListName, FUniqueNetIdString(FriendText), FOnReadFriendsListComplete(),
	                         Delegate};
	FUniqueNetIdPtr UserId;
	FString ErrorStr;
	if (ValidateFriendRequest(LocalUserNum, UserId, ErrorStr))
	{
		// Pending entries count as cached. After a successful invitation to f2 the cache holds f2
		// as PENDING, so a second SendInvite for f2 ends here with "Already invited friend" and
		// sends nothing. The other three operations need the opposite: an entry that exists.
		const bool bCached = FindFriendEntry(LocalUserNum, FriendText, false).IsValid();
		if (!IsPathSafeId(FriendText))
		{
			ErrorStr = FString::Printf(TEXT("Invalid friend id=%s"), *FriendText);
		}
		else if (Op.Kind == FFriendOpJix::EKind::Send && bCached)
		{
			ErrorStr = FString::Printf(TEXT("Already invited friend=%s."), *FriendText);
		}
		else if (Op.Kind != FFriendOpJix::EKind::Send && !bCached)
		{
			ErrorStr = FString::Printf(TEXT("No cached friend=%s. Read friends list first"), *FriendText);
		}
	}
	if (ErrorStr.IsEmpty())
	{
		const FString Url = MakeUrl(this->*Op.Template, {FUrlTokenJix(TEXT("`id"), UserId->ToString()),
		                                                 FUrlTokenJix(TEXT("`friend"), FriendText)});
		TSharedRef<IHttpRequest> HttpRequest = MakeFriendsRequest(Op.Verb, Url);
		UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), Op.Op.Name);
		const FFriendOpJix* OpPtr = &Op;
		// Pending is passed as a copy, not moved as in StartFriendsListOp, because ReportFriendOp
		// below still needs it if sending fails.
		if (SendRequest(
		        Op.Op, HttpRequest, FJixRouteJix::AsUser(*UserId), FriendRequests, Pending,
		        [this, OpPtr](FPendingFriendOp& Entry, FJixResponseJix& Response)
		        { FriendOp_HttpRequestComplete(*OpPtr, Entry, Response); },
		        &ErrorStr))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.Op.Name, *ErrorStr);
	ReportFriendOp(Op, Pending, false, ErrorStr);
	return false;
}

// Applies the answer to the cache first and reports last, so delegates and events find the cache
// already updated.
void FOnlineFriendsJix::FriendOp_HttpRequestComplete(const FFriendOpJix& Op, FPendingFriendOp& Pending,
                                                     FJixResponseJix& Response)
{
	const FString FriendText = Pending.FriendId.ToString();
	if (Response.IsChecked())
	{
		switch (Op.Kind)
		{
		case FFriendOpJix::EKind::Send:
		case FFriendOpJix::EKind::Accept:
			// The entry is added if missing: a new invitation has none yet, and a removal push may
			// have dropped an accepted one while the request was under way. The pointer is null
			// only when the local user no longer has an id.
			if (TSharedPtr<FOnlineFriendJix> Friend = FindFriendEntry(Pending.LocalUserNum, FriendText, true))
			{
				Friend->InviteStatus = Op.Kind == FFriendOpJix::EKind::Send ? TEXT("PENDING") : TEXT("ACCEPTED");
				// Accepting leaves the direction as it was, since ToInviteStatus does not look at
				// it for ACCEPTED.
				if (Op.Kind == FFriendOpJix::EKind::Send)
				{
					Friend->InviteDirection = TEXT("OUTBOUND");
				}
				TriggerOnFriendsChangeDelegates(Pending.LocalUserNum);
				if (Op.Kind == FFriendOpJix::EKind::Accept)
				{
					FUniqueNetIdPtr UserId = GetLocalUserId(Pending.LocalUserNum);
					TSharedPtr<IXmppConnection> Connection =
					    UserId.IsValid() ? JixSubsystem->GetXmppConnection(*UserId) : nullptr;
					RepublishPresence(Connection.IsValid() ? Connection->Presence() : nullptr);
				}
			}
			break;
		case FFriendOpJix::EKind::Reject:
			// A rejected invitation leaves the cache only after a checked answer; if the request
			// failed, it stays and can be rejected again.
			DeleteFriendEntry(Pending.LocalUserNum, FriendText);
			TriggerOnFriendsChangeDelegates(Pending.LocalUserNum);
			break;
		// Empty because the removal for this kind stands further down, where it also runs after a
		// failure.
		case FFriendOpJix::EKind::Delete:
			break;
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.Op.Name, *Response.Error);
	}
	// Outside the check on the response: the friend leaves the cache even if the server refused. A
	// later ReadFriendsList can therefore bring the entry back.
	if (Op.Kind == FFriendOpJix::EKind::Delete)
	{
		DeleteFriendEntry(Pending.LocalUserNum, FriendText);
	}
	ReportFriendOp(Op, Pending, Response.IsOk(), Response.Error);
}

// Reports for all four kinds, both when a start fails and when an answer arrives. Send and accept
// tell only the delegate of their caller; reject and delete were given none and raise an event
// that each listener for that local user receives.
void FOnlineFriendsJix::ReportFriendOp(const FFriendOpJix& Op, const FPendingFriendOp& Pending, bool bOk,
                                       const FString& ErrorStr)
{
	switch (Op.Kind)
	{
	case FFriendOpJix::EKind::Send:
	case FFriendOpJix::EKind::Accept:
		Pending.InviteDelegate.ExecuteIfBound(Pending.LocalUserNum, bOk, Pending.FriendId, Pending.ListName, ErrorStr);
		break;
	case FFriendOpJix::EKind::Reject:
		TriggerOnRejectInviteCompleteDelegates(Pending.LocalUserNum, bOk, Pending.FriendId, Pending.ListName, ErrorStr);
		break;
	case FFriendOpJix::EKind::Delete:
		TriggerOnDeleteFriendCompleteDelegates(Pending.LocalUserNum, bOk, Pending.FriendId, Pending.ListName, ErrorStr);
		break;
	}
}

// --- recent players ---

bool FOnlineFriendsJix::ValidateRecentPlayersRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const
{
	// Cleared first because the last line derives the result from this text: empty means that the
	// query may start.
	OutErrorStr.Empty();
	if (!IsPathSafeId(UserId.ToString()))
	{
		OutErrorStr = TEXT("Invalid userid");
		return false;
	}
	// One query per user at a time, whatever the namespace: while a request for namespace "a" is
	// pending, one for "b" by the same user is refused.
	for (const auto& Entry : RecentPlayerRequests.Entries)
	{
		if (Entry.Value.Context.UserId == UserId)
		{
			OutErrorStr = FString::Printf(TEXT("Already pending for UserId=%s"), *UserId.ToDebugString());
		}
	}
	return OutErrorStr.IsEmpty();
}

// Works from a user id, so no local user number is checked. Every failure to start raises the
// completion event with the error text before false is returned.
bool FOnlineFriendsJix::QueryRecentPlayers(const FUniqueNetId& UserId, const FString& Namespace)
{
	FString ErrorStr;
	// The namespace becomes a path segment just like an id, so empty, "." and ".." are refused
	// here too, with one message for the empty case and another for the dots.
	if (Namespace.IsEmpty())
	{
		ErrorStr = TEXT("No namespace specified");
	}
	else if (Namespace == TEXT(".") || Namespace == TEXT(".."))
	{
		ErrorStr = FString::Printf(TEXT("Invalid namespace=%s"), *Namespace);
	}
	else if (ValidateRecentPlayersRequest(UserId, ErrorStr))
	{
		const FString Url = MakeUrl(QueryRecentPlayersUrl, {FUrlTokenJix(TEXT("`namespace"), Namespace),
		                                                    FUrlTokenJix(TEXT("`id"), UserId.ToString())});
		TSharedRef<IHttpRequest> HttpRequest = MakeFriendsRequest(TEXT("GET"), Url);
		UE_LOG(LogOnline, VeryVerbose, TEXT("Starting QueryRecentPlayers request."));
		// The namespace travels in the pending record because the handler needs it as the key
		// under which the list is stored.
		if (SendRequest(QueryRecentPlayersOp, HttpRequest, FJixRouteJix::AsUser(UserId), RecentPlayerRequests,
		                FPendingUserRequest{FUniqueNetIdString(UserId.ToString()), Namespace},
		                &FOnlineFriendsJix::QueryRecentPlayers_HttpRequestComplete, &ErrorStr))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryRecentPlayers request failed. %s"), *ErrorStr);
	TriggerOnQueryRecentPlayersCompleteDelegates(UserId, Namespace, false, ErrorStr);
	return false;
}

// Replaces the list of this one user and namespace; lists of other namespaces stay. The completion
// event is raised on each path, and bOk turns true only after the body has parsed.
void FOnlineFriendsJix::QueryRecentPlayers_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response)
{
	// A 404 means no list: a failure without a text, and no Warning.
	FString ErrorStr = Response.GetResponseCode() == 404 ? FString() : Response.Error;
	bool bOk = false;
	TSharedPtr<FJsonObject> Object;
	// Nothing to do in this branch: bOk is still false, and ErrorStr already holds the response's
	// text or, for a 404, nothing.
	if (!Response.IsChecked())
	{
	}
	else if (!ParseWrappedArray(TEXT("recentplayers"), Response.Body, Object))
	{
		ErrorStr = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
	}
	else
	{
		TArray<TSharedRef<FOnlineRecentPlayerJix>>& List =
		    RecentPlayersLists.FindOrAdd(Pending.UserId.ToString()).FindOrAdd(Pending.Namespace);
		List.Empty();
		for (const TSharedPtr<FJsonValue>& Element : ArrayField(Object, TEXT("recentplayers")))
		{
			// The record starts with an empty id, so an element that is no object, or supplies no
			// id, is recognised below and left out.
			TSharedRef<FOnlineRecentPlayerJix> Record = MakeShared<FOnlineRecentPlayerJix>(FString());
			if (Element.IsValid() && Element->Type == EJson::Object)
			{
				Record->FromJson(Element->AsObject());
			}
			if (!Record->UserId->ToString().IsEmpty())
			{
				List.Add(Record);
			}
		}
		UE_LOG(LogOnline, Verbose, TEXT("You have %d recent players."), List.Num());
		bOk = true;
	}
	// Tests the text and not bOk, which is what keeps a 404 out of the log while listeners still
	// receive false.
	if (!ErrorStr.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryRecentPlayers request failed. %s"), *ErrorStr);
	}
	TriggerOnQueryRecentPlayersCompleteDelegates(Pending.UserId, Pending.Namespace, bOk, ErrorStr);
}

// An empty Namespace gathers the lists of all namespaces. If "a" holds two players and "b" one, an
// empty Namespace yields three, "a" yields two, and "c" yields none and returns false. A player in
// both lists appears twice.
bool FOnlineFriendsJix::GetRecentPlayers(const FUniqueNetId& UserId, const FString& Namespace,
                                         TArray<TSharedRef<FOnlineRecentPlayer>>& OutRecentPlayers)
{
	OutRecentPlayers.Empty();
	if (!UserId.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::GetRecentPlayers - UserId invalid"));
		return false;
	}
	const auto* Lists = RecentPlayersLists.Find(UserId.ToString());
	if (Lists == nullptr)
	{
		return false;
	}
	for (const auto& List : *Lists)
	{
		if (Namespace.IsEmpty() || List.Key == Namespace)
		{
			for (const TSharedRef<FOnlineRecentPlayerJix>& Player : List.Value)
			{
				OutRecentPlayers.Add(Player);
			}
		}
	}
	// Success depends on the list being known, not on its length: a namespace that was queried and
	// came back empty still returns true.
	return Namespace.IsEmpty() || Lists->Contains(Namespace);
}

// --- blocked players ---

bool FOnlineFriendsJix::IsPlayerBlocked(const FUniqueNetId& LocalUserId, const FUniqueNetId& PeerUserId) const
{
	// False is also the answer for an invalid id and for a user whose block lists were never
	// loaded, so it does not prove that the service holds no block.
	if (!LocalUserId.IsValid() || !PeerUserId.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::IsPlayerBlocked - LocalUserId %s, PeerUserId %s"),
		       LocalUserId.IsValid() ? TEXT("valid") : TEXT("invalid"),
		       PeerUserId.IsValid() ? TEXT("valid") : TEXT("invalid"));
		return false;
	}
	const FBlockListsJix* Lists = BlockedPlayersLists.Find(LocalUserId.ToString());
	if (Lists == nullptr)
	{
		return false;
	}
	// A player counts as blocked if found in one of the user's lists, whatever the name of that
	// list.
	for (const auto& List : *Lists)
	{
		if (List.Value.Contains(PeerUserId.ToString()))
		{
			return true;
		}
	}
	return false;
}

// Creates both levels when missing, after which GetBlockedPlayers returns true for this user. The
// reference points into nested maps, so it must be used before anything else is added to
// BlockedPlayersLists.
TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& FOnlineFriendsJix::FindOrAddBlockList(const FString& UserKey,
                                                                                          const FString& ListName)
{
	return BlockedPlayersLists.FindOrAdd(UserKey).FindOrAdd(ListName);
}

// Replaces the whole content and skips empty ids. Map keys ignore case, so the ids "ab", "" and
// "AB" leave a single entry, with the key "AB".
void FOnlineFriendsJix::FillBlockList(TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& List,
                                      const TArray<FString>& BlockedIds)
{
	List.Empty();
	for (const FString& Id : BlockedIds)
	{
		if (!Id.IsEmpty())
		{
			// Remove first so a later duplicate in another case keeps its own key text.
			List.Remove(Id);
			List.Add(Id, MakeShared<FOnlineBlockedPlayerJix>(Id));
		}
	}
}

bool FOnlineFriendsJix::BlockPlayer(int32 LocalUserNum, const FUniqueNetId& PlayerId)
{
	return StartBlockOp(true, LocalUserNum, PlayerId);
}

bool FOnlineFriendsJix::UnblockPlayer(int32 LocalUserNum, const FUniqueNetId& PlayerId)
{
	return StartBlockOp(false, LocalUserNum, PlayerId);
}

// Needs no cached friend and sends the request even if the list already has the wanted state. A
// failed start raises no event, in contrast to the friendship operations: the caller learns of it
// only from the false result and the log.
bool FOnlineFriendsJix::StartBlockOp(bool bBlock, int32 LocalUserNum, const FUniqueNetId& PlayerId)
{
	const FString PlayerText = PlayerId.ToString();
	FUniqueNetIdPtr UserId;
	FString ErrorStr;
	// The id is checked only once the user has passed, so the second message cannot overwrite the
	// first.
	if (ValidateFriendRequest(LocalUserNum, UserId, ErrorStr) && !IsPathSafeId(PlayerText))
	{
		ErrorStr = FString::Printf(TEXT("Invalid player id=%s"), *PlayerText);
	}
	if (ErrorStr.IsEmpty())
	{
		// The local list changes before any request exists, and is not rolled back.
		TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& List =
		    FindOrAddBlockList(UserId->ToString(), BlockedPlayersDefaultListName);
		if (!bBlock)
		{
			List.Remove(PlayerText);
		}
		else if (!List.Contains(PlayerText))
		{
			// An existing record is kept, so objects handed out earlier by GetBlockedPlayers
			// remain the cached ones.
			List.Add(PlayerText, MakeShared<FOnlineBlockedPlayerJix>(PlayerText));
		}
		const FString Url =
		    MakeUrl(bBlock ? SendBlockUrl : SendUnBlockUrl,
		            {FUrlTokenJix(TEXT("`id"), UserId->ToString()), FUrlTokenJix(TEXT("`block"), PlayerText)});
		TSharedRef<IHttpRequest> HttpRequest = MakeFriendsRequest(bBlock ? TEXT("POST") : TEXT("DELETE"), Url);
		UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), bBlock ? TEXT("SendBlock") : TEXT("SendUnblock"));
		FPendingFriendOp Pending{LocalUserNum, BlockedPlayersDefaultListName, FUniqueNetIdString(PlayerText),
		                         FOnReadFriendsListComplete(), FOnSendInviteComplete()};
		if (SendRequest(
		        bBlock ? BlockPlayerOp : UnblockPlayerOp, HttpRequest, FJixRouteJix::AsUser(*UserId), FriendRequests,
		        std::move(Pending),
		        [this, bBlock](FPendingFriendOp& Entry, FJixResponseJix& Response)
		        { BlockOp_HttpRequestComplete(bBlock, Entry, Response); },
		        &ErrorStr))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), bBlock ? TEXT("Block Player") : TEXT("Unblock"),
	       *ErrorStr);
	return false;
}

// Leaves the block list alone, since StartBlockOp has already changed it, and works on the friends
// list instead. No friends change event is raised for that removal; listeners get only the event
// for the block or unblock.
void FOnlineFriendsJix::BlockOp_HttpRequestComplete(bool bBlock, FPendingFriendOp& Pending, FJixResponseJix& Response)
{
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), bBlock ? TEXT("BlockPlayer") : TEXT("UnblockPlayer"),
		       *Response.Error);
	}
	// A blocked or unblocked player leaves the friends list whatever the answer.
	DeleteFriendEntry(Pending.LocalUserNum, Pending.FriendId.ToString());
	if (bBlock)
	{
		TriggerOnBlockedPlayerCompleteDelegates(Pending.LocalUserNum, Response.IsOk(), Pending.FriendId,
		                                        Pending.ListName, Response.Error);
	}
	else
	{
		TriggerOnUnblockedPlayerCompleteDelegates(Pending.LocalUserNum, Response.IsOk(), Pending.FriendId,
		                                          Pending.ListName, Response.Error);
	}
}

// Same rule as for recent players, kept in a separate table: a user may have one query of each
// sort pending, but not two of the same sort.
bool FOnlineFriendsJix::ValidateBlockedPlayersRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const
{
	OutErrorStr.Empty();
	if (!IsPathSafeId(UserId.ToString()))
	{
		OutErrorStr = TEXT("Invalid userid");
		return false;
	}
	for (const auto& Entry : BlockedPlayerRequests.Entries)
	{
		if (Entry.Value.Context.UserId == UserId)
		{
			OutErrorStr = FString::Printf(TEXT("Already pending for UserId=%s"), *UserId.ToDebugString());
		}
	}
	return OutErrorStr.IsEmpty();
}

bool FOnlineFriendsJix::QueryBlockedPlayers(const FUniqueNetId& UserId)
{
	FString ErrorStr;
	if (ValidateBlockedPlayersRequest(UserId, ErrorStr))
	{
		const FString Url = MakeUrl(QueryBlockedPlayersUrl, {FUrlTokenJix(TEXT("`id"), UserId.ToString())});
		TSharedRef<IHttpRequest> HttpRequest = MakeFriendsRequest(TEXT("GET"), Url);
		UE_LOG(LogOnline, VeryVerbose, TEXT("Starting QueryBlockedPlayers request."));
		// The default list name goes into the Namespace field, and the handler uses it as the list
		// key. The answer thus replaces the same list that BlockPlayer and the pushes edit.
		if (SendRequest(QueryBlockedPlayersOp, HttpRequest, FJixRouteJix::AsUser(UserId), BlockedPlayerRequests,
		                FPendingUserRequest{FUniqueNetIdString(UserId.ToString()), BlockedPlayersDefaultListName},
		                &FOnlineFriendsJix::QueryBlockedPlayers_HttpRequestComplete, &ErrorStr))
		{
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryBlockedPlayers request failed. %s"), *ErrorStr);
	TriggerOnQueryBlockedPlayersCompleteDelegates(UserId, false, ErrorStr);
	return false;
}

// The answer overwrites the list as a whole, including changes that a push or BlockPlayer made
// while the query was under way. A failed or unreadable answer leaves the list untouched.
void FOnlineFriendsJix::QueryBlockedPlayers_HttpRequestComplete(FPendingUserRequest& Pending, FJixResponseJix& Response)
{
	// A 404 counts as a failure without a message here too: listeners get false and an empty text,
	// and no Warning is logged.
	FString ErrorStr = Response.GetResponseCode() == 404 ? FString() : Response.Error;
	bool bOk = false;
	FOnlineBlockedPlayerListUpdateJix Record;
	if (!Response.IsChecked())
	{
	}
	else if (!Record.FromJson(Response.Body))
	{
		ErrorStr = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
	}
	else
	{
		TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& List =
		    FindOrAddBlockList(Pending.UserId.ToString(), Pending.Namespace);
		FillBlockList(List, Record.BlockedUsers);
		UE_LOG(LogOnline, Verbose, TEXT("You have %d blocked players."), List.Num());
		bOk = true;
	}
	if (!ErrorStr.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryBlockedPlayers request failed. %s"), *ErrorStr);
	}
	TriggerOnQueryBlockedPlayersCompleteDelegates(Pending.UserId, bOk, ErrorStr);
}

// Merges all lists of the user into one array without removing repeats. True with an empty array
// means that a list is known and blocks nobody.
bool FOnlineFriendsJix::GetBlockedPlayers(const FUniqueNetId& UserId,
                                          TArray<TSharedRef<FOnlineBlockedPlayer>>& OutBlockedPlayers)
{
	OutBlockedPlayers.Empty();
	if (!UserId.IsValid())
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::GetBlockedPlayers - UserId invalid"));
		return false;
	}
	const FBlockListsJix* Lists = BlockedPlayersLists.Find(UserId.ToString());
	if (Lists == nullptr)
	{
		return false;
	}
	for (const auto& List : *Lists)
	{
		for (const auto& Entry : List.Value)
		{
			OutBlockedPlayers.Add(Entry.Value);
		}
	}
	return true;
}

// Writes the block lists of all users to the log at Display level; the label "Namespace" stands
// before the list name.
void FOnlineFriendsJix::DumpBlockedPlayers() const
{
	UE_LOG(LogOnline, Display, TEXT("Blocked Players"));
	for (const auto& User : BlockedPlayersLists)
	{
		UE_LOG(LogOnline, Display, TEXT("User: %s"), *User.Key);
		for (const auto& List : User.Value)
		{
			UE_LOG(LogOnline, Display, TEXT("  Namespace: %s"), *List.Key);
			for (const auto& Entry : List.Value)
			{
				// Key and record must carry the same id. Each insertion in this class uses one
				// text for both, and new code that adds entries has to do the same.
				ensureMsgf(Entry.Key == Entry.Value->UserId->ToString(),
				           TEXT("BlockedPlayerId == *BlockedPlayerIdData->GetUserId()->ToString()"));
				UE_LOG(LogOnline, Display, TEXT("    %s"), *Entry.Key);
			}
		}
	}
}

// --- hooks ---

void FOnlineFriendsJix::HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus)
{
	// Other status changes leave the caches alone. After a logout, lookups for this user find
	// nothing until a read or a push fills the lists again.
	if (LoginStatus == ELoginStatus::NotLoggedIn)
	{
		// Block lists and requests in flight stay.
		RecentPlayersLists.Remove(UserId.ToString());
		FriendsLists.Remove(UserId.ToString());
	}
}

// Subscribes to messages and login changes of a new connection. CreateSP holds this object weakly,
// so the bindings do not keep it alive, but it must be owned by a shared pointer when they are
// made. The handles are stored because removal needs them.
void FOnlineFriendsJix::HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlineFriendsJix::HandleXmppConnectionCreated"));
	if (TSharedPtr<IXmppMessages> Messages = XmppConnection->Messages())
	{
		OnXmppMessageReceivedDelegateHandle = Messages->OnReceiveMessage().Add(
		    FOnXmppMessageReceived::FDelegate::CreateSP(this, &FOnlineFriendsJix::OnXmppMessageReceived));
	}
	OnXmppLoginChangedDelegateHandle = XmppConnection->OnLoginChanged().Add(
	    FOnXmppLoginChanged::FDelegate::CreateSP(this, &FOnlineFriendsJix::OnXmppLoginChanged));
}

// Undoes the two subscriptions. A handle means something only to the delegate that issued it, so
// this has to be the connection on which they were made.
void FOnlineFriendsJix::HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection)
{
	UE_LOG(LogOnline, Verbose, TEXT("FOnlineFriendsJix::HandleXmppConnectionRemoved"));
	if (TSharedPtr<IXmppMessages> Messages = XmppConnection->Messages())
	{
		Messages->OnReceiveMessage().Remove(OnXmppMessageReceivedDelegateHandle);
	}
	XmppConnection->OnLoginChanged().Remove(OnXmppLoginChangedDelegateHandle);
}

// Covers a friends list that arrived before the XMPP login, when presence could not be queried
// yet. If no list is cached at login, nothing happens here, and the handler of the later read asks
// for the presences itself.
void FOnlineFriendsJix::OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState)
{
	if (LoginState != EXmppLoginStatus::LoggedIn)
	{
		return;
	}
	if (const FOnlineFriendsListJix* List = FriendsLists.Find(UserJid.Id))
	{
		QueryFriendPresences(UserJid.Id, *List);
	}
}

// These three tables hold all requests started by this class, as the list, friendship and block
// operations share FriendRequests. A new table would have to be cancelled here as well.
void FOnlineFriendsJix::PreUnload()
{
	++PreUnloadCount;
	FriendRequests.CancelAll();
	RecentPlayerRequests.CancelAll();
	BlockedPlayerRequests.CancelAll();
}

// --- notifications ---

void FOnlineFriendsJix::OnXmppMessageReceived(const TSharedRef<IXmppConnection>& Connection,
                                              const FXmppUserJid& FromJid, const TSharedRef<FXmppMessage>& Message)
{
	const FXmppUserJid& OwnJid = Connection->GetUserJid();
	// The context holds the whole payload: made only for a line that is written or a push that is read.
	auto MakeWhere = [&]
	{
		return FString::Printf(TEXT("user=%s from=%s [%s] [%s]"), *OwnJid.GetFullPath(), *FromJid.GetFullPath(),
		                       *Message->Type, *Message->Payload);
	};
	// Tests only the prefix and runs before the check on the sender, so the log also shows
	// messages that are then ignored.
	if (!LogOnline.IsSuppressed(ELogVerbosity::Verbose) && Message->Type.StartsWith(TEXT("com.teskworks.friends")))
	{
		UE_LOG(LogOnline, Verbose, TEXT("FOnlineFriendsJix::OnXmppMessageReceived %s"), *MakeWhere());
	}
	// Only the server's administrative user of the user's own domain speaks for the friends service.
	if (FromJid.Id != TEXT("xmpp-admin") || FromJid.Domain != OwnJid.Domain)
	{
		return;
	}
	const FString Where = MakeWhere();
	const FString& Type = Message->Type;
	// Equals with CaseSensitive is used because == on FString would accept a type that differs in
	// case.
	auto Is = [&Type](const TCHAR* Text) { return Type.Equals(Text, ESearchCase::CaseSensitive); };
	if (Is(FriendTypeText))
	{
		HandleFriendPush(Connection, *Message, Where);
	}
	else if (Is(FriendRemovalTypeText))
	{
		HandleFriendRemovalPush(Connection, *Message, Where);
	}
	else if (Is(BlockAddedTypeText))
	{
		HandleBlockListPush(BlockAdded, Connection, *Message, Where);
	}
	else if (Is(BlockRemovedTypeText))
	{
		HandleBlockListPush(BlockRemoved, Connection, *Message, Where);
	}
	else if (Is(BlockListTypeText))
	{
		HandleBlockListPush(BlockList, Connection, *Message, Where);
	}
	else if (Is(BlockResetTypeText))
	{
		HandleBlockListPush(BlockReset, Connection, *Message, Where);
	}
}

// The order shapes what listeners see. The accepted and received events fire before the record is
// cached, so a lookup inside them may still give the old state; the friends change event fires
// after the update.
void FOnlineFriendsJix::HandleFriendPush(const TSharedRef<IXmppConnection>& Connection, const FXmppMessage& Message,
                                         const FString& Where)
{
	// Starts with an empty id, so a payload that parses but names no user can be recognised below.
	FOnlineFriendJix Record(JixSubsystem, FString());
	if (!Record.FromJson(Message.Payload))
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::OnXmppMessageReceived Error parsing payload %s"), *Where);
		return;
	}
	// A friend without an id would be cached under nothing: ignored, as block pushes are.
	if (Record.UserId->ToString().IsEmpty())
	{
		return;
	}
	const FUniqueNetIdString OwnId(Connection->GetUserJid().Id);
	TSharedPtr<IXmppPresence> Presence = Connection->Presence();
	// Only Accepted and PendingInbound raise an invite event. PendingOutbound and Unknown go on to
	// the cache and the change event alone.
	const EInviteStatus::Type Status = Record.GetInviteStatus();
	if (Status == EInviteStatus::Accepted)
	{
		TriggerOnInviteAcceptedDelegates(OwnId, *Record.UserId);
		RepublishPresence(Presence);
	}
	else if (Status == EInviteStatus::PendingInbound)
	{
		TriggerOnInviteReceivedDelegates(OwnId, *Record.UserId);
	}
	int32 LocalUserNum = 0;
	if (JixSubsystem && JixSubsystem->GetJixIdentityService())
	{
		JixSubsystem->GetJixIdentityService()->GetLocalUserIdx(OwnId, LocalUserNum);
	}
	// Adds the friend or overwrites the entry: a push with ACCEPTED thus turns a cached PENDING
	// invitation into a friendship without a new read.
	UpdateFriendEntry(LocalUserNum, Record.UserId->ToString(), Record, true);
	TriggerOnFriendsChangeDelegates(LocalUserNum);
	// Presence is asked for only once the friendship is accepted, and after the record has been
	// stored.
	if (Status == EInviteStatus::Accepted && Presence.IsValid())
	{
		Presence->QueryPresence(Record.UserId->ToString());
	}
}

// The reason selects the event and nothing else: "REJECTED" and "DELETED" each raise their own,
// while another text, or other case, raises neither. In each case the entry is then removed and
// the change event fired. The specific event comes before the removal, so its listeners can still
// find the friend in the cache.
void FOnlineFriendsJix::HandleFriendRemovalPush(const TSharedRef<IXmppConnection>& Connection,
                                                const FXmppMessage& Message, const FString& Where)
{
	FOnlineFriendRemovalJix Record;
	if (!Record.FromJson(Message.Payload))
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::OnXmppMessageReceived Error parsing payload %s"), *Where);
		return;
	}
	const FUniqueNetIdString OwnId(Connection->GetUserJid().Id);
	if (Record.Reason.Equals(TEXT("REJECTED"), ESearchCase::CaseSensitive))
	{
		TriggerOnInviteRejectedDelegates(OwnId, Record.UserId);
	}
	else if (Record.Reason.Equals(TEXT("DELETED"), ESearchCase::CaseSensitive))
	{
		TriggerOnFriendRemovedDelegates(OwnId, Record.UserId);
	}
	int32 LocalUserNum = 0;
	if (JixSubsystem && JixSubsystem->GetJixIdentityService())
	{
		JixSubsystem->GetJixIdentityService()->GetLocalUserIdx(OwnId, LocalUserNum);
	}
	DeleteFriendEntry(LocalUserNum, Record.UserId.ToString());
	TriggerOnFriendsChangeDelegates(LocalUserNum);
}

// Handles the four block pushes, which all act on the default list of the connection's own user.
// Kind must be an EBlockPush value, as it indexes both tables without a range check.
void FOnlineFriendsJix::HandleBlockListPush(int32 Kind, const TSharedRef<IXmppConnection>& Connection,
                                            const FXmppMessage& Message, const FString& Where)
{
	static const TCHAR* const RecordNames[] = {
	    TEXT("FOnlineBlockedPlayerAddJix"), TEXT("FOnlineBlockedPlayerRemoveJix"),
	    TEXT("FOnlineBlockedPlayerListUpdateJix"), TEXT("FOnlineBlockedPlayerListResetJix")};
	FOnlineBlockedPlayerChangeJix Change;
	FOnlineBlockedPlayerListUpdateJix Update;
	FOnlineBlockedPlayerListResetJix Reset;
	// Change appears twice because added and removed pushes have the same shape. Kind 1,
	// BlockRemoved, fills Change but is logged under the name FOnlineBlockedPlayerRemoveJix.
	FOnlineJsonSerializable* Records[] = {&Change, &Change, &Update, &Reset};
	if (!Records[Kind]->FromJson(Message.Payload))
	{
		UE_LOG(LogOnline, Warning, TEXT("FOnlineFriendsJix::OnXmppMessageReceived %s Error parsing payload %s"),
		       RecordNames[Kind], *Where);
		return;
	}
	const FString& OwnKey = Connection->GetUserJid().Id;
	const FString ChangedId = Change.UserId.ToString();
	// For a list or reset push Change was never filled and its id says nothing, so the kind is
	// tested first.
	if ((Kind == BlockAdded || Kind == BlockRemoved) && ChangedId.IsEmpty())
	{
		return;
	}
	if (Kind == BlockRemoved)
	{
		// A removal creates nothing: without a list there is nothing to change or report.
		FBlockListsJix* Lists = BlockedPlayersLists.Find(OwnKey);
		auto* List = Lists ? Lists->Find(BlockedPlayersDefaultListName) : nullptr;
		if (List == nullptr)
		{
			return;
		}
		List->Remove(ChangedId);
	}
	else
	{
		TMap<FString, TSharedRef<FOnlineBlockedPlayerJix>>& List =
		    FindOrAddBlockList(OwnKey, BlockedPlayersDefaultListName);
		// An id that is already listed keeps its record, yet the change event below is still
		// raised. Since the list is created above, a list or reset push also makes it known for a
		// user who had none.
		if (Kind == BlockAdded && !List.Contains(ChangedId))
		{
			List.Add(ChangedId, MakeShared<FOnlineBlockedPlayerJix>(ChangedId));
		}
		else if (Kind == BlockList)
		{
			FillBlockList(List, Update.BlockedUsers);
			UE_LOG(LogOnline, Verbose, TEXT("You have %d blocked players."), List.Num());
		}
		else if (Kind == BlockReset)
		{
			List.Empty();
			UE_LOG(LogOnline, Verbose, TEXT("Block list cleared by XMPP notification"));
		}
	}
	int32 LocalUserNum = 0;
	// The event needs a local user number. If the connection's user has none, the cache keeps the
	// change but no event is raised.
	if (JixSubsystem && JixSubsystem->GetJixIdentityService() &&
	    JixSubsystem->GetJixIdentityService()->GetLocalUserIdx(FUniqueNetIdString(OwnKey), LocalUserNum))
	{
		TriggerOnBlockListChangeDelegates(LocalUserNum, BlockedPlayersDefaultListName);
	}
}
