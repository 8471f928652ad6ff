// The profile's four commands reach the profile library with their exact parameter records and URL contexts.
#include "ProfileTestSupport.h"

using namespace QzTest;

namespace
{
// Fixture for the command tests: one manager signed in for one account, with its profile already
// fetched. The tests call commands on Profile and then read what arrived from the service
// singleton, so nothing has to be handed back by the commands themselves.
class QzJixCommandTest : public FProfileTest
{
protected:
	void SetUp() override
	{
		FProfileTest::SetUp();
		Manager = MakeOwned<UQzJixProfileManager>();
		// The same id object fills both id arguments here; the shared-account test passes a second
		// object instead.
		Manager->Init(Player, Player, TEXT("Skald"), FQzJixRequestComplete());
		Pump();
		Profile = Manager->GetJixProfileAs<UQzJixProfile>(EQzJixProfile::Profile);
		// A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
		// Profile without checking it again.
		ASSERT_NE(Profile, nullptr);
	}
	void TearDown() override
	{
		// The manager goes before the base fixture is torn down, the reverse of SetUp. Profile was
		// obtained from it and must not be used afterwards.
		Manager.reset();
		FProfileTest::TearDown();
	}

	const TArray<FJixProfileCommand>& Sent() const { return FJixProfileService::Get().GetCommands(); }
	// Indexes follow call order, and TParms has to be the record type of the command sent at that
	// place: in the first test SetStars is the fourth call, so its record is read at 3. Check the
	// count with ASSERT_EQ before indexing.
	template <typename TParms> const TParms& Record(int32 Index) const { return Sent()[Index].Parms->Get<TParms>(); }
	void ExpectContext(const FBaseUrlContext& Context, const TCHAR* UrlConfig, EContextCredentials Credentials)
	{
		EXPECT_EQ(Context.UrlConfig, FString(UrlConfig));
		EXPECT_EQ(Context.Credentials, Credentials);
	}

	TOwned<UQzJixProfileManager> Manager;
	UQzJixProfile* Profile = nullptr;
	TSharedRef<const FUniqueNetId> Player = FUniqueNetIdString::Create(TEXT("acct-1"));
};
} // namespace

TEST_F(QzJixCommandTest, EachCommandSendsItsRecordWithTheDefaultContext)
{
	int32 Completed = 0;
	// All four contexts carry this one delegate. It captures the counter by reference, so the
	// delegate may only run while this test's frame is alive.
	const FJixQueryComplete Callback =
	    FJixQueryComplete::CreateLambda([&Completed](const FJixQueryResult&) { ++Completed; });
	Profile->CheckForStuff(FClientUrlContext(Callback));
	Profile->GrantXP(250, FDedicatedServerUrlContext(Callback));
	Profile->SetAvatarAndFlag(TEXT("Fox"), TEXT("NO"), FClientUrlContext(Callback));
	Profile->SetStars(3, -2, FClientUrlContext(Callback));

	ASSERT_EQ(Sent().Num(), 4);
	TArray<FString> Names;
	for (const FJixProfileCommand& Command : Sent())
	{
		Names.Add(Command.FunctionName);
		EXPECT_EQ(Command.ProfileId, FString(TEXT("profile0")));
		// The record must be laid out by the function of the same name; the loop at the end relies
		// on this when it looks up Context in raw record memory.
		EXPECT_EQ(Command.Parms->GetStruct(), Profile->FindFunction(FName(Command.FunctionName)));
	}
	EXPECT_EQ(Names, (TArray<FString>{"CheckForStuff", "GrantXP", "SetAvatarAndFlag", "SetStars"}));

	ExpectContext(Record<QzJixProfile_eventCheckForStuff_Parms>(0).Context, TEXT("JixClientCommandUrl"),
	              EContextCredentials::CXC_Client);
	const auto& Grant = Record<QzJixProfile_eventGrantXP_Parms>(1);
	EXPECT_EQ(Grant.xpAmount, 250);
	ExpectContext(Grant.Context, TEXT("JixDedicatedServerCommandUrl"), EContextCredentials::CXC_DedicatedServer);
	const auto& Avatar = Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(2);
	// FString's == ignores case, so a changed case would slip through it; Equals with
	// CaseSensitive does not let that happen.
	EXPECT_TRUE(Avatar.newAvatar.Equals(TEXT("Fox"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(Avatar.newFlag.Equals(TEXT("NO"), ESearchCase::CaseSensitive));
	ExpectContext(Avatar.Context, TEXT("JixClientCommandUrl"), EContextCredentials::CXC_Client);
	const auto& Stars = Record<QzJixProfile_eventSetStars_Parms>(3);
	EXPECT_EQ(Stars.newGoldStars, 3);
	EXPECT_EQ(Stars.newBlueStars, -2);
	ExpectContext(Stars.Context, TEXT("JixClientCommandUrl"), EContextCredentials::CXC_Client);

	// Each record kept the caller's completion delegate.
	for (int32 Index = 0; Index < Sent().Num(); ++Index)
	{
		// The four record types differ, so Context is found by reflection rather than through
		// Record. Client and server contexts are both read as their common base, which holds the
		// delegate.
		UFunction* Function = Profile->FindFunction(FName(Sent()[Index].FunctionName));
		UProperty* Context = Function->FindPropertyByName(FName(TEXT("Context")));
		Context->ContainerPtrToValuePtr<FBaseUrlContext>(Sent()[Index].Parms->GetStructMemory())
		    ->Callback.ExecuteIfBound(FJixQueryResult(true));
	}
	EXPECT_EQ(Completed, 4);
	// The library answers commands in its own way; no query was started by them.
	EXPECT_EQ(FJixProfileService::Get().GetQueries().Num(), 1);
}

TEST_F(QzJixCommandTest, CallersContextIsPassedOnUnchanged)
{
	// Both fields are moved off the defaults seen in the previous test, so a command that rebuilt
	// its context from the context's type would fail here. No delegate is given, and the record's
	// must stay unbound.
	FClientUrlContext Client;
	Client.UrlConfig = TEXT("JixCustomCommandUrl");
	Client.Credentials = EContextCredentials::CXC_Public;
	FDedicatedServerUrlContext Server;
	Server.UrlConfig = TEXT("JixSharedCommandUrl");
	Server.Credentials = EContextCredentials::CXC_Cheater;
	Profile->CheckForStuff(Client);
	Profile->GrantXP(-5, Server);
	Profile->SetAvatarAndFlag(FString(), TEXT("flag with spaces"), Client);
	ASSERT_EQ(Sent().Num(), 3);
	ExpectContext(Record<QzJixProfile_eventCheckForStuff_Parms>(0).Context, TEXT("JixCustomCommandUrl"),
	              EContextCredentials::CXC_Public);
	EXPECT_EQ(Record<QzJixProfile_eventGrantXP_Parms>(1).xpAmount, -5);
	ExpectContext(Record<QzJixProfile_eventGrantXP_Parms>(1).Context, TEXT("JixSharedCommandUrl"),
	              EContextCredentials::CXC_Cheater);
	EXPECT_TRUE(Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(2).newAvatar.IsEmpty());
	EXPECT_EQ(Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(2).newFlag, FString(TEXT("flag with spaces")));
	EXPECT_FALSE(Record<QzJixProfile_eventCheckForStuff_Parms>(0).Context.Callback.IsBound());
}

TEST_F(QzJixCommandTest, TwoCallsMakeIndependentRecords)
{
	// One variable serves both calls. If a record referred to the caller's string instead of
	// holding its own, the first would read Bear too.
	FString Avatar = TEXT("Wolf");
	Profile->SetAvatarAndFlag(Avatar, TEXT("IS"), FClientUrlContext::Default);
	Avatar = TEXT("Bear");
	Profile->SetAvatarAndFlag(Avatar, TEXT("FO"), FClientUrlContext::Default);
	Profile->SetStars(1, 2, FClientUrlContext::Default);
	Profile->SetStars(7, 8, FClientUrlContext::Default);
	ASSERT_EQ(Sent().Num(), 4);
	EXPECT_NE(Sent()[0].Parms.Get().GetStructMemory(), Sent()[1].Parms.Get().GetStructMemory());
	EXPECT_EQ(Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(0).newAvatar, FString(TEXT("Wolf")));
	EXPECT_EQ(Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(0).newFlag, FString(TEXT("IS")));
	EXPECT_EQ(Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(1).newAvatar, FString(TEXT("Bear")));
	EXPECT_EQ(Record<QzJixProfile_eventSetAvatarAndFlag_Parms>(1).newFlag, FString(TEXT("FO")));
	EXPECT_EQ(Record<QzJixProfile_eventSetStars_Parms>(2).newGoldStars, 1);
	EXPECT_EQ(Record<QzJixProfile_eventSetStars_Parms>(2).newBlueStars, 2);
	EXPECT_EQ(Record<QzJixProfile_eventSetStars_Parms>(3).newGoldStars, 7);
	EXPECT_EQ(Record<QzJixProfile_eventSetStars_Parms>(3).newBlueStars, 8);
}

TEST_F(QzJixCommandTest, SharedAccountProfileStillSendsCommandsWithTheirOwnContexts)
{
	TOwned<UQzJixProfileManager> Shared = MakeOwned<UQzJixProfileManager>();
	// A separate id object with the same text, acct-1; the profile is expected to count as shared.
	// There is no Pump before the profile is fetched, so it must exist once Init returns.
	Shared->Init(Player, FUniqueNetIdString::Create(TEXT("acct-1")), TEXT("Skald"), FQzJixRequestComplete());
	UQzJixProfile* SharedProfile = Shared->GetJixProfileAs<UQzJixProfile>(EQzJixProfile::Profile);
	ASSERT_TRUE(SharedProfile->IsSharedProfile());
	SharedProfile->CheckForStuff(FClientUrlContext());
	// Both managers send to the same service, but the fixture's own profile has sent nothing, so
	// this command is at index 0.
	ASSERT_EQ(Sent().Num(), 1);
	ExpectContext(Record<QzJixProfile_eventCheckForStuff_Parms>(0).Context, TEXT("JixClientCommandUrl"),
	              EContextCredentials::CXC_Client);
	Pump();
}
