// User collections on their own: the seven entry records' keys, the collection's order, lookups and copies.
#include "Groups/OnlineGroupsJix.h"
#include "TestSupport.h"

namespace
{
// The quotes keep two cases apart in the expected texts: an id object with empty text prints as ''
// and a null pointer prints as null.
FString IdText(const FUniqueNetIdPtr& Id)
{
	return Id.IsValid() ? FString::Printf(TEXT("'%s'"), *Id->ToString()) : FString(TEXT("null"));
}

// Zero ticks, which a date holds until one is read into it, print as a plain 0. Other dates turn
// back into ISO 8601 text with milliseconds, so the Date constant needs its ".000Z" to match
// character for character.
FString DateText(const FDateTime& Date)
{
	return Date.GetTicks() == 0 ? FString(TEXT("0")) : Date.ToIso8601();
}

// The id goes in through the constructor, the entries through the body parser. EXPECT_TRUE does
// not end the test when the parse fails: the body is printed and the collection comes back with
// whatever it holds.
template <typename CollectionType> CollectionType Parse(const TCHAR* Id, const FString& Body)
{
	CollectionType Collection(Id);
	EXPECT_TRUE(FOnlineGroupsJix::ParseJsonBody(Body, Collection)) << *Body;
	return Collection;
}

// Reads through CopyEntries rather than Elements, so order checks made with it also cover the
// copies a caller gets.
TArray<FString> RosterIds(const FGroupRosterJix& Roster)
{
	TArray<FGroupMember> Members;
	Roster.CopyEntries(Members);
	TArray<FString> Ids;
	for (const FGroupMember& Member : Members)
	{
		Ids.Add(IdText(Member.AccountId));
	}
	return Ids;
}

const TCHAR* const Date = TEXT("2026-01-02T03:04:05.000Z");
} // namespace

TEST(FGroupCollectionTest, EveryEntryTypeReadsItsKeys)
{
	// One body carries the keys of all seven record types, so each parse below has to pick its own
	// and pass over the rest. The ids differ (a1, h1, g1, o1), so a value that lands in the wrong
	// field shows.
	const FString Common = FString::Printf(TEXT("\"accountId\":\"a1\",\"groupHost\":\"h1\",\"sentAt\":\"%s\","
	                                            "\"joinedAt\":\"%s\",\"admin\":true,\"isOwner\":true,"
	                                            "\"applicant\":true,\"namespace\":\"ns1\",\"groupId\":\"g1\","
	                                            "\"name\":\"Crew\",\"owner\":\"o1\""),
	                                       Date, Date);
	const FString Body = TEXT("[{") + Common + TEXT("}]");

	const FGroupRosterJix Members = Parse<FGroupRosterJix>(TEXT("g1"), Body);
	// ASSERT ends the test on a wrong count, before Elements[0] is read.
	ASSERT_EQ(Members.Elements.Num(), 1);
	const FGroupMember& Member = Members.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %d %d %s"), *IdText(Member.AccountId), Member.bAdmin, Member.bIsOwner,
	                          *DateText(Member.JoinedAt)),
	          FString::Printf(TEXT("'a1' 1 1 %s"), Date));

	const FGroupInvitesJix Invites = Parse<FGroupInvitesJix>(TEXT("g1"), Body);
	ASSERT_EQ(Invites.Elements.Num(), 1);
	const FGroupMemberInvite& Invite = Invites.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %s %s"), *IdText(Invite.AccountId), *IdText(Invite.GroupHostId),
	                          *DateText(Invite.SentAt)),
	          FString::Printf(TEXT("'a1' 'h1' %s"), Date));

	const FGroupRequestsJix Requests = Parse<FGroupRequestsJix>(TEXT("g1"), Body);
	ASSERT_EQ(Requests.Elements.Num(), 1);
	const FGroupMemberRequest& Request = Requests.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %s"), *IdText(Request.AccountId), *DateText(Request.SentAt)),
	          FString::Printf(TEXT("'a1' %s"), Date));

	const FGroupBlacklistJix Blockeds = Parse<FGroupBlacklistJix>(TEXT("g1"), Body);
	ASSERT_EQ(Blockeds.Elements.Num(), 1);
	const FGroupBlacklistEntry& Blocked = Blockeds.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %d"), *IdText(Blocked.AccountId), Blocked.bIsApplicant),
	          FString(TEXT("'a1' 1")));

	const FUserMembershipJix Memberships = Parse<FUserMembershipJix>(TEXT("a1"), Body);
	ASSERT_EQ(Memberships.Elements.Num(), 1);
	const FUserMembershipEntry& Membership = Memberships.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %d %d %s %s %s %s %s"), *IdText(Membership.AccountId), Membership.bAdmin,
	                          Membership.bIsOwner, *DateText(Membership.JoinedAt), *Membership.Namespace,
	                          *IdText(Membership.GroupId), *Membership.Name.ToString(), *IdText(Membership.Owner)),
	          FString::Printf(TEXT("'a1' 1 1 %s ns1 'g1' Crew 'o1'"), Date));

	const FApplicationsJix Applications = Parse<FApplicationsJix>(TEXT("a1"), Body);
	ASSERT_EQ(Applications.Elements.Num(), 1);
	const FApplicationEntry& Application = Applications.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %s %s %s %s"), *IdText(Application.AccountId), *DateText(Application.SentAt),
	                          *IdText(Application.GroupId), *Application.Namespace, *Application.Name.ToString()),
	          FString::Printf(TEXT("'a1' %s 'g1' ns1 Crew"), Date));

	const FInvitationsJix Invitations = Parse<FInvitationsJix>(TEXT("a1"), Body);
	ASSERT_EQ(Invitations.Elements.Num(), 1);
	const FInvitationEntry& Invitation = Invitations.Elements[0];
	EXPECT_EQ(FString::Printf(TEXT("%s %s %s %s %s %s"), *IdText(Invitation.AccountId), *IdText(Invitation.GroupHostId),
	                          *DateText(Invitation.SentAt), *IdText(Invitation.GroupId), *Invitation.Namespace,
	                          *Invitation.Name.ToString()),
	          FString::Printf(TEXT("'a1' 'h1' %s 'g1' ns1 Crew"), Date));
}

TEST(FGroupCollectionTest, MissingOrMistypedKeysLeaveConstructionValuesAndIdsBecomeEmptyText)
{
	// Here owner is a number, admin is a string, and joinedAt is a string but no date; the parse
	// still succeeds. The absent accountId and groupId end up like the mistyped owner: an id
	// object with empty text, not a null pointer.
	const FUserMembershipJix Membership =
	    Parse<FUserMembershipJix>(TEXT("a1"), TEXT("[{\"owner\":7,\"admin\":\"yes\",\"joinedAt\":\"soon\"}]"));
	const FUserMembershipEntry& Entry = *Membership.Elements.begin();
	EXPECT_EQ(FString::Printf(TEXT("%s %s %s %d %s"), *IdText(Entry.AccountId), *IdText(Entry.Owner),
	                          *IdText(Entry.GroupId), Entry.bAdmin, *DateText(Entry.JoinedAt)),
	          FString(TEXT("'' '' '' 0 0")));

	const FGroupBlacklistJix Blacklist = Parse<FGroupBlacklistJix>(
	    TEXT("g1"), TEXT("[{\"accountId\":\"a1\"},{\"accountId\":\"a2\",\"applicant\":true}]"));
	ASSERT_EQ(Blacklist.Elements.Num(), 2);
	EXPECT_FALSE(Blacklist.Elements[0].bIsApplicant);
	EXPECT_TRUE(Blacklist.Elements[1].bIsApplicant);
}

TEST(FGroupCollectionTest, ListsKeepResponseOrderUnderTheirOwnId)
{
	const FString Two = TEXT("[{\"accountId\":\"a1\"},{\"accountId\":\"a2\"}]");
	struct FCase
	{
		FString Body;
		TArray<FString> Expected;
	};
	// The first two bodies hold the same array, bare and under "elements", and must read alike. An
	// empty object, or "elements" holding an object instead of an array, is still a successful
	// parse with no entries.
	const FCase Cases[] = {
	    {Two, {TEXT("'a1'"), TEXT("'a2'")}},
	    {TEXT("{\"total\":2,\"elements\":") + Two + TEXT("}"), {TEXT("'a1'"), TEXT("'a2'")}},
	    {TEXT("{}"), {}},
	    {TEXT("{\"elements\":{\"accountId\":\"a1\"}}"), {}},
	    // A value that is no object keeps its place, without ids.
	    {TEXT("[{\"accountId\":\"a1\"},null,{\"accountId\":\"a2\"}]"), {TEXT("'a1'"), TEXT("null"), TEXT("'a2'")}},
	    {TEXT("[{}]"), {TEXT("''")}},
	};
	for (const FCase& Case : Cases)
	{
		const FGroupRosterJix Roster = Parse<FGroupRosterJix>(TEXT("group-1"), Case.Body);
		EXPECT_EQ(RosterIds(Roster), Case.Expected) << *Case.Body;
		// Key and id come from the constructor's text, whatever the body holds.
		EXPECT_EQ(Roster.GetCacheKey(), FString(TEXT("group-1")));
		EXPECT_EQ(Roster.GetCollectionId()->ToString(), FString(TEXT("group-1")));
	}
	EXPECT_EQ(FGroupRosterJix(nullptr).GetCacheKey(), FString());
}

TEST(FGroupCollectionTest, GetEntryFindsTheFirstExactMatchAndSkipsEntriesWithoutId)
{
	// By index: 0 has no id, 1 is a1 with admin set, 2 is a1 again without it, 3 is A2 in upper
	// case.
	FGroupRosterJix Roster = Parse<FGroupRosterJix>(
	    TEXT("g1"), TEXT("[null,{\"accountId\":\"a1\",\"admin\":true},{\"accountId\":\"a1\"},{\"accountId\":\"A2\"}]"));
	const FGroupRosterJix& ConstRoster = Roster;
	struct FCase
	{
		const TCHAR* Id;
		int32 ExpectedIndex;
	};
	// a1 sits at 1 and 2, and the lower index wins. A2 is found at 3, but a2 and A1 match nothing
	// because case counts. An index of -1 stands for no match.
	const FCase Cases[] = {{TEXT("a1"), 1}, {TEXT("A2"), 3}, {TEXT("a2"), -1}, {TEXT("A1"), -1}, {TEXT(""), -1}};
	for (const FCase& Case : Cases)
	{
		const FUniqueNetIdString Id(Case.Id);
		// Comparing addresses shows that GetEntry returns the element inside the collection, not a
		// copy, so the pointer must not be kept across a change to Elements.
		const FGroupMember* Expected = Case.ExpectedIndex < 0 ? nullptr : &Roster.Elements[Case.ExpectedIndex];
		EXPECT_EQ(ConstRoster.GetEntry(Id), Expected) << Case.Id;
		EXPECT_EQ(Roster.GetEntry(Id), Expected) << Case.Id;
	}
	ASSERT_NE(Roster.GetEntry(FUniqueNetIdString(TEXT("a1"))), nullptr);
	EXPECT_TRUE(Roster.GetEntry(FUniqueNetIdString(TEXT("a1")))->bAdmin);
}

TEST(FGroupCollectionTest, CopyEntriesReplacesTheCallersArrayAndSharesIds)
{
	const FGroupRosterJix Roster =
	    Parse<FGroupRosterJix>(TEXT("g1"), TEXT("[{\"accountId\":\"a1\"},7,{\"accountId\":\"a2\"}]"));
	TArray<FGroupMember> Members;
	// Five default entries go in first: a copy that appended would give 8, not 3.
	Members.AddDefaulted(5);
	Roster.CopyEntries(Members);
	ASSERT_EQ(Members.Num(), 3);
	// This compares pointers, so equal text held in two separate id objects would fail.
	EXPECT_EQ(Members[0].AccountId, Roster.Elements[0].AccountId);
	EXPECT_FALSE(Members[1].AccountId.IsValid());
	EXPECT_EQ(IdText(Members[2].GetId()), FString(TEXT("'a2'")));

	const FGroupRosterJix Empty = Parse<FGroupRosterJix>(TEXT("g1"), TEXT("{}"));
	// An empty collection must still clear the three entries left by the copy above.
	Empty.CopyEntries(Members);
	EXPECT_EQ(Members.Num(), 0);
}
