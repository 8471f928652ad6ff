// The profile and its manager: set-up after login, queries and their completion, sharing and URL keys, profile
// lookup, profile types and ids, and items bound to their template assets.
#include "JixProfileGroup.h"
#include "ProfileTestSupport.h"
#include "Interfaces/IHttpResponse.h"
#include "QzJixUrlContext.h"

using namespace QzTest;

namespace
{
// A profile whose library entry points the test may call.
class UTestProfile : public UQzJixProfile
{
	// The using declarations below make inherited entry points public, so tests can call them
	// directly, without a group or a query.
	DECLARE_JIX_CLASS(UTestProfile, UQzJixProfile)
	using UQzJixProfile::CreateItemInstance;
	using UQzJixProfile::Initialize;
	using UQzJixProfile::ItemPostLoad;
	using UQzJixProfile::JsonObjectToUStructInternal;
	using UQzJixProfile::ResetAccount_HttpRequestComplete;
	using UQzJixProfile::UQzJixProfile;
	// Gives null for an item type without a mapping.
	UClass* MappedClass(const FString& ItemType) const { return ItemClasses.FindRef(ItemType); }
};

// What a manager's caller heard.
struct FHeard
{
	// Counted rather than flagged, so that a callback which comes twice, or not at all, is
	// noticed.
	int32 Calls = 0;
	bool bSuccess = false;
	FString Text;
};

// The callback holds its own share of the record, so it can still run after the test has let go of
// its pointer.
FQzJixRequestComplete Listener(const std::shared_ptr<FHeard>& Heard)
{
	return FQzJixRequestComplete::CreateLambda(
	    [Heard](bool bSuccess, const FText& Text)
	    {
		    ++Heard->Calls;
		    Heard->bSuccess = bSuccess;
		    Heard->Text = Text.ToString();
	    });
}

// An answer with a status code and nothing else.
class FCodeOnlyResponse : public IHttpResponse
{
public:
	explicit FCodeOnlyResponse(int32 InCode) : Code(InCode) {}
	int32 GetResponseCode() const override { return Code; }
	// A body with recognisable text, so that a test can check that it does not turn up in the
	// error message.
	FString GetContentAsString() const override { return TEXT("secret body"); }
	FString GetURL() const override { return FString(); }
	FString GetURLParameter(const FString&) const override { return FString(); }
	FString GetHeader(const FString&) const override { return FString(); }
	TArray<FString> GetAllHeaders() const override { return {}; }
	FString GetContentType() const override { return FString(); }
	uint64 GetContentLength() const override { return 0; }
	const TArray<uint8>& GetContent() const override { return Content; }

private:
	int32 Code;
	TArray<uint8> Content;
};

// Only the success flag and the message are set; the other fields keep their defaults.
FJixQueryResult Failure(const FString& Message)
{
	FJixQueryResult Result(false);
	Result.ErrorMessage = FText::FromString(Message);
	return Result;
}

class QzJixProfileTest : public FProfileTest
{
protected:
	void SetUp() override
	{
		FProfileTest::SetUp();
		Manager = MakeOwned<UQzJixProfileManager>();
		Heard = std::make_shared<FHeard>();
	}
	void TearDown() override
	{
		// The manager goes before the base class pumps frames, so completions that are still
		// queued find it gone instead of using it halfway through tear-down.
		Manager.reset();
		FProfileTest::TearDown();
	}

	// This and the next three helpers read members by their reflected names. Renaming one of those
	// members still compiles and fails only when the check in Field runs.
	bool Valid() { return Field<bool>(Manager.get(), TEXT("bJixProfileValid")); }
	int32 InFlight() { return Field<int32>(Manager.get(), TEXT("ProfileRequestsInFlight")); }
	UJixProfileGroup* Group() { return Field<UJixProfileGroup*>(Manager.get(), TEXT("ProfileGroup")); }
	TArray<UQzJixProfileBase*>& Slots()
	{
		// Returned by reference, so that a test can also empty a slot. The array is indexed by
		// profile type.
		return Field<TArray<UQzJixProfileBase*>>(Manager.get(), TEXT("ActiveProfiles"));
	}
	int32 ProfileWarnings() const { return Log.Count(TEXT("UQzJixProfileManager::GetJixProfile - Profile ")); }
	const TArray<FJixProfileQuery>& Queries() const { return FJixProfileService::Get().GetQueries(); }

	TOwned<UQzJixProfileManager> Manager;
	std::shared_ptr<FHeard> Heard;
	// One id object used for both roles. Sharing is judged by the object and not by its text, so
	// passing this twice gives an account that is not shared.
	TSharedRef<const FUniqueNetId> Player = FUniqueNetIdString::Create(TEXT("acct-1"));
};
} // namespace

IMPLEMENT_JIX_CLASS(UTestProfile, "/Script/QzJixProfileTests", nullptr, CLASS_None, nullptr)

TEST_F(QzJixProfileTest, InitCreatesGroupAndProfileAndReportsTheDisplayName)
{
	// Asking before Init gives null without a warning; the warning is kept for a manager that has
	// been set up.
	EXPECT_EQ(Manager->GetJixProfile(EQzJixProfile::Profile), nullptr);
	EXPECT_EQ(ProfileWarnings(), 0);
	EXPECT_TRUE(Manager->GetAccountId().IsEmpty());

	Manager->Init(Player, Player, TEXT("Skald"), Listener(Heard));
	UJixProfileGroup* ProfileGroup = Group();
	ASSERT_NE(ProfileGroup, nullptr);
	EXPECT_FALSE(ProfileGroup->IsForServer());
	EXPECT_TRUE(ProfileGroup->IsForLocalPlayer());
	EXPECT_EQ(ProfileGroup->GetAccountId().GetUniqueNetId().Get(), &Player.Get());
	EXPECT_EQ(ProfileGroup->GetPlayerName(), FString(TEXT("Skald")));
	// The group keeps a credentials id only for a shared account, so null here goes with the false
	// below.
	EXPECT_EQ(ProfileGroup->GetCredentialsAccountId(), nullptr);
	EXPECT_FALSE(Manager->IsSharedAccount());
	EXPECT_EQ(Manager->GetAccountId(), FString(TEXT("acct-1")));

	// The query has started, and the profile counts as valid before its completion arrives.
	EXPECT_TRUE(Valid());
	EXPECT_EQ(InFlight(), 1);
	EXPECT_EQ(Heard->Calls, 0);
	ASSERT_EQ(Queries().Num(), 1);
	// Compared case-sensitively because FString's == would also accept "Profile0", the form before
	// its first letter is lowered.
	EXPECT_TRUE(Queries()[0].ProfileId.Equals(TEXT("profile0"), ESearchCase::CaseSensitive));
	EXPECT_EQ(Queries()[0].UrlConfig, FString(TEXT("JixClientCommandUrl")));
	EXPECT_EQ(Queries()[0].Credentials, EContextCredentials::CXC_Client);

	UQzJixProfile* Profile = Manager->GetJixProfileAs<UQzJixProfile>(EQzJixProfile::Profile);
	ASSERT_NE(Profile, nullptr);
	EXPECT_EQ(Profile->GetProfileGroup(), ProfileGroup);
	EXPECT_EQ(Profile->GetProfileId(), FString(TEXT("profile0")));
	EXPECT_EQ(Profile->ProfileType, EQzJixProfile::Profile);
	EXPECT_EQ(Profile->GetProfileManager().Get(), Manager.get());
	EXPECT_EQ(Profile->GetOuter(), ProfileGroup);
	// The array has one slot per type, None and Profile. The None slot stays null, so code that
	// walks the array has to skip nulls.
	EXPECT_EQ(Slots().Num(), 2);
	EXPECT_EQ(Slots()[EQzJixProfile::None], nullptr);
	EXPECT_EQ(Slots()[EQzJixProfile::Profile], Profile);

	Pump();
	EXPECT_EQ(Heard->Calls, 1);
	EXPECT_TRUE(Heard->bSuccess);
	// The backend serves no display name here, so the name given to Init comes back.
	EXPECT_EQ(Heard->Text, FString(TEXT("Skald")));
	EXPECT_EQ(InFlight(), 0);
	EXPECT_TRUE(Valid());
	EXPECT_EQ(ProfileWarnings(), 0);
}

TEST_F(QzJixProfileTest, SharingIsJudgedByIdObjects)
{
	struct FCase
	{
		const TCHAR* Name;
		TSharedPtr<const FUniqueNetId> Game;
		TSharedPtr<const FUniqueNetId> Credentials;
		bool bShared;
	};
	const TSharedPtr<const FUniqueNetId> Same = Player;
	// The second row is the telling one: equal text in another object counts as shared. Missing or
	// invalid credentials do not, while credentials without a game id do.
	const TArray<FCase> Cases = {
	    {TEXT("same object"), Same, Same, false},
	    {TEXT("equal value, other object"), Same, FUniqueNetIdString::Create(TEXT("acct-1")), true},
	    {TEXT("other account"), Same, FUniqueNetIdString::Create(TEXT("acct-2")), true},
	    {TEXT("no credentials"), Same, nullptr, false},
	    {TEXT("invalid credentials"), Same, FUniqueNetIdString::Create(TEXT("")), false},
	    {TEXT("credentials only"), nullptr, Same, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Clears the count of failed ensures, so that the zero expected below belongs to this row
		// alone.
		FEnsure::ResetForTests();
		// Empties the list of queries, so that each row sees one query and can look at index 0.
		FJixProfileService::Get().Reset();
		TOwned<UQzJixProfileManager> Shared = MakeOwned<UQzJixProfileManager>();
		Shared->Init(Case.Game, Case.Credentials, TEXT("Skald"), FQzJixRequestComplete());
		EXPECT_EQ(Shared->IsSharedAccount(), Case.bShared);
		UJixProfileGroup* ProfileGroup = Field<UJixProfileGroup*>(Shared.get(), TEXT("ProfileGroup"));
		EXPECT_EQ(ProfileGroup->GetCredentialsAccountId().Get(), Case.bShared ? Case.Credentials.Get() : nullptr);
		EXPECT_EQ(FEnsure::GetFailureCount(), 0);
		ASSERT_EQ(FJixProfileService::Get().GetQueries().Num(), 1);
		// Sharing changes which URL key is used but not the kind of credentials, which stay those
		// of the client.
		EXPECT_EQ(FJixProfileService::Get().GetQueries()[0].UrlConfig,
		          FString(Case.bShared ? TEXT("JixSharedCommandUrl") : TEXT("JixClientCommandUrl")));
		EXPECT_EQ(FJixProfileService::Get().GetQueries()[0].Credentials, EContextCredentials::CXC_Client);
		UQzJixProfileBase* Profile = Shared->GetJixProfile(EQzJixProfile::Profile);
		EXPECT_EQ(Profile->IsSharedProfile(), Case.bShared);
		// A context built from the profile has to choose the same key as the query that Init sent.
		const FQzUrlContext ForProfile(*Profile, FJixQueryComplete());
		EXPECT_EQ(ForProfile.GetContext().UrlConfig,
		          FString(Case.bShared ? TEXT("JixSharedCommandUrl") : TEXT("JixClientCommandUrl")));
		// Lets the query complete while this row's manager still exists, before the next row
		// resets the backend.
		Pump();
	}
}

// Without an id the group is still made, but there are no slots and no query, and the listener is
// not called even after pumping. A caller must not wait for the callback in this case.
TEST_F(QzJixProfileTest, NoAccountIdsMarksInvalidAndQueriesNothing)
{
	Manager->Init(nullptr, nullptr, TEXT("Nobody"), Listener(Heard));
	EXPECT_FALSE(Valid());
	EXPECT_NE(Group(), nullptr);
	EXPECT_TRUE(Slots().IsEmpty());
	Pump();
	EXPECT_EQ(Heard->Calls, 0);
	EXPECT_TRUE(Queries().IsEmpty());
	// With no slots filled in, the lookup gives null without a warning, just as before Init.
	EXPECT_EQ(Manager->GetJixProfile(EQzJixProfile::Profile), nullptr);
	EXPECT_EQ(ProfileWarnings(), 0);
}

TEST_F(QzJixProfileTest, DisplayNameComesFromTheProfileStatWhenSet)
{
	struct FCase
	{
		const TCHAR* Name;
		TSharedPtr<FJsonValue> Stat;
		const TCHAR* Expected;
	};
	const TArray<FCase> Cases = {
	    {TEXT("stat set"), MakeShared<FJsonValueString>(TEXT("Backend Name")), TEXT("Backend Name")},
	    {TEXT("stat empty"), MakeShared<FJsonValueString>(TEXT("")), TEXT("Skald")},
	    {TEXT("stat missing"), nullptr, TEXT("Skald")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FJixServedProfile Served;
		// The row without a value leaves the key out altogether, which is a different case from a
		// stat that is present.
		if (Case.Stat)
			Served.Stats.Add(TEXT("displayName"), Case.Stat);
		// Set before Init, whose query is what brings the stats into the profile.
		FJixProfileService::Get().SetProfile(TEXT("profile0"), Served);
		auto Local = std::make_shared<FHeard>();
		// The same manager is set up again in each row. A listener of its own per row shows that
		// one Init gives one callback.
		Manager->Init(Player, Player, TEXT("Skald"), Listener(Local));
		Pump();
		EXPECT_EQ(Local->Calls, 1);
		EXPECT_TRUE(Local->bSuccess);
		EXPECT_EQ(Local->Text, FString(Case.Expected));
	}
}

TEST_F(QzJixProfileTest, FailedQueryReportsTheErrorAndInvalidates)
{
	// A queued result answers the next query in place of the served profile.
	FJixProfileService::Get().QueueQueryResult(Failure(TEXT("errors.profile.not_found")));
	Manager->Init(Player, Player, TEXT("Skald"), Listener(Heard));
	// Init marks the profile valid as soon as the query is sent, so this stays true until the
	// failure arrives. Validity right after Init says nothing about the answer.
	EXPECT_TRUE(Valid());
	Pump();
	EXPECT_EQ(Heard->Calls, 1);
	EXPECT_FALSE(Heard->bSuccess);
	EXPECT_EQ(Heard->Text, FString(TEXT("errors.profile.not_found")));
	EXPECT_FALSE(Valid());

	// A completion that is not required after that failure reports (false, empty).
	auto Later = std::make_shared<FHeard>();
	// The result passed in says success, but the caller hears the invalid state that the failed
	// query left behind. The count of running queries stays at 0 and does not fall to -1.
	Manager->OnJixRpcComplete(FJixQueryResult(true), Listener(Later), false);
	EXPECT_EQ(Later->Calls, 1);
	EXPECT_FALSE(Later->bSuccess);
	EXPECT_TRUE(Later->Text.IsEmpty());
	EXPECT_EQ(InFlight(), 0);
}

TEST_F(QzJixProfileTest, OnlyTheCompletionThatEndsTheQueriesCallsBack)
{
	struct FCase
	{
		const TCHAR* Name;
		bool bFirst;
		bool bSecond;
	};
	for (const FCase& Case :
	     {FCase{TEXT("fail then succeed"), false, true}, FCase{TEXT("succeed then fail"), true, false}})
	{
		SCOPED_TRACE(Case.Name);
		FJixProfileService::Get().Reset();
		// Results are handed out in the order they are queued: the first to the query from Init,
		// the second to the refresh.
		FJixProfileService::Get().QueueQueryResult(Case.bFirst ? FJixQueryResult(true) : Failure(TEXT("first")));
		FJixProfileService::Get().QueueQueryResult(Case.bSecond ? FJixQueryResult(true) : Failure(TEXT("second")));
		auto First = std::make_shared<FHeard>();
		auto Second = std::make_shared<FHeard>();
		Manager->Init(Player, Player, TEXT("Skald"), Listener(First));
		Manager->RefreshActiveProfile(EQzJixProfile::Profile, Listener(Second));
		// Two queries are running. The first completion brings the count to 1 and calls nobody;
		// the second brings it to 0 and calls its own listener.
		EXPECT_EQ(InFlight(), 2);
		Pump();
		EXPECT_EQ(First->Calls, 0);
		EXPECT_EQ(Second->Calls, 1);
		// The last result alone decides. Fail then succeed ends valid with "Skald", and succeed
		// then fail ends invalid with "second"; the earlier result is not reported.
		EXPECT_EQ(Second->bSuccess, Case.bSecond);
		EXPECT_EQ(Second->Text, FString(Case.bSecond ? TEXT("Skald") : TEXT("second")));
		EXPECT_EQ(Valid(), Case.bSecond);
		EXPECT_EQ(InFlight(), 0);
	}
}

TEST_F(QzJixProfileTest, TypesWithoutAProfileInTheirSlot)
{
	Manager->Init(Player, Player, TEXT("Skald"), Listener(Heard));
	Pump();
	ASSERT_EQ(Heard->Calls, 1);
	// Noted now, so that the end of the loop can show that none of the calls sent a query.
	const int32 QueriesBefore = Queries().Num();
	for (EQzJixProfile::Type Type : {EQzJixProfile::None, EQzJixProfile::MAX})
	{
		SCOPED_TRACE(*EQzJixProfile::ToString(Type));
		// Cleared for each type, so that exactly one warning is expected for each.
		Log.Clear();
		EXPECT_EQ(Manager->GetJixProfile(Type), nullptr);
		EXPECT_EQ(ProfileWarnings(), 1);
		EXPECT_TRUE(Log.Contains(FString::Printf(TEXT("UQzJixProfileManager::GetJixProfile - Profile %s - If running "
		                                              "game on Jix, this should not happen, please report."),
		                                         *EQzJixProfile::ToString(Type))));
		// Both methods take a type and a listener, so one loop over member pointers covers them.
		for (auto Start : {&UQzJixProfileManager::CreateAndQueryProfile, &UQzJixProfileManager::RefreshActiveProfile})
		{
			auto Local = std::make_shared<FHeard>();
			// Starts as true, so that the false expected below can only have come from the
			// callback.
			Local->bSuccess = true;
			(Manager.get()->*Start)(Type, Listener(Local));
			// Checked before a frame is pumped: for a type without a profile the answer comes
			// within the call itself.
			EXPECT_EQ(Local->Calls, 1);
			EXPECT_FALSE(Local->bSuccess);
			EXPECT_TRUE(Local->Text.IsEmpty());
			EXPECT_EQ(InFlight(), 0);
		}
		EXPECT_EQ(Manager->CreateProfile(Type, 0, true), nullptr);
	}
	Pump();
	EXPECT_EQ(Queries().Num(), QueriesBefore);
	EXPECT_EQ(Heard->Calls, 1);
	EXPECT_EQ(Slots()[EQzJixProfile::None], nullptr);

	// An emptied slot answers with a profile made for the asking, neither stored nor queried.
	UQzJixProfileBase* Active = Slots()[EQzJixProfile::Profile];
	Slots()[EQzJixProfile::Profile] = nullptr;
	Log.Clear();
	UQzJixProfileBase* Made = Manager->GetJixProfile(EQzJixProfile::Profile);
	EXPECT_EQ(ProfileWarnings(), 1);
	// The same pointer as before: the slot was emptied, but the group still holds the profile and
	// gives it back.
	EXPECT_EQ(Made, Active);
	// The lookup does not write to the slot, so a second call would warn again.
	EXPECT_EQ(Slots()[EQzJixProfile::Profile], nullptr);
	EXPECT_EQ(Queries().Num(), QueriesBefore);
}

TEST_F(QzJixProfileTest, CreateProfileAddsToTheGroupWithoutActivating)
{
	Manager->Init(Player, Player, TEXT("Skald"), FQzJixRequestComplete());
	// The index becomes the number in the id, so 12 gives "profile12" beside the "profile0" that
	// Init made.
	UQzJixProfileBase* Twelve = Manager->CreateProfile(EQzJixProfile::Profile, 12, false);
	ASSERT_NE(Twelve, nullptr);
	EXPECT_EQ(Twelve->GetProfileId(), FString(TEXT("profile12")));
	EXPECT_EQ(Twelve->GetProfileManager().Get(), Manager.get());
	EXPECT_NE(Manager->GetJixProfile(EQzJixProfile::Profile), Twelve);
	// With false as the last argument an existing profile of that id is handed back.
	EXPECT_EQ(Manager->CreateProfile(EQzJixProfile::Profile, 12, false), Twelve);
	// With true the group must end up holding the returned profile. Twelve is not used after this,
	// because the call may have replaced it.
	UQzJixProfileBase* Replaced = Manager->CreateProfile(EQzJixProfile::Profile, 12, true);
	ASSERT_NE(Replaced, nullptr);
	EXPECT_EQ(Group()->FindProfile(TEXT("profile12")), Replaced);
	// Finishes the query from Init while the manager still exists.
	Pump();
}

TEST_F(QzJixProfileTest, ManagerGoneBeforeCompletionHearsNothing)
{
	Manager->Init(Player, Player, TEXT("Skald"), Listener(Heard));
	// A weak reference, because destroying the manager takes its group and profiles with it and a
	// raw pointer would dangle.
	TWeakObjectPtr<UQzJixProfileBase> Profile(Manager->GetJixProfile(EQzJixProfile::Profile));
	ASSERT_TRUE(Profile.IsValid());
	Manager.reset();
	EXPECT_FALSE(Profile.IsValid());
	// The query was already sent, so its completion still comes. It has to find the manager gone
	// and leave the listener alone.
	Pump();
	EXPECT_EQ(Heard->Calls, 0);
}

TEST_F(QzJixProfileTest, ProfileWithoutManagerIsNotShared)
{
	TOwned<UQzJixProfileManager> Shared = MakeOwned<UQzJixProfileManager>();
	Shared->Init(Player, FUniqueNetIdString::Create(TEXT("acct-9")), TEXT("Skald"), FQzJixRequestComplete());
	UQzJixProfileBase* Profile = Shared->GetJixProfile(EQzJixProfile::Profile);
	ASSERT_TRUE(Profile->IsSharedProfile());
	// Made without a manager to ask, so it has to answer "not shared" and use the client key
	// instead of following a null pointer.
	TOwned<UTestProfile> Orphan = MakeOwned<UTestProfile>();
	EXPECT_FALSE(Orphan->IsSharedProfile());
	EXPECT_EQ(FQzUrlContext(*Orphan, FJixQueryComplete()).GetContext().UrlConfig, FString(TEXT("JixClientCommandUrl")));
	// A context can also be built from the manager itself, and then follows the manager's own
	// sharing.
	EXPECT_EQ(FQzUrlContext(*Shared, FJixQueryComplete()).GetContext().UrlConfig, FString(TEXT("JixSharedCommandUrl")));
	EXPECT_EQ(FQzUrlContext(*Shared, FJixQueryComplete()).GetContext().Credentials, EContextCredentials::CXC_Client);
	Pump();
}

TEST_F(QzJixProfileTest, ReInitReplacesGroupAndQueriesAgain)
{
	Manager->Init(Player, Player, TEXT("First"), Listener(Heard));
	Pump();
	UJixProfileGroup* FirstGroup = Group();
	auto Again = std::make_shared<FHeard>();
	TSharedRef<const FUniqueNetId> Other = FUniqueNetIdString::Create(TEXT("acct-2"));
	Manager->Init(Other, Other, TEXT("Second"), Listener(Again));
	// FirstGroup is only compared by address, as the old group may no longer exist after the
	// second Init.
	EXPECT_NE(Group(), FirstGroup);
	EXPECT_EQ(Manager->GetAccountId(), FString(TEXT("acct-2")));
	EXPECT_EQ(Manager->GetJixProfile(EQzJixProfile::Profile)->GetProfileGroup(), Group());
	Pump();
	// The first listener stays at one call, so the second query answers only the listener that
	// came with it.
	EXPECT_EQ(Heard->Calls, 1);
	EXPECT_EQ(Again->Calls, 1);
	EXPECT_EQ(Again->Text, FString(TEXT("Second")));
	EXPECT_EQ(Queries().Num(), 2);
}

TEST_F(QzJixProfileTest, ProfileTypesNamesAndIds)
{
	EXPECT_TRUE(EQzJixProfile::ToString(EQzJixProfile::None).Equals(TEXT("None"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(EQzJixProfile::ToString(EQzJixProfile::Profile).Equals(TEXT("Profile"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(EQzJixProfile::ToString(EQzJixProfile::MAX).Equals(TEXT("MAX"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(
	    EQzJixProfile::ToProfileId(EQzJixProfile::Profile, 0).Equals(TEXT("profile0"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(
	    EQzJixProfile::ToProfileId(EQzJixProfile::Profile, 12).Equals(TEXT("profile12"), ESearchCase::CaseSensitive));
	TArray<EQzJixProfile::Type> Types;
	for (EQzJixProfile::Type Type : EQzJixProfile::Range)
		Types.Add(Type);
	// The range stops before MAX, which is a bound and not a profile type.
	EXPECT_EQ(Types, (TArray<EQzJixProfile::Type>{EQzJixProfile::None, EQzJixProfile::Profile}));

	struct FCase
	{
		const TCHAR* Id;
		EQzJixProfile::Type Before;
		EQzJixProfile::Type After;
	};
	// The type is found by comparing the start of the id with the type names, ignoring case:
	// "PROFILEx" gives Profile and "noneAtAll" gives None. An id that matches neither keeps the
	// type set before, which is why "common" is run from both starting values.
	for (const FCase& Case : {FCase{TEXT("profile0"), EQzJixProfile::None, EQzJixProfile::Profile},
	                          FCase{TEXT("PROFILEx"), EQzJixProfile::None, EQzJixProfile::Profile},
	                          FCase{TEXT("noneAtAll"), EQzJixProfile::Profile, EQzJixProfile::None},
	                          FCase{TEXT("common"), EQzJixProfile::Profile, EQzJixProfile::Profile},
	                          FCase{TEXT("common"), EQzJixProfile::None, EQzJixProfile::None}})
	{
		TOwned<UTestProfile> Profile = MakeOwned<UTestProfile>();
		Profile->ProfileType = Case.Before;
		Profile->Initialize(nullptr, Case.Id);
		EXPECT_EQ(Profile->ProfileType, Case.After) << Case.Id;
		// Initialize also fills the class map. "Item" has an entry and "Card" has none, so card
		// items stay unbound when a profile loads.
		EXPECT_EQ(Profile->MappedClass(TEXT("Item")), UQZProfileItem::StaticClass());
		EXPECT_EQ(Profile->MappedClass(TEXT("Card")), nullptr);
	}
}

TEST_F(QzJixProfileTest, TemplateAssetsAreFoundByNameAfterTheFirstPoint)
{
	UObject* Hat = Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("Hat"));
	UObject* Dotted = Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("a.b"));
	UObject* Variant = Assets.Make(UQZProfileItemVariant::StaticClass(), TEXT("Items"), TEXT("Cape"));
	Assets.Make(UQZUnrelatedAsset::StaticClass(), TEXT("Other"), TEXT("Boots"));
	// In memory and registered, but not as being on disk. The lookup passes over it, as the null
	// for "Item.Ghost" shows.
	Assets.Make(UQZProfileItem::StaticClass(), TEXT("Items"), TEXT("Ghost"), true, false);
	// A first "Sword" whose load gives nothing. It is registered before the good one, so the
	// lookup has to go on to the next match and not give up.
	Assets.AddOnDiskOnly(UQZProfileItem::StaticClass(), TEXT("Broken"), TEXT("Sword"), false);
	UObject* Sword = Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("Sword"));
	Assets.AddOnDiskOnly(UQZProfileItem::StaticClass(), TEXT("Stored"), TEXT("Shield"), true);
	// The entry carries an old class name while its loader makes the current class, so a match by
	// class needs the redirect added below.
	Assets.AddOnDiskOnly(UQZProfileItem::StaticClass(), TEXT("Renamed"), TEXT("Ring"), true,
	                     FName(TEXT("OldProfileItem")));
	FLinkerLoad::AddClassRedirect(FName(TEXT("OldProfileItem")), TEXT("/Script/Skarvold.QZProfileItem"));

	TOwned<UTestProfile> Profile = MakeOwned<UTestProfile>();
	UClass* ItemClass = UQZProfileItem::StaticClass();
	struct FCase
	{
		const TCHAR* TemplateId;
		const TCHAR* Expected;
	};
	// The asset name is what follows the first point: "Item.a.b" looks for "a.b". The part before
	// it does not matter, so "Card.Hat" finds the same asset as "Item.Hat", and case is ignored.
	// Without a point, or with nothing after it, there is no name to look for and the answer is
	// null. "Boots" exists but has an unrelated class.
	for (const FCase& Case :
	     {FCase{TEXT("Item.Hat"), TEXT("/Game/Items/Hat.Hat")}, FCase{TEXT("Item.hat"), TEXT("/Game/Items/Hat.Hat")},
	      FCase{TEXT("Card.Hat"), TEXT("/Game/Items/Hat.Hat")}, FCase{TEXT("Item.a.b"), TEXT("/Game/Items/a.b.a.b")},
	      FCase{TEXT("Item.Cape"), TEXT("/Game/Items/Cape.Cape")},
	      FCase{TEXT("Item.Sword"), TEXT("/Game/Items/Sword.Sword")},
	      FCase{TEXT("Item.Shield"), TEXT("/Game/Stored/Shield.Shield")},
	      FCase{TEXT("Item.Ring"), TEXT("/Game/Renamed/Ring.Ring")}, FCase{TEXT("Item.Boots"), nullptr},
	      FCase{TEXT("Item.Ghost"), nullptr}, FCase{TEXT("Item.Nothing"), nullptr}, FCase{TEXT("Hat"), nullptr},
	      FCase{TEXT("Item."), nullptr}})
	{
		UObject* Found = Profile->GetItemTemplateObject(ItemClass, Case.TemplateId);
		EXPECT_EQ(Found ? Found->GetPathName() : FString(), FString(Case.Expected ? Case.Expected : TEXT("")))
		    << Case.TemplateId;
	}
	// A null class lifts the class filter, so the asset refused above is found.
	EXPECT_EQ(Profile->GetItemTemplateObject(nullptr, TEXT("Item.Boots"))->GetPathName(),
	          FString(TEXT("/Game/Other/Boots.Boots")));
	EXPECT_EQ(Profile->GetItemTemplateObject(ItemClass, TEXT("Item.Hat")), Hat);
	EXPECT_EQ(Profile->GetItemTemplateObject(ItemClass, TEXT("Item.a.b")), Dotted);
	EXPECT_EQ(Profile->GetItemTemplateObject(ItemClass, TEXT("Item.Cape")), Variant);
	EXPECT_EQ(Profile->GetItemTemplateObject(ItemClass, TEXT("Item.Sword")), Sword);
	// Redirects are global and FAssets does not undo them, so this one is removed by hand before
	// other tests run.
	FLinkerLoad::RemoveClassRedirect(FName(TEXT("OldProfileItem")));
	// The load that failed for "Sword" left no half-made object behind.
	EXPECT_EQ(StaticFindObject(nullptr, nullptr, TEXT("/Game/Broken/Sword.Sword")), nullptr);
}

TEST_F(QzJixProfileTest, LoadedItemsAreBoundToTheirTemplateAssets)
{
	UObject* Hat = Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("Hat"));
	UObject* Cape = Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("Cape"));
	// The asset exists, so a null instance for "c1" can only come from the missing mapping of its
	// item type.
	Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("CardAlpha"));
	FJixServedProfile Served;
	for (const auto& [Type, Id, TemplateId] :
	     TArray<std::tuple<FString, FString, FString>>{{TEXT("Item"), TEXT("i1"), TEXT("Item.Hat")},
	                                                   {TEXT("Card"), TEXT("c1"), TEXT("Card.CardAlpha")},
	                                                   {TEXT("Item"), TEXT("i2"), TEXT("Item.Missing")},
	                                                   {TEXT("Item"), TEXT("i3"), TEXT("Item.Cape")}})
	{
		FJixServedItem& ServedItem = Served.Items.AddDefaulted_GetRef();
		ServedItem.ItemType = Type;
		ServedItem.InstanceId = Id;
		ServedItem.TemplateId = TemplateId;
	}
	// Served before Init, so that the items are there when its query completes and each one is
	// bound.
	FJixProfileService::Get().SetProfile(TEXT("profile0"), Served);
	Manager->Init(Player, Player, TEXT("Skald"), Listener(Heard));
	Pump();
	ASSERT_EQ(Heard->Calls, 1);
	UQzJixProfileBase* Profile = Manager->GetJixProfile(EQzJixProfile::Profile);
	EXPECT_EQ(Profile->GetItem(TEXT("i1"))->Instance.Get(), Hat);
	EXPECT_EQ(Profile->GetItem(TEXT("c1"))->Instance.Get(), nullptr);
	EXPECT_EQ(Profile->GetItem(TEXT("i2"))->Instance.Get(), nullptr);
	EXPECT_EQ(Profile->GetItem(TEXT("i3"))->Instance.Get(), Cape);

	TOwned<UTestProfile> Placeholder = MakeOwned<UTestProfile>();
	// The list starts with one record to show that results are appended. 1 + 3 gives 4, with the
	// items in the order they were served.
	TArray<TSharedRef<const FJixItem>> Records{MakeShared<const FJixItem>()};
	Profile->GetItemsByTemplateType(Records, TEXT("Item"));
	ASSERT_EQ(Records.Num(), 4);
	EXPECT_EQ(Records[1]->InstanceId, FString(TEXT("i1")));
	// The item without an asset is still listed here, since this overload returns records and not
	// their bound objects.
	EXPECT_EQ(Records[2]->InstanceId, FString(TEXT("i2")));
	EXPECT_EQ(Records[3]->InstanceId, FString(TEXT("i3")));
	TArray<UObject*> Objects{Placeholder.get()};
	Profile->GetItemsByTemplateType(Objects, TEXT("Item"));
	// The overload for objects leaves out items without an instance: "i2" has none, so the
	// placeholder is followed by two objects and not three.
	EXPECT_EQ(Objects, (TArray<UObject*>{Placeholder.get(), Hat, Cape}));
	TArray<UObject*> None;
	Profile->GetItemsByTemplateType(None, TEXT("Skin"));
	EXPECT_TRUE(None.IsEmpty());

	// An asset that goes leaves its items unbound rather than pointing at nothing.
	Assets.Unload(Cape);
	TArray<UObject*> Remaining;
	Profile->GetItemsByTemplateType(Remaining, TEXT("Item"));
	EXPECT_EQ(Remaining, (TArray<UObject*>{Hat}));
}

TEST_F(QzJixProfileTest, ItemsOfAnUnmappedOrUnloadableClassStayUnbound)
{
	TOwned<UTestProfile> Profile = MakeOwned<UTestProfile>();
	Assets.Make<UQZProfileItem>(TEXT("Items"), TEXT("Hat"));
	FJixItem Item;
	Item.ItemType = TEXT("Skin");
	Item.TemplateId = TEXT("Skin.Hat");
	// No class is mapped for this type, so the item stays unbound although an asset named "Hat"
	// exists.
	Profile->ItemPostLoad(&Item);
	EXPECT_EQ(Item.Instance.Get(), nullptr);
	Profile->Initialize(nullptr, TEXT("profile0"));
	// Only the type changes; the template id is still "Skin.Hat". The item binds now because the
	// class comes from ItemType and the asset name from the part after the point.
	Item.ItemType = TEXT("Item");
	Profile->ItemPostLoad(&Item);
	ASSERT_NE(Item.Instance, nullptr);
	EXPECT_EQ(Item.Instance->GetName(), FString(TEXT("Hat")));
	// Gives null even for a mapped class: instances are the shared assets that ItemPostLoad binds,
	// not objects made per item.
	EXPECT_EQ(Profile->CreateItemInstance(UQZProfileItem::StaticClass(), TEXT("i9")), nullptr);
}

TEST_F(QzJixProfileTest, StatsAndOwnedItemsOfTheProfile)
{
	FJixServedProfile Served;
	// The first two ids differ only in case and count as one template, so 2 + 3 = 5 of
	// "Token.Gold" are owned.
	for (const auto& [Id, TemplateId, Quantity] :
	     TArray<std::tuple<FString, FString, int32>>{{TEXT("t1"), TEXT("Token.Gold"), 2},
	                                                 {TEXT("t2"), TEXT("Token.gold"), 3},
	                                                 {TEXT("t3"), TEXT("Token.Tin"), 1}})
	{
		FJixServedItem& Item = Served.Items.AddDefaulted_GetRef();
		Item.ItemType = TEXT("Token");
		Item.InstanceId = Id;
		Item.TemplateId = TemplateId;
		Item.Quantity = Quantity;
	}
	TSharedRef<FJsonObject> Stars = MakeShared<FJsonObject>();
	Stars->SetNumberField(TEXT("Swamp"), 3);
	Served.Stats.Add(TEXT("xp"), MakeShared<FJsonValueNumber>(1250));
	Served.Stats.Add(TEXT("avatar"), MakeShared<FJsonValueString>(TEXT("Fox")));
	// A number where the getter wants a name. The answer below is None, not a name made from the
	// 7.
	Served.Stats.Add(TEXT("countryFlag"), MakeShared<FJsonValueNumber>(7));
	Served.Stats.Add(TEXT("challengeStars"), MakeShared<FJsonValueObject>(Stars));
	FJixProfileService::Get().SetProfile(TEXT("profile0"), Served);
	Manager->Init(Player, Player, TEXT("Skald"), FQzJixRequestComplete());
	Pump();
	UQzJixProfile* Profile = Manager->GetJixProfileAs<UQzJixProfile>(EQzJixProfile::Profile);
	ASSERT_NE(Profile, nullptr);
	EXPECT_EQ(Profile->GetXP(), 1250);
	EXPECT_EQ(Profile->GetAvatar(), FName(TEXT("Fox")));
	EXPECT_TRUE(Profile->GetCountryFlag().IsNone());
	EXPECT_EQ(Profile->GetChallengeStars(FName(TEXT("Swamp"))), 3);
	// An area missing from the stat counts as 0 stars.
	EXPECT_EQ(Profile->GetChallengeStars(FName(TEXT("Desert"))), 0);

	struct FCase
	{
		const TCHAR* TemplateId;
		int32 Quantity;
		bool bOwned;
	};
	// Quantities add up over items, so 5 of "Token.Gold" are owned and 6 are not; asking for 0 of
	// it also succeeds. The whole id has to match here, unlike in the asset lookup, so "Gold" and
	// "Card.Gold" find nothing.
	for (const FCase& Case :
	     {FCase{TEXT("Token.Gold"), 5, true}, FCase{TEXT("Token.Gold"), 6, false}, FCase{TEXT("Token.Gold"), 0, true},
	      FCase{TEXT("Token.Tin"), 2, false}, FCase{TEXT("Token.Silver"), 1, false}, FCase{TEXT("Gold"), 1, false},
	      FCase{TEXT("Card.Gold"), 1, false}})
		EXPECT_EQ(Profile->OwnsItemFor(Case.TemplateId, Case.Quantity), Case.bOwned)
		    << Case.TemplateId << " " << Case.Quantity;
}

TEST_F(QzJixProfileTest, JsonObjectsFillReflectedStructures)
{
	TOwned<UTestProfile> Profile = MakeOwned<UTestProfile>();
	TOwned<UTestItemAware> Target = MakeOwned<UTestItemAware>();
	TSharedRef<FJsonObject> Object = MakeShared<FJsonObject>();
	// The key differs in case from the property it fills, and still matches.
	Object->SetStringField(TEXT("templateid"), TEXT("Item.Hat"));
	EXPECT_TRUE(Profile->JsonObjectToUStructInternal(Object, UQzJixItemAware::StaticClass(),
	                                                 static_cast<UObject*>(Target.get())));
	EXPECT_EQ(Target->GetTemplateId(), FString(TEXT("Item.Hat")));
	// Replaces the text under the same key with an object, which cannot become a string, so the
	// call has to report false.
	Object->SetField(TEXT("templateid"), MakeShared<FJsonValueObject>(MakeShared<FJsonObject>()));
	EXPECT_FALSE(Profile->JsonObjectToUStructInternal(Object, UQzJixItemAware::StaticClass(),
	                                                  static_cast<UObject*>(Target.get())));
}

TEST_F(QzJixProfileTest, AccountResetCompletionReportsTheAnswer)
{
	TOwned<UTestProfile> Profile = MakeOwned<UTestProfile>();
	struct FCase
	{
		bool bSucceeded;
		int32 Code;
		bool bHasResponse;
		bool bExpected;
	};
	// Success needs both the flag and a good code: 404 fails although the request went through,
	// and 200 fails when the flag is false. The last row has no response at all, so the handler
	// must check for null before reading a code.
	for (const FCase& Case : {FCase{true, 200, true, true}, FCase{true, 404, true, false},
	                          FCase{false, 200, true, false}, FCase{false, 0, false, false}})
	{
		// A fresh optional for each row, so that IsSet shows the callback ran, and did so before
		// the call returned.
		TOptional<FJixQueryResult> Heard;
		Profile->ResetAccount_HttpRequestComplete(
		    nullptr, Case.bHasResponse ? FHttpResponsePtr(MakeShared<FCodeOnlyResponse>(Case.Code)) : nullptr,
		    Case.bSucceeded, FJixQueryComplete::CreateLambda([&Heard](const FJixQueryResult& R) { Heard = R; }));
		ASSERT_TRUE(Heard.IsSet());
		EXPECT_EQ(Heard->bSucceeded, Case.bExpected) << Case.Code;
		// Without a response the reported code is 0.
		EXPECT_EQ(Heard->HttpResult, Case.bHasResponse ? Case.Code : 0);
		// The message is empty exactly when the reset succeeded, so each failure carries some text
		// for the caller.
		EXPECT_EQ(Heard->ErrorMessage.IsEmpty(), Case.bExpected);
		EXPECT_FALSE(Heard->ErrorMessage.ToString().Contains(TEXT("secret body")));
	}
}
