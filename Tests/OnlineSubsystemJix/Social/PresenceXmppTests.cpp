// Presence between real clients of a real prosody: the local user's status JSON published and read by a contact,
// a contact's presence received into the cache, unchanged statuses not sent again, the log line that hides the
// keys of a join-info property, the XMPP login and logout that SetPresence asks for, and a refused update.
#include "Social/OnlinePresenceJix.h"
#include "Social/OnlinePresenceJixStatus.h"
#include "SocialXmppTestFixture.h"

using namespace JixTest;

class FPresenceXmppTest : public FSocialXmppTest
{
protected:
	// The user "Name" logged in over REST and XMPP, its contact Pal online, and the presence events recorded.
	bool StartPair(const FString& Name, const FString& PalName)
	{
		User = StartUser(Name, (Name + TEXT("-access-secret")).ToStdString());
		if (!User.IsValid())
		{
			return false;
		}
		Pal = Peer(PalName, PalName + TEXT("-pass-secret"), User->GetServer());
		if (!Pal.IsValid() || !SharedProsody().AddFriends(Name, PalName))
		{
			return false;
		}
		Presence = Subsystem->GetJixPresenceService();
		Presence->AddOnPresenceReceivedDelegate_Handle(FOnPresenceReceivedDelegate::CreateLambda(
		    [this, Name](const FUniqueNetId& Id, const TSharedRef<FOnlineUserPresence>& Record)
		    {
			    (Id.ToString() == Name ? Own : Received)
			        .Add(FString::Printf(TEXT("%s %s [%s]"), *Id.ToString(),
			                             EXmppPresenceStatus::ToString(EXmppPresenceStatus::Type(Record->Status.State)),
			                             *Record->Status.StatusStr));
		    }));
		Pal->Presence()->OnReceivePresence().AddLambda(
		    [this, Name](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From,
		                 const TSharedRef<FXmppUserPresence>& Sent)
		    {
			    if (From.Id == Name)
			    {
				    AtPal.Add(Sent);
			    }
		    });
		// Whatever the subscription itself delivered has arrived.
		PumpUntil([&] { return false; }, 0.5, 0.0f);
		return true;
	}

	IOnlinePresence::FOnPresenceTaskCompleteDelegate Done()
	{
		return IOnlinePresence::FOnPresenceTaskCompleteDelegate::CreateLambda(
		    [this](const FUniqueNetId& Id, bool bOk)
		    { Completions.Add(FString::Printf(TEXT("%s %s"), *Id.ToString(), bOk ? TEXT("ok") : TEXT("fail"))); });
	}

	static FOnlineUserPresenceStatus Status(EOnlinePresenceState::Type State, const FString& Text)
	{
		FOnlineUserPresenceStatus Out;
		Out.State = State;
		Out.StatusStr = Text;
		return Out;
	}

	TSharedPtr<IXmppConnection> User;
	TSharedPtr<IXmppConnection> Pal;
	FOnlinePresenceJixPtr Presence;
	// The events of the user's own record, and of everyone else's.
	TArray<FString> Own;
	TArray<FString> Received;
	TArray<FString> Completions;
	TArray<TSharedRef<FXmppUserPresence>> AtPal;
};

TEST_F(FPresenceXmppTest, AStatusIsPublishedOnceAndReadByTheContact)
{
	ASSERT_TRUE(StartPair(TEXT("pxme"), TEXT("pxpal")));
	const FUniqueNetIdString Me(TEXT("pxme"));
	FOnlineUserPresenceStatus Away = Status(EOnlinePresenceState::Away, TEXT("Back soon"));
	Away.Properties.Add(TEXT("level"), FVariantData(int32(12)));
	Away.Properties.Add(TEXT("AppId"), FVariantData(TEXT("forged")));
	const int32 Before = AtPal.Num();
	const int32 OwnBefore = Own.Num();
	Presence->SetPresence(Me, Away, Done());
	EXPECT_EQ(Completions, TArray<FString>{TEXT("pxme ok")});
	// Announced at once; the server's echo to this resource announces it again later.
	ASSERT_EQ(Own.Num(), OwnBefore + 1);
	EXPECT_EQ(Own.Last(), FString(TEXT("pxme Away [Back soon]")));
	ASSERT_TRUE(PumpUntil([&] { return AtPal.Num() > Before; }, 10.0, 0.0f));

	FPresenceStatusJix Expected;
	Expected.Status = TEXT("Back soon");
	Expected.Properties.Add(TEXT("level"), FVariantData(int32(12)));
	const TSharedRef<FXmppUserPresence>& Sent = AtPal.Last();
	EXPECT_TRUE(Sent->StatusStr.Equals(JixPresenceStatus::Write(Expected), ESearchCase::CaseSensitive))
	    << *Sent->StatusStr;
	EXPECT_EQ(Sent->Status, EXmppPresenceStatus::Away);

	// The same status again, and one that differs only in letter case: nothing more goes out or is announced.
	PumpUntil([&] { return false; }, 0.3, 0.0f);
	const int32 OwnAfter = Own.Num();
	Presence->SetPresence(Me, Away, Done());
	Away.StatusStr = TEXT("BACK SOON");
	Presence->SetPresence(Me, Away, Done());
	EXPECT_EQ(Own.Num(), OwnAfter);
	PumpUntil([&] { return false; }, 0.5, 0.0f);
	EXPECT_EQ(AtPal.Num(), Before + 1);
	EXPECT_EQ(Completions.Num(), 3);

	// The contact's side of the same exchange: it reads the record as this module does.
	FOnlineUserPresenceJix Read;
	Read.Update(*Sent, Subsystem.Get());
	EXPECT_EQ(Read.Status.StatusStr, FString(TEXT("Back soon")));
	EXPECT_TRUE(Read.bIsPlayingThisGame);
	FString AppId;
	Read.Status.Properties.FindRef(TEXT("AppId")).GetValue(AppId);
	EXPECT_EQ(AppId, Subsystem->GetAppId());
}

TEST_F(FPresenceXmppTest, AContactsPresenceIsCachedAndCanBeAskedForPerApplication)
{
	ASSERT_TRUE(StartPair(TEXT("pxreader"), TEXT("pxsender")));
	FPresenceStatusJix Status;
	Status.Status = TEXT("In a match");
	Status.bIsPlaying = true;
	Status.SessionId = TEXT("sess-42");
	Status.Properties.Add(TEXT("map"), FVariantData(TEXT("harbour")));
	FXmppUserPresence Mine = Pal->Presence()->GetPresence();
	Mine.Status = EXmppPresenceStatus::Chat;
	Mine.StatusStr = JixPresenceStatus::Write(Status);
	Received.Empty();
	ASSERT_TRUE(Pal->Presence()->UpdatePresence(Mine));
	ASSERT_TRUE(PumpUntil([&] { return Received.Contains(TEXT("pxsender Chat [In a match]")); }, 10.0, 0.0f));

	TSharedPtr<FOnlineUserPresence> Cached;
	ASSERT_EQ(Presence->GetCachedPresence(FUniqueNetIdString(TEXT("pxsender")), Cached), EOnlineCachedResult::Success);
	EXPECT_TRUE(Cached->bIsOnline);
	EXPECT_TRUE(Cached->bIsPlaying);
	EXPECT_TRUE(Cached->bIsPlayingThisGame);
	ASSERT_TRUE(Cached->SessionId.IsValid());
	EXPECT_EQ(Cached->SessionId->ToString(), FString(TEXT("sess-42")));
	FString Map;
	Cached->Status.Properties.FindRef(TEXT("map")).GetValue(Map);
	EXPECT_EQ(Map, FString(TEXT("harbour")));

	const FUniqueNetIdString Me(TEXT("pxreader"));
	TSharedPtr<FOnlineUserPresence> ForApp;
	ASSERT_EQ(Presence->GetCachedPresenceForApp(Me, FUniqueNetIdString(TEXT("pxsender")),
	                                            Subsystem->GetAppId().ToUpper(), ForApp),
	          EOnlineCachedResult::Success);
	EXPECT_NE(ForApp.Get(), Cached.Get());
	EXPECT_EQ(ForApp->Status.StatusStr, FString(TEXT("In a match")));
	EXPECT_EQ(
	    Presence->GetCachedPresenceForApp(Me, FUniqueNetIdString(TEXT("pxsender")), TEXT("SomeOtherGame"), ForApp),
	    EOnlineCachedResult::NotFound);
	EXPECT_EQ(Presence->GetCachedPresenceForApp(FUniqueNetIdString(TEXT("nobody")),
	                                            FUniqueNetIdString(TEXT("pxsender")), Subsystem->GetAppId(), ForApp),
	          EOnlineCachedResult::NotFound);

	// A query is answered by the server; the delegate does not wait for it.
	Presence->QueryPresence(Me, Done());
	EXPECT_EQ(Completions, TArray<FString>{TEXT("pxreader ok")});
}

TEST_F(FPresenceXmppTest, TheReceiveLogHidesTheKeysOfAJoinInfoProperty)
{
	ASSERT_TRUE(StartPair(TEXT("pxlogger"), TEXT("pxparty")));
	LogOnline.SetVerbosity(ELogVerbosity::Verbose);
	for (const char* Each : {"join-key-secret-1", "access-key-secret-1", "room-pass-secret-1"})
	{
		Secret(Each);
	}
	FPresenceStatusJix Status;
	Status.Status = TEXT("party up");
	Status.Properties.Add(TEXT("party.joininfodata.7"),
	                      FVariantData(TEXT("{\"partyId\":\"p-7\",\"key\":\"join-key-secret-1\",\"accessKey\":"
	                                        "\"access-key-secret-1\",\"password\":\"room-pass-secret-1\"}")));
	FXmppUserPresence Mine = Pal->Presence()->GetPresence();
	Mine.StatusStr = JixPresenceStatus::Write(Status);
	Capture->Clear();
	ASSERT_TRUE(Pal->Presence()->UpdatePresence(Mine));
	ASSERT_TRUE(PumpUntil([&] { return Received.Contains(TEXT("pxparty Online [party up]")); }, 10.0, 0.0f));
	EXPECT_TRUE(Capture->Contains(TEXT("FOnlinePresenceJix::OnXmppPresenceReceived from=pxparty@")));
	EXPECT_TRUE(Capture->Contains(TEXT("p-7")));
	EXPECT_GE(Capture->Count(TEXT("[REDACTED]")), 1);
	// The cached record keeps the join information as received.
	TSharedPtr<FOnlineUserPresence> Cached;
	ASSERT_EQ(Presence->GetCachedPresence(FUniqueNetIdString(TEXT("pxparty")), Cached), EOnlineCachedResult::Success);
	FString JoinInfo;
	Cached->Status.Properties.FindRef(TEXT("party.joininfodata.7")).GetValue(JoinInfo);
	EXPECT_TRUE(JoinInfo.Contains(TEXT("join-key-secret-1")));
	// Tear-down checks every captured line for the three secrets.
}

TEST_F(FPresenceXmppTest, SetPresenceLogsTheConnectionInAndOut)
{
	ASSERT_TRUE(StartPair(TEXT("pxinout"), TEXT("pxwatch")));
	const FUniqueNetIdString Me(TEXT("pxinout"));
	Presence->SetPresence(Me, Status(EOnlinePresenceState::Online, TEXT("here")), Done());
	ASSERT_TRUE(PumpUntil([&] { return Own.Contains(TEXT("pxinout Online [here]")); }, 10.0, 0.0f));

	// Offline while logged in: sent as unavailable, then the connection logs out.
	const int32 Before = AtPal.Num();
	Presence->SetPresence(Me, Status(EOnlinePresenceState::Offline, TEXT("bye")), Done());
	EXPECT_EQ(Completions.Last(), FString(TEXT("pxinout ok")));
	ASSERT_TRUE(PumpUntil([&] { return User->GetLoginStatus() == EXmppLoginStatus::LoggedOut; }, 10.0, 0.0f));
	ASSERT_TRUE(PumpUntil([&] { return AtPal.Num() > Before && !AtPal.Last()->bIsAvailable; }, 10.0, 0.0f));
	// The server's last word on the own resource (its unavailable presence) is in the own record by now.
	PumpUntil([&] { return false; }, 0.5, 0.0f);

	// Offline while logged out: kept in the cache, reported true, and no login.
	Presence->SetPresence(Me, Status(EOnlinePresenceState::Offline, TEXT("still away")), Done());
	EXPECT_EQ(Completions.Last(), FString(TEXT("pxinout ok")));
	TSharedPtr<FOnlineUserPresence> OwnRecord;
	ASSERT_EQ(Presence->GetCachedPresence(Me, OwnRecord), EOnlineCachedResult::Success);
	EXPECT_EQ(OwnRecord->Status.StatusStr, FString(TEXT("still away")));
	PumpUntil([&] { return false; }, 0.3, 0.0f);
	TSharedPtr<IXmppConnection> Now = Subsystem->GetXmppConnection(Me);
	EXPECT_TRUE(!Now.IsValid() || Now->GetLoginStatus() == EXmppLoginStatus::LoggedOut);

	// Away while logged out: the cache stays, a login is asked for, and once in the cached status goes out Online.
	Presence->SetPresence(Me, Status(EOnlinePresenceState::Away, TEXT("not kept")), Done());
	EXPECT_EQ(Completions.Last(), FString(TEXT("pxinout ok")));
	EXPECT_EQ(OwnRecord->Status.StatusStr, FString(TEXT("still away")));
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    TSharedPtr<IXmppConnection> Connection = Subsystem->GetXmppConnection(Me);
		    return Connection.IsValid() && Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn;
	    },
	    10.0, 0.0f));
	ASSERT_TRUE(PumpUntil(
	    [&] {
		    return AtPal.Num() > 0 && AtPal.Last()->bIsAvailable &&
		           AtPal.Last()->StatusStr.Contains(TEXT("still away"));
	    },
	    10.0, 0.0f));
	EXPECT_EQ(AtPal.Last()->Status, EXmppPresenceStatus::Online);
}

TEST_F(FPresenceXmppTest, ARefusedUpdateReportsFalse)
{
	ASSERT_TRUE(StartPair(TEXT("pxhuge"), TEXT("pxpeer")));
	const FUniqueNetIdString Me(TEXT("pxhuge"));
	const FXmppUserPresence Before = User->Presence()->GetPresence();
	FString Huge;
	Huge.Reserve(600 * 1024);
	for (int32 Index = 0; Index < 600 * 1024 / 8; ++Index)
	{
		Huge += TEXT("hugetext");
	}
	const int32 SeenBefore = AtPal.Num();
	const int32 OwnBefore = Own.Num();
	Presence->SetPresence(Me, Status(EOnlinePresenceState::Online, Huge), Done());
	EXPECT_EQ(Completions, TArray<FString>{TEXT("pxhuge fail")});
	EXPECT_EQ(Own.Num(), OwnBefore);
	EXPECT_TRUE(User->Presence()->GetPresence() == Before);
	PumpUntil([&] { return false; }, 0.3, 0.0f);
	EXPECT_EQ(AtPal.Num(), SeenBefore);
	EXPECT_EQ(User->GetLoginStatus(), EXmppLoginStatus::LoggedIn);
}

// The same pair without reconnects, so that what a lost connection leaves behind stays to be seen.
class FPresenceDropTest : public FPresenceXmppTest
{
protected:
	FString ExtraIni() const override
	{
		return FPresenceXmppTest::ExtraIni() +
		       TEXT("[OnlineSubsystemJix.OnlineIdentityJix]\nbShouldReconnectXmpp=false\n");
	}

	// The server ends the user's session: a second login of the same account on the same resource replaces it.
	void KickUser(const FString& Name, const FString& Password)
	{
		FXmppServer Settings = User->GetServer();
		const FString Resource = User->GetUserJid().Resource;
		int32 Colon = INDEX_NONE;
		ASSERT_TRUE(Resource.FindLastChar(TEXT(':'), Colon)) << *Resource;
		Settings.ClientResource = Resource.Mid(Colon + 1);
		const FString Key = Name + TEXT("-kicker");
		TSharedRef<IXmppConnection> Kicker = FXmppModule::Get().CreateConnection(Key);
		OwnConnections.Add(Key);
		Kicker->SetServer(Settings);
		Kicker->Login(Name, Password);
	}
};

TEST_F(FPresenceDropTest, ALostConnectionTakesTheOwnAndEveryContactsPresenceOffline)
{
	ASSERT_TRUE(StartPair(TEXT("pxdrop"), TEXT("pxdroppal")));
	const FUniqueNetIdString Me(TEXT("pxdrop"));
	Presence->SetPresence(Me, Status(EOnlinePresenceState::Online, TEXT("playing")), Done());
	ASSERT_TRUE(PumpUntil([&] { return Received.Contains(TEXT("pxdroppal Online []")); }, 10.0, 0.0f));
	// The server's echo of the own presence is in as well.
	PumpUntil([&] { return false; }, 0.5, 0.0f);
	TSharedPtr<FOnlineUserPresence> OwnRecord;
	ASSERT_EQ(Presence->GetCachedPresence(Me, OwnRecord), EOnlineCachedResult::Success);
	ASSERT_TRUE(OwnRecord->bIsOnline);
	Own.Empty();
	Received.Empty();

	KickUser(TEXT("pxdrop"), TEXT("pxdrop-access-secret"));
	ASSERT_TRUE(PumpUntil([&] { return !Subsystem->GetXmppConnection(Me).IsValid(); }, 10.0, 0.0f));
	PumpUntil([&] { return false; }, 0.3, 0.0f);

	// Announced once each: the user's own record offline with its status kept, the contact's reset and dropped.
	EXPECT_EQ(Own, TArray<FString>{TEXT("pxdrop Offline [playing]")});
	EXPECT_EQ(Received, TArray<FString>{TEXT("pxdroppal Offline []")});
	EXPECT_FALSE(OwnRecord->bIsOnline);
	EXPECT_EQ(OwnRecord->Status.State, EOnlinePresenceState::Offline);
	TSharedPtr<FOnlineUserPresence> PalRecord;
	EXPECT_EQ(Presence->GetCachedPresence(FUniqueNetIdString(TEXT("pxdroppal")), PalRecord),
	          EOnlineCachedResult::NotFound);
}
