// Party messages leaving over a real prosody: which members a party send reaches by their state, the skip flag
// and the excluded id, at which address with the resource console variable at 1 and at 0, the single send, the
// failures, and the masked payload in the log lines.
#include "Interfaces/OnlinePresenceInterface.h"
#include "Party/OnlinePartySystemJix.h"
#include "SocialXmppTestFixture.h"

using namespace JixTest;

namespace
{
const TCHAR* const KeyHex = TEXT("aaaabbbbccccddddeeeeffff00001111");
const TCHAR* const PartyPassword = TEXT("party-pass-secret-7");
const TCHAR* const MarkerType = TEXT("com.teskworks.party.memberpromoted");

// One message as a receiver saw it.
struct FReceived
{
	FString Type;
	FString ToResource;
	FString Payload;
};
} // namespace

class FPartySendTest : public FSocialXmppTest
{
protected:
	void SetUp() override
	{
		FSocialXmppTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
		{
			return;
		}
		Secret(KeyHex);
		Secret(PartyPassword);
		ResourceVariable = IConsoleManager::Get().FindConsoleVariable(TEXT("OSS.UsePartyMemberJidResource"));
		ASSERT_NE(ResourceVariable, nullptr);
	}

	void TearDown() override
	{
		if (ResourceVariable != nullptr)
		{
			ResourceVariable->Set(1);
		}
		FSocialXmppTest::TearDown();
	}

	FString ExtraIni() const override
	{
		return FSocialXmppTest::ExtraIni() + TEXT("[OnlineSubsystemJix.GameServiceJix]\nAppName=party.app\n");
	}

	// Logs the local user in over REST and XMPP; its own connection records what it receives.
	TSharedPtr<IXmppConnection> StartUser(const FString& Account, const std::string& Access)
	{
		TSharedPtr<IXmppConnection> Connection = FSocialXmppTest::StartUser(Account, Access);
		if (Connection.IsValid())
		{
			Record(Account, *Connection);
		}
		Parties = Subsystem->GetJixPartyService();
		return Connection;
	}

	// Another client of the server that records what it receives.
	TSharedPtr<IXmppConnection> Peer(const FString& User, const TSharedPtr<IXmppConnection>& Like)
	{
		TSharedPtr<IXmppConnection> Connection =
		    FSocialXmppTest::Peer(User, User + TEXT("-pass-secret"), Like->GetServer());
		Record(User, *Connection);
		return Connection;
	}

	void Record(const FString& User, IXmppConnection& Connection)
	{
		Connection.Messages()->OnReceiveMessage().AddLambda(
		    [this, User](const TSharedRef<IXmppConnection>&, const FXmppUserJid&,
		                 const TSharedRef<FXmppMessage>& Message) {
			    Received.FindOrAdd(User).Add(FReceived{Message->Type, Message->ToJid.Resource, Message->Payload});
		    });
	}

	TSharedRef<FOnlinePartyMemberJix> AddMember(FOnlinePartyJix& Party, const FString& Id, const FString& Resource,
	                                            EMemberState State)
	{
		TSharedRef<FOnlinePartyMemberJix> Member =
		    MakeShared<FOnlinePartyMemberJix>(Id, Id, FString(), FString(), Resource, State);
		Party.Members.Add(Id, Member);
		return Member;
	}

	// Sends a marker from the local user to each user; its own messages reach each one in order, so once a
	// marker is in, anything sent before it that is not there never went.
	bool Settle(const TArray<FString>& Users)
	{
		FPartyMemberPromotedMessageJix Marker;
		Marker.PartyId = TEXT("marker");
		for (const FString& User : Users)
		{
			MarkersExpected.FindOrAdd(User) += 1;
			EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(User), Marker, FString()));
		}
		return PumpUntil(
		    [&]
		    {
			    for (const FString& User : Users)
			    {
				    int32 Markers = 0;
				    for (const FReceived& Each : Received.FindOrAdd(User))
				    {
					    Markers += Each.Type == MarkerType ? 1 : 0;
				    }
				    if (Markers < MarkersExpected.FindRef(User))
				    {
					    return false;
				    }
			    }
			    return true;
		    },
		    10.0, 0.0f);
	}

	// What each user received of the given type since the last call, as "user@resource".
	TArray<FString> TakeDeliveries(const FString& TypeString)
	{
		TArray<FString> Out;
		for (auto& Pair : Received)
		{
			for (const FReceived& Each : Pair.Value)
			{
				if (Each.Type == TypeString)
				{
					Out.Add(Pair.Key + TEXT("@") + Each.ToResource);
				}
			}
		}
		Received.Empty();
		MarkersExpected.Empty();
		Out.Sort();
		return Out;
	}

	IConsoleVariable* ResourceVariable = nullptr;
	FOnlinePartySystemJixPtr Parties;
	TSharedPtr<const FUniqueNetId> Me;
	TMap<FString, TArray<FReceived>> Received;
	TMap<FString, int32> MarkersExpected;
};

TEST_F(FPartySendTest, APartySendReachesMembersByStateSkipFlagAndExcludedId)
{
	TSharedPtr<IXmppConnection> User = StartUser(TEXT("psme"), "psme-access-secret");
	ASSERT_TRUE(User.IsValid());
	Me = FUniqueNetIdString::Create(TEXT("psme"));
	TMap<FString, FString> Resources;
	Resources.Add(TEXT("psme"), User->GetUserJid().Resource);
	const TCHAR* const PeerNames[] = {TEXT("psactive"),       TEXT("psremoving"), TEXT("pskicking"), TEXT("pspending"),
	                                  TEXT("psdisconnected"), TEXT("psleft"),     TEXT("psexcluded")};
	for (const TCHAR* Name : PeerNames)
	{
		TSharedPtr<IXmppConnection> Connection = Peer(Name, User);
		ASSERT_TRUE(Connection.IsValid());
		Resources.Add(Name, Connection->GetUserJid().Resource);
		ASSERT_FALSE(Resources[Name].IsEmpty());
	}

	FOnlinePartyJix Party(Subsystem.Get(), TEXT("0123456789abcdef0123456789abcdef"), FOnlinePartyTypeId(1));
	Party.AccessKey = KeyHex;
	Party.Config->Password = PartyPassword;
	AddMember(Party, TEXT("psme"), Resources[TEXT("psme")], EMemberState::Active);
	AddMember(Party, TEXT("psactive"), Resources[TEXT("psactive")], EMemberState::Active);
	AddMember(Party, TEXT("psremoving"), Resources[TEXT("psremoving")], EMemberState::Removing);
	AddMember(Party, TEXT("pskicking"), Resources[TEXT("pskicking")], EMemberState::Kicking);
	AddMember(Party, TEXT("pspending"), Resources[TEXT("pspending")], EMemberState::Pending);
	AddMember(Party, TEXT("psdisconnected"), Resources[TEXT("psdisconnected")], EMemberState::Disconnected);
	AddMember(Party, TEXT("psleft"), Resources[TEXT("psleft")], EMemberState::Left);
	AddMember(Party, TEXT("psexcluded"), Resources[TEXT("psexcluded")], EMemberState::Active);
	TArray<FString> Everyone = {TEXT("psme")};
	for (const TCHAR* Name : PeerNames)
	{
		Everyone.Add(Name);
	}
	const FString ConfigType = FPartyUpdatePartyConfigurationMessageJix::TypeString;
	const FPartyUpdatePartyConfigurationMessageJix Config(Party);

	// Resources on: each qualifying member at its own connection; the local user too, the skip flag being clear.
	Capture->Clear();
	EXPECT_TRUE(Parties->SendXmppMessageToParty(*Me, Party, Config, false, FUniqueNetIdString(TEXT("psexcluded"))));
	ASSERT_TRUE(Settle(Everyone));
	TArray<FString> Expected;
	for (const TCHAR* Name : {TEXT("psactive"), TEXT("pskicking"), TEXT("psme"), TEXT("psremoving")})
	{
		Expected.Add(FString(Name) + TEXT("@") + Resources[Name]);
	}
	EXPECT_EQ(TakeDeliveries(ConfigType), Expected);
	// The payload travels whole; the log line holds it masked.
	EXPECT_TRUE(Capture->Contains(FString(TEXT("FOnlinePartySystemJix::XmppMessage SendToParty success type=")) +
	                              ConfigType + TEXT(" user=psme to=all payload=")));
	EXPECT_TRUE(Capture->Contains(TEXT(R"("password":"[REDACTED]","accessKey":"[REDACTED]")")));

	// The skip flag leaves the local user out; an invalid excluded id excludes nobody else.
	EXPECT_TRUE(Parties->SendXmppMessageToParty(*Me, Party, Config, true, FUniqueNetIdString()));
	ASSERT_TRUE(Settle(Everyone));
	Expected.Empty();
	for (const TCHAR* Name : {TEXT("psactive"), TEXT("psexcluded"), TEXT("pskicking"), TEXT("psremoving")})
	{
		Expected.Add(FString(Name) + TEXT("@") + Resources[Name]);
	}
	EXPECT_EQ(TakeDeliveries(ConfigType), Expected);

	// Resources off: bare addresses; an excluded id equal to the local user does not exclude it.
	ResourceVariable->Set(0);
	EXPECT_TRUE(Parties->SendXmppMessageToParty(*Me, Party, Config, false, *Me));
	ASSERT_TRUE(Settle(Everyone));
	EXPECT_EQ(TakeDeliveries(ConfigType), TArray<FString>({TEXT("psactive@"), TEXT("psexcluded@"), TEXT("pskicking@"),
	                                                       TEXT("psme@"), TEXT("psremoving@")}));

	// Nobody to send to is a success with no message.
	FOnlinePartyJix Alone(Subsystem.Get(), TEXT("0123456789abcdef0123456789abcdee"), FOnlinePartyTypeId(1));
	AddMember(Alone, TEXT("psme"), Resources[TEXT("psme")], EMemberState::Active);
	AddMember(Alone, TEXT("psleft"), Resources[TEXT("psleft")], EMemberState::Left);
	EXPECT_TRUE(Parties->SendXmppMessageToParty(*Me, Alone, Config, true, FUniqueNetIdString()));
	ASSERT_TRUE(Settle(Everyone));
	EXPECT_EQ(TakeDeliveries(ConfigType), TArray<FString>());

	// One send the module refuses (a member without an id) fails the whole, after the others were sent.
	ResourceVariable->Set(1);
	AddMember(Party, TEXT(""), FString(), EMemberState::Active);
	Capture->Clear();
	EXPECT_FALSE(Parties->SendXmppMessageToParty(*Me, Party, Config, true, FUniqueNetIdString()));
	ASSERT_TRUE(Settle(Everyone));
	EXPECT_EQ(TakeDeliveries(ConfigType).Num(), 4);
	EXPECT_TRUE(Capture->Contains(FString(TEXT("FOnlinePartySystemJix::XmppMessage SendToParty failure type=")) +
	                              ConfigType + TEXT(" user=psme to=all payload=")));
}

TEST_F(FPartySendTest, ASingleSendGoesToTheGivenResourceOrTheBareAddress)
{
	TSharedPtr<IXmppConnection> User = StartUser(TEXT("psone"), "psone-access-secret");
	ASSERT_TRUE(User.IsValid());
	Me = FUniqueNetIdString::Create(TEXT("psone"));
	TSharedPtr<IXmppConnection> Other = Peer(TEXT("pstwo"), User);
	ASSERT_TRUE(Other.IsValid());
	const FString Resource = Other->GetUserJid().Resource;

	FPartyJoinRequestMessageJix Request;
	Request.PartyId = TEXT("0123456789abcdef0123456789abcdef");
	Request.DisplayName = TEXT("One");
	Request.AccessKey = KeyHex;
	Request.AppId = TEXT("app");
	Request.BuildId = TEXT("1");
	const FString RequestType = FPartyJoinRequestMessageJix::TypeString;

	Capture->Clear();
	EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(TEXT("pstwo")), Request, Resource));
	ASSERT_TRUE(Settle({TEXT("pstwo")}));
	ASSERT_EQ(Received.FindOrAdd(TEXT("pstwo")).Num(), 2);
	// The payload on the wire is the message's condensed JSON, key included.
	EXPECT_EQ(Received[TEXT("pstwo")][0].Payload, Request.ToJson(false));
	EXPECT_EQ(TakeDeliveries(RequestType), TArray<FString>({FString(TEXT("pstwo@")) + Resource}));
	EXPECT_TRUE(Capture->Contains(FString(TEXT("FOnlinePartySystemJix::XmppMessage Send        success type=")) +
	                              RequestType + TEXT(" user=psone to=pstwo payload=")));
	EXPECT_TRUE(Capture->Contains(TEXT(R"("accessKey":"[REDACTED]")")));

	ResourceVariable->Set(0);
	EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(TEXT("pstwo")), Request, Resource));
	ASSERT_TRUE(Settle({TEXT("pstwo")}));
	EXPECT_EQ(TakeDeliveries(RequestType), TArray<FString>({TEXT("pstwo@")}));

	// Party data keeps its payload off the Verbose line.
	FPartyDataMessageJix Data;
	Data.PartyId = Request.PartyId;
	Data.Payload = TEXT("{\"Attrs\":[]}");
	Capture->Clear();
	EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(TEXT("pstwo")), Data, Resource));
	bool bVerboseWithoutPayload = false;
	bool bVeryVerbosePayload = false;
	for (const FLogCapture::FLine& Line : Capture->GetLines())
	{
		bVerboseWithoutPayload |= Line.Verbosity == ELogVerbosity::Verbose &&
		                          Line.Message.Contains(TEXT("Send        success type=com.teskworks.party.data")) &&
		                          !Line.Message.Contains(TEXT("payload="));
		bVeryVerbosePayload |= Line.Verbosity == ELogVerbosity::VeryVerbose &&
		                       Line.Message.Contains(TEXT("Send        success payload={\"partyId\""));
	}
	EXPECT_TRUE(bVerboseWithoutPayload);
	EXPECT_TRUE(bVeryVerbosePayload);

	// A user without a connection: nothing sent, one Warning with empty type and payload.
	Capture->Clear();
	EXPECT_FALSE(Parties->SendXmppMessage(FUniqueNetIdString(TEXT("psnobody")), FUniqueNetIdString(TEXT("pstwo")),
	                                      Request, Resource));
	EXPECT_TRUE(Capture->Contains(
	    TEXT("FOnlinePartySystemJix::XmppMessage Send        failure type= user=psnobody to=pstwo payload=")));
	FOnlinePartyJix Party(Subsystem.Get(), Request.PartyId, FOnlinePartyTypeId(1));
	AddMember(Party, TEXT("pstwo"), Resource, EMemberState::Active);
	EXPECT_FALSE(Parties->SendXmppMessageToParty(FUniqueNetIdString(TEXT("psnobody")), Party, Data, false,
	                                             FUniqueNetIdString()));
	EXPECT_TRUE(
	    Capture->Contains(TEXT("FOnlinePartySystemJix::XmppMessage SendToParty failure type= user=psnobody to=all")));
}

TEST_F(FPartySendTest, PublishedJoinInformationIsReadBackFromPresence)
{
	TSharedPtr<IXmppConnection> User = StartUser(TEXT("ppme"), "ppme-access-secret");
	ASSERT_TRUE(User.IsValid());
	Me = FUniqueNetIdString::Create(TEXT("ppme"));
	IOnlinePresencePtr Presence = Subsystem->GetPresenceInterface();
	ASSERT_TRUE(Presence.IsValid());

	auto MakeParty = [&](const TCHAR* Id, uint32 Type, uint8 Permissions)
	{
		TSharedRef<FOnlinePartyJix> Party = MakeShared<FOnlinePartyJix>(Subsystem.Get(), Id, FOnlinePartyTypeId(Type));
		Party->AccessKey = KeyHex;
		Party->LeaderId = Me;
		Party->Config->bIsAcceptingMembers = true;
		Party->Config->PresencePermissions = PartySystemPermissions::EPresencePermissions(Permissions);
		AddMember(*Party, TEXT("ppme"), User->GetUserJid().Resource, EMemberState::Active);
		return Party;
	};
	auto Property = [&](uint32 Type)
	{
		TSharedPtr<FOnlineUserPresence> Cached;
		FString Json;
		if (Presence->GetCachedPresence(*Me, Cached) == EOnlineCachedResult::Success && Cached.IsValid())
		{
			if (const FVariantData* Value = Cached->Status.Properties.Find(
			        FOnlinePartySystemJix::GetJoinInfoPropertyName(FOnlinePartyTypeId(Type))))
			{
				Value->GetValue(Json);
			}
		}
		return Json;
	};

	// Nothing is written while the party does not publish.
	Parties->PublishPartyInfoToPresence(*Me, *MakeParty(TEXT("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), 5, 0));
	EXPECT_TRUE(Property(5).IsEmpty());
	EXPECT_TRUE(Capture->Contains(TEXT("PublishPartyInfoToPresence success to publish presence user ppme party aaaa")));

	// Two types side by side; a new party of a type replaces that type's property.
	Parties->PublishPartyInfoToPresence(*Me, *MakeParty(TEXT("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), 5, 68));
	Parties->PublishPartyInfoToPresence(*Me, *MakeParty(TEXT("cccccccccccccccccccccccccccccccc"), 6, 68));
	EXPECT_TRUE(Property(5).Contains(TEXT("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")));
	EXPECT_TRUE(Property(6).Contains(TEXT("cccccccccccccccccccccccccccccccc")));
	Parties->PublishPartyInfoToPresence(*Me, *MakeParty(TEXT("dddddddddddddddddddddddddddddddd"), 5, 68));
	EXPECT_TRUE(Property(5).Contains(TEXT("dddddddddddddddddddddddddddddddd")));
	EXPECT_TRUE(Property(6).Contains(TEXT("cccccccccccccccccccccccccccccccc")));

	// The published presence comes back through the server; the party it advertises reads as join information.
	IOnlinePartyJoinInfoConstPtr Advertised;
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    Advertised = Parties->GetAdvertisedParty(*Me, *Me, FOnlinePartyTypeId(5));
		    return Advertised.IsValid() &&
		           Advertised->GetPartyId()->ToString() == TEXT("dddddddddddddddddddddddddddddddd");
	    },
	    10.0, 0.0f));
	EXPECT_TRUE(Advertised->IsValid()) << *Advertised->ToDebugString();
	EXPECT_TRUE(Advertised->CanJoin());
	EXPECT_TRUE(Advertised->IsPartyOfOne());
	EXPECT_EQ(Advertised->GetLeaderId()->ToString(), FString(TEXT("ppme")));
	EXPECT_EQ(Advertised->GetAppId(), FString(TEXT("party.app")));
	EXPECT_FALSE(Parties->GetAdvertisedParty(*Me, *Me, FOnlinePartyTypeId(7)).IsValid());
}
