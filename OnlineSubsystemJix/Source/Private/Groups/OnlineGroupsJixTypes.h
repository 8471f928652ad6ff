// The JSON records of the groups service: the display info it sends, the group records and search results it
// reads, and the user collections (rosters, invites, requests, blacklists, memberships, applications,
// invitations) with their entries.
//
// Contract:
// - Game thread only; records hold no reference to the service.
// - Reading takes a key only when it holds the matching JSON type; anything else leaves the field as it was.
// - Ids read into entries always become valid id objects (empty text when the key is missing or no string); only
//   an array value that is no object leaves an entry with null ids behind.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/OnlineGroupsInterface.h"
#include "JsonSerializable.h"

namespace JixGroups
{
// Reads or writes an id through its text. Reading replaces the id by a new one holding the text read (empty text
// when the key is missing or no string); writing puts the id's text, or empty text for a null id.
void SerializeId(FJsonSerializerBase& Serializer, FJsonFieldName Name, FUniqueNetIdPtr& Id);
} // namespace JixGroups

// The body of the create and update requests.
struct FGroupDisplayInfoJix : public FOnlineJsonSerializable, public FGroupDisplayInfo
{
	FString Namespace;

	FGroupDisplayInfoJix(const FGroupDisplayInfo& InDisplayInfo, const FString& InNamespace)
	    : FGroupDisplayInfo(InDisplayInfo), Namespace(InNamespace)
	{
	}
	~FGroupDisplayInfoJix() override = default;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("name", Name);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("motto", Motto);
	ONLINE_JSON_SERIALIZE("lang", Language);
	ONLINE_JSON_SERIALIZE("description", Description);
	ONLINE_JSON_SERIALIZE("inviteOnly", InviteOnly);
	END_ONLINE_JSON_SERIALIZER
};

// One group. "id" and "owner" are read into the id objects the record already holds, so a record is read right
// after its construction, before anybody else holds its ids. A copy shares its id objects with its source.
class FGroupInfoJix : public IGroupInfo, public FOnlineJsonSerializable
{
public:
	// The id text of the request; a response that carries "id" overwrites it. Null counts as empty text.
	explicit FGroupInfoJix(const TCHAR* InGroupId = TEXT(""));

	FUniqueNetIdRef GetGroupId() const override { return GroupId; }
	const FString& GetNamespace() const override { return Namespace; }
	const FGroupDisplayInfo& GetDisplayInfo() const override { return DisplayInfo; }
	FUniqueNetIdRef GetOwner() const override { return Owner; }
	uint32 GetSize() const override { return Size; }
	const FDateTime& GetCreatedAt() const override { return CreatedAt; }
	const FDateTime& GetLastUpdated() const override { return LastUpdated; }
	~FGroupInfoJix() override = default;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("id", GroupId->UniqueNetIdStr);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("name", DisplayInfo.Name);
	ONLINE_JSON_SERIALIZE("motto", DisplayInfo.Motto);
	ONLINE_JSON_SERIALIZE("lang", DisplayInfo.Language);
	ONLINE_JSON_SERIALIZE("description", DisplayInfo.Description);
	ONLINE_JSON_SERIALIZE("owner", Owner->UniqueNetIdStr);
	ONLINE_JSON_SERIALIZE("inviteOnly", DisplayInfo.InviteOnly);
	ONLINE_JSON_SERIALIZE("size", Size);
	ONLINE_JSON_SERIALIZE("createdAt", CreatedAt);
	ONLINE_JSON_SERIALIZE("updatedAt", LastUpdated);
	END_ONLINE_JSON_SERIALIZER

	// The key the service caches the record under: the group id text.
	virtual FString GetCacheKey() const { return GroupId->ToString(); }

	TSharedRef<FUniqueNetIdString> GroupId;
	FString Namespace;
	FGroupDisplayInfo DisplayInfo;
	TSharedRef<FUniqueNetIdString> Owner;
	uint32 Size = 0;
	FDateTime CreatedAt;
	FDateTime LastUpdated;
};

// The answer to a create: cached under its owner, since the creator does not know the new id yet.
class FNewGroupInfoJix : public FGroupInfoJix
{
public:
	using FGroupInfoJix::FGroupInfoJix;
	~FNewGroupInfoJix() override = default;
	FString GetCacheKey() const override { return Owner->ToString(); }
};

// The answer to a group search; reading fills MatchingGroups alone, the service fills the rest.
struct FFindGroupsResultJix : public FOnlineJsonSerializable, public FFindGroupsResult
{
	~FFindGroupsResultJix() override = default;
	void Serialize(FJsonSerializerBase& Serializer, bool bFlatObject) override;
};

// Entry records: the engine entry with its JSON keys. A new entry has null ids, false flags, zero dates and empty
// texts.
struct FGroupMemberJix : public FOnlineJsonSerializable, public FGroupMember
{
	~FGroupMemberJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	ONLINE_JSON_SERIALIZE("admin", bAdmin);
	ONLINE_JSON_SERIALIZE("isOwner", bIsOwner);
	ONLINE_JSON_SERIALIZE("joinedAt", JoinedAt);
	END_ONLINE_JSON_SERIALIZER
};

struct FGroupMemberInviteJix : public FOnlineJsonSerializable, public FGroupMemberInvite
{
	~FGroupMemberInviteJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	JixGroups::SerializeId(Serializer, TEXT("groupHost"), GroupHostId);
	ONLINE_JSON_SERIALIZE("sentAt", SentAt);
	END_ONLINE_JSON_SERIALIZER
};

struct FGroupMemberRequestJix : public FOnlineJsonSerializable, public FGroupMemberRequest
{
	~FGroupMemberRequestJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	ONLINE_JSON_SERIALIZE("sentAt", SentAt);
	END_ONLINE_JSON_SERIALIZER
};

struct FGroupBlacklistEntryJix : public FOnlineJsonSerializable, public FGroupBlacklistEntry
{
	~FGroupBlacklistEntryJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	ONLINE_JSON_SERIALIZE("applicant", bIsApplicant);
	END_ONLINE_JSON_SERIALIZER
};

struct FUserMembershipEntryJix : public FOnlineJsonSerializable, public FUserMembershipEntry
{
	~FUserMembershipEntryJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	ONLINE_JSON_SERIALIZE("admin", bAdmin);
	ONLINE_JSON_SERIALIZE("isOwner", bIsOwner);
	ONLINE_JSON_SERIALIZE("joinedAt", JoinedAt);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	JixGroups::SerializeId(Serializer, TEXT("groupId"), GroupId);
	ONLINE_JSON_SERIALIZE("name", Name);
	JixGroups::SerializeId(Serializer, TEXT("owner"), Owner);
	END_ONLINE_JSON_SERIALIZER
};

struct FApplicationEntryJix : public FOnlineJsonSerializable, public FApplicationEntry
{
	~FApplicationEntryJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	ONLINE_JSON_SERIALIZE("sentAt", SentAt);
	JixGroups::SerializeId(Serializer, TEXT("groupId"), GroupId);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("name", Name);
	END_ONLINE_JSON_SERIALIZER
};

struct FInvitationEntryJix : public FOnlineJsonSerializable, public FInvitationEntry
{
	~FInvitationEntryJix() override = default;
	BEGIN_ONLINE_JSON_SERIALIZER
	JixGroups::SerializeId(Serializer, TEXT("accountId"), AccountId);
	JixGroups::SerializeId(Serializer, TEXT("groupHost"), GroupHostId);
	ONLINE_JSON_SERIALIZE("sentAt", SentAt);
	JixGroups::SerializeId(Serializer, TEXT("groupId"), GroupId);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("name", Name);
	END_ONLINE_JSON_SERIALIZER
};

// One list of people of a group or a user, read from {"elements": [...]} in the order of the response.
template <typename InterfaceEntryType, typename ImplEntryType>
class FGroupUserCollectionJix : public IGroupUserCollection<InterfaceEntryType>, public FOnlineJsonSerializable
{
public:
	// The group or account id text of the request; null counts as empty text.
	explicit FGroupUserCollectionJix(const TCHAR* InCollectionId)
	    : CollectionId(MakeShared<const FUniqueNetIdString>(FString(InCollectionId ? InCollectionId : TEXT(""))))
	{
	}

	// Entries without an account id (left by an array value that was no object) match no id.
	const InterfaceEntryType* GetEntry(const FUniqueNetId& EntryId) const override { return FindEntry(EntryId); }
	InterfaceEntryType* GetEntry(const FUniqueNetId& EntryId) override
	{
		return const_cast<InterfaceEntryType*>(FindEntry(EntryId));
	}
	FUniqueNetIdRef GetCollectionId() const override { return CollectionId; }
	// Keeps every entry in position, those without an id included.
	void CopyEntries(TArray<InterfaceEntryType>& OutEntries) const override
	{
		OutEntries.Empty(Elements.Num());
		for (const ImplEntryType& Entry : Elements)
		{
			OutEntries.Add(static_cast<const InterfaceEntryType&>(Entry));
		}
	}
	~FGroupUserCollectionJix() override = default;

	// Read only; the list is appended to, so a collection is read once, right after its construction.
	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE_ARRAY_SERIALIZABLE("elements", Elements, ImplEntryType);
	END_ONLINE_JSON_SERIALIZER

	// The key the service caches the collection under.
	FString GetCacheKey() const { return CollectionId->ToString(); }

	TSharedRef<const FUniqueNetIdString> CollectionId;
	TArray<ImplEntryType> Elements;

private:
	const InterfaceEntryType* FindEntry(const FUniqueNetId& EntryId) const
	{
		for (const ImplEntryType& Entry : Elements)
		{
			if (Entry.AccountId.IsValid() && EntryId.Compare(*Entry.AccountId))
			{
				return &Entry;
			}
		}
		return nullptr;
	}
};

using FGroupRosterJix = FGroupUserCollectionJix<FGroupMember, FGroupMemberJix>;
using FGroupInvitesJix = FGroupUserCollectionJix<FGroupMemberInvite, FGroupMemberInviteJix>;
using FGroupRequestsJix = FGroupUserCollectionJix<FGroupMemberRequest, FGroupMemberRequestJix>;
using FGroupBlacklistJix = FGroupUserCollectionJix<FGroupBlacklistEntry, FGroupBlacklistEntryJix>;
using FUserMembershipJix = FGroupUserCollectionJix<FUserMembershipEntry, FUserMembershipEntryJix>;
using FApplicationsJix = FGroupUserCollectionJix<FApplicationEntry, FApplicationEntryJix>;
using FInvitationsJix = FGroupUserCollectionJix<FInvitationEntry, FInvitationEntryJix>;
