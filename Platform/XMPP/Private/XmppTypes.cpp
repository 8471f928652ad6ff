/*
 * Converts the XMPP value types to text and splits addresses and resources back into parts.
 * GetFullPath builds on GetBareId and supplies the addresses in the debug strings, while
 * FromFullJid does the reverse split. CreateResource and ParseResource share one layout and must
 * change together. No call leaves state behind for another.
 */
#include "XmppConnection.h"

const TCHAR* EXmppLoginStatus::ToString(Type Status)
{
	switch (Status)
	{
	case LoggedIn:
		return TEXT("LoggedIn");
	case LoggedOut:
		return TEXT("LoggedOut");
	}
	// A value outside the enum, such as one cast from an integer, ends here, so the result is
	// never null and can go straight into a %s.
	return TEXT("Unknown");
}

const TCHAR* EXmppPresenceStatus::ToString(Type Status)
{
	switch (Status)
	{
	case Online:
		return TEXT("Online");
	case Offline:
		return TEXT("Offline");
	case Away:
		return TEXT("Away");
	case ExtendedAway:
		return TEXT("ExtendedAway");
	case DoNotDisturb:
		return TEXT("DoNotDisturb");
	case Chat:
		return TEXT("Chat");
	}
	return TEXT("Unknown");
}

const TCHAR* EXmppChatMemberAffiliation::ToString(Type Affiliation)
{
	switch (Affiliation)
	{
	case Owner:
		return TEXT("Owner");
	case Admin:
		return TEXT("Admin");
	case Member:
		return TEXT("Member");
	case Outcast:
		return TEXT("Outcast");
	// Shares the final return with out-of-range values, so both print as "None".
	case None:
		break;
	}
	return TEXT("None");
}

const TCHAR* EXmppChatMemberRole::ToString(Type Role)
{
	switch (Role)
	{
	case Moderator:
		return TEXT("Moderator");
	case Participant:
		return TEXT("Participant");
	case Visitor:
		return TEXT("Visitor");
	case None:
		break;
	}
	return TEXT("None");
}

FString FXmppUserJid::GetBareId() const
{
	if (Id.IsEmpty())
		return Domain;
	// An id without a domain is returned bare; FromFullJid would read that text back as a domain,
	// because it has no "@".
	if (Domain.IsEmpty())
		return Id;
	return Id + TEXT("@") + Domain;
}

FString FXmppUserJid::GetFullPath() const
{
	FString Result = GetBareId();
	if (!Resource.IsEmpty())
		Result += TEXT("/") + Resource;
	return Result;
}

FXmppUserJid FXmppUserJid::FromFullJid(const FString& Jid)
{
	FXmppUserJid Result;
	FString Rest = Jid;
	int32 Slash = Rest.Find(TEXT("/"), ESearchCase::CaseSensitive);
	if (Slash != INDEX_NONE)
	{
		Result.Resource = Rest.Mid(Slash + 1);
		Rest = Rest.Left(Slash);
	}
	int32 At = Rest.Find(TEXT("@"), ESearchCase::CaseSensitive);
	if (At != INDEX_NONE)
	{
		Result.Id = Rest.Left(At);
		Result.Domain = Rest.Mid(At + 1);
	}
	else
	{
		Result.Domain = Rest;
	}
	return Result;
}

static const TCHAR* const ResourceVersionPrefix = TEXT("V2:");

bool FXmppUserJid::ParseResource(const FString& InResource, FString& OutAppId, FString& OutPlatform)
{
	// Cleared before any test so that each early return leaves both outputs empty. InResource must
	// therefore not be the same string as an output.
	OutAppId.Empty();
	OutPlatform.Empty();
	if (!InResource.StartsWith(ResourceVersionPrefix, ESearchCase::CaseSensitive))
		return false;
	// 3 is the length of ResourceVersionPrefix; change the two together.
	const FString Rest = InResource.Mid(3);
	int32 First = Rest.Find(TEXT(":"), ESearchCase::CaseSensitive);
	if (First == INDEX_NONE)
		return false;
	// For "V2:App:Linux:abc", Rest is "App:Linux:abc", First is 3 and Second is 9, so the platform
	// is the 5 characters from index 4. Whatever follows the second colon is ignored and may hold
	// colons itself.
	int32 Second = Rest.Find(TEXT(":"), ESearchCase::CaseSensitive, ESearchDir::FromStart, First + 1);
	if (Second == INDEX_NONE)
		return false;
	OutAppId = Rest.Left(First);
	OutPlatform = Rest.Mid(First + 1, Second - First - 1);
	return true;
}

FString FXmppUserJid::CreateResource(const FString& AppId, const FString& Platform, const FString& ClientResource)
{
	return FString(ResourceVersionPrefix) + AppId + TEXT(":") + Platform + TEXT(":") + ClientResource;
}

bool FXmppUserPresence::operator==(const FXmppUserPresence& Other) const
{
	return Status == Other.Status && bIsAvailable == Other.bIsAvailable && AppId == Other.AppId &&
	       Platform == Other.Platform && StatusStr == Other.StatusStr && UserJid == Other.UserJid;
}

FString FXmppUserPresence::ToDebugString() const
{
	return FString::Printf(TEXT("%s Status=%s Available=%s AppId=%s Platform=%s Sent=%s"), *UserJid.GetFullPath(),
	                       EXmppPresenceStatus::ToString(Status), bIsAvailable ? TEXT("true") : TEXT("false"), *AppId,
	                       *Platform, *SentTime.ToIso8601());
}

FString FXmppRoomConfig::ToDebugString() const
{
	return FString::Printf(TEXT("Name=%s Private=%s Persistent=%s MaxHistory=%d"), *RoomName,
	                       bIsPrivate ? TEXT("true") : TEXT("false"), bIsPersistent ? TEXT("true") : TEXT("false"),
	                       MaxHistory);
}

FString FXmppRoomInfo::ToDebugString() const
{
	return FString::Printf(TEXT("Id=%s Owner=%s Subject=%s Private=%s"), *Id, *OwnerId, *Subject,
	                       bIsPrivate ? TEXT("true") : TEXT("false"));
}

FString FXmppChatMember::ToDebugString() const
{
	return FString::Printf(TEXT("Nick=%s Jid=%s RealJid=%s Affil=%s Role=%s"), *Nickname, *MemberJid.GetFullPath(),
	                       *UserPresence.UserJid.GetFullPath(), EXmppChatMemberAffiliation::ToString(Affiliation),
	                       EXmppChatMemberRole::ToString(Role));
}
