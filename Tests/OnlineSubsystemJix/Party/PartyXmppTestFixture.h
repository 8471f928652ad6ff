// The party XMPP tests' fixture: the local user logged in over REST and XMPP with its party service, other
// clients of the server (of this app, another app or no app, of this domain or another) whose received messages
// are recorded, messages injected from them, and one line per party event in the order they fired.
#pragma once

#include "Party/OnlinePartySystemJix.h"
#include "SocialXmppTestFixture.h"

namespace JixTest
{
class FPartyXmppTest : public FSocialXmppTest
{
protected:
	static constexpr const TCHAR* AppName = TEXT("party.app");
	static constexpr const TCHAR* PartyKey = TEXT("0123abcd0123abcd0123abcd0123abcd");

	void SetUp() override
	{
		FSocialXmppTest::SetUp();
		Secret(PartyKey);
	}

	struct FReceived
	{
		FString Type;
		FString FromResource;
		FString ToResource;
		FString Payload;
	};

	FString ExtraIni() const override
	{
		return FSocialXmppTest::ExtraIni() + TEXT("[OnlineSubsystemJix.GameServiceJix]\nAppName=party.app\n");
	}

	void TearDown() override
	{
		if (Parties.IsValid())
		{
			Parties->PartyIdToPartyMap.Empty();
		}
		FSocialXmppTest::TearDown();
	}

	// Logs the local user in; its own connection's received messages are recorded under its name.
	bool StartMe(const FString& Account)
	{
		Connection = StartUser(Account, (Account + TEXT("-access-secret")).ToStdString());
		if (!Connection.IsValid())
		{
			return false;
		}
		Me = FUniqueNetIdString::Create(Account);
		Parties = Subsystem->GetJixPartyService();
		Record(Account, *Connection);
		RecordEvents();
		return Parties.IsValid();
	}

	// A client of this server that records what it receives; AppId replaces the app of the resource it logs in
	// with (empty: no app at all).
	TSharedPtr<IXmppConnection> PeerOf(const FString& User, const FString& AppId = AppName,
	                                   const FString& Domain = FString())
	{
		FXmppServer Server = Connection->GetServer();
		Server.AppId = AppId;
		TSharedPtr<IXmppConnection> Peer = FSocialXmppTest::Peer(User, User + TEXT("-pass-secret"), Server, Domain);
		if (Peer.IsValid())
		{
			Record(User, *Peer);
		}
		return Peer;
	}

	void Record(const FString& User, IXmppConnection& Recorded)
	{
		Recorded.Messages()->OnReceiveMessage().AddLambda(
		    [this, User](const TSharedRef<IXmppConnection>&, const FXmppUserJid& From,
		                 const TSharedRef<FXmppMessage>& Message) {
			    Received.FindOrAdd(User).Add(
			        FReceived{Message->Type, From.Resource, Message->ToJid.Resource, Message->Payload});
		    });
	}

	// A message from a peer to the local user.
	void Inject(IXmppConnection& From, const TCHAR* Type, const FString& Payload)
	{
		Push(From, Me->ToString(), Type, Payload);
	}

	// Waits for the log line holding Text (a party message is handled when its line is written).
	bool WaitForLog(const FString& Text) const
	{
		return PumpUntil([&] { return Capture->Contains(Text); }, 10.0, 0.0f);
	}

	// Waits for the first message of the type the user received, and takes it off the record.
	TOptional<FReceived> WaitForMessage(const FString& User, const FString& Type)
	{
		TOptional<FReceived> Found;
		PumpUntil(
		    [&]
		    {
			    TArray<FReceived>& Messages = Received.FindOrAdd(User);
			    const int32 At = Messages.IndexOfByPredicate([&](const FReceived& Each) { return Each.Type == Type; });
			    if (At != INDEX_NONE)
			    {
				    Found = Messages[At];
				    Messages.RemoveAt(At);
			    }
			    return Found.IsSet();
		    },
		    10.0, 0.0f);
		return Found;
	}

	// Sends a marker from the local user to the user and waits for it: the local user's earlier messages to that
	// user have arrived by then, so what is not on the record was never sent.
	bool Settle(const FString& User)
	{
		FPartyMemberPromotedMessageJix Marker;
		Marker.PartyId = TEXT("marker");
		EXPECT_TRUE(Parties->SendXmppMessage(*Me, FUniqueNetIdString(User), Marker, FString()));
		return WaitForMessage(User, FPartyMemberPromotedMessageJix::TypeString).IsSet();
	}

	int32 CountReceived(const FString& User, const FString& Type)
	{
		return Received.FindOrAdd(User)
		    .FilterByPredicate([&](const FReceived& Each) { return Each.Type == Type; })
		    .Num();
	}

	TSharedRef<FOnlinePartyJix> AddParty(const FString& Id, uint32 Type, const FString& Leader, EPartyState State)
	{
		TSharedRef<FOnlinePartyJix> Party = MakeShared<FOnlinePartyJix>(Subsystem.Get(), Id, FOnlinePartyTypeId(Type));
		Party->State = State;
		Party->LeaderId = FUniqueNetIdString::Create(Leader);
		Party->AccessKey = PartyKey;
		Party->Config->MaxMembers = 8;
		Parties->PartyIdToPartyMap.Add(Id, Party);
		return Party;
	}

	// A party the local user leads, with its own Active record at its connection's resource.
	TSharedRef<FOnlinePartyJix> AddLedParty(const FString& Id, uint32 Type)
	{
		TSharedRef<FOnlinePartyJix> Party = AddParty(Id, Type, Me->ToString(), EPartyState::Active);
		AddMember(*Party, Me->ToString(), EMemberState::Active, Connection->GetUserJid().Resource);
		return Party;
	}

	static TSharedRef<FOnlinePartyMemberJix> AddMember(FOnlinePartyJix& Party, const FString& Id, EMemberState State,
	                                                   const FString& Resource = FString())
	{
		TSharedRef<FOnlinePartyMemberJix> Member =
		    MakeShared<FOnlinePartyMemberJix>(Id, TEXT("N-") + Id, FString(), FString(), Resource, State);
		Party.Members.Add(Id, Member);
		return Member;
	}

	template <typename... ArgTypes> void Event(const TCHAR* Format, ArgTypes... Args)
	{
		Events.Add(FString::Printf(Format, Args...));
	}

	// Completion delegates that write "<prefix><party> [<member>] <result>" events.
	FOnLeavePartyComplete LeaveRecorder(const TCHAR* Prefix = TEXT(""))
	{
		return FOnLeavePartyComplete::CreateLambda(
		    [this, Prefix](const FUniqueNetId&, const FOnlinePartyId& Party, ELeavePartyCompletionResult Result)
		    { Event(TEXT("%s%s %d"), Prefix, *Party.ToString(), int32(Result)); });
	}
	FOnKickPartyMemberComplete KickRecorder(const TCHAR* Prefix = TEXT(""))
	{
		return FOnKickPartyMemberComplete::CreateLambda(
		    [this, Prefix](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Member,
		                   EKickMemberCompletionResult Result)
		    { Event(TEXT("%s%s %s %d"), Prefix, *Party.ToString(), *Member.ToString(), int32(Result)); });
	}
	FOnPromotePartyMemberComplete PromoteRecorder(const TCHAR* Prefix = TEXT(""))
	{
		return FOnPromotePartyMemberComplete::CreateLambda(
		    [this, Prefix](const FUniqueNetId&, const FOnlinePartyId& Party, const FUniqueNetId& Member,
		                   EPromoteMemberCompletionResult Result)
		    { Event(TEXT("%s%s %s %d"), Prefix, *Party.ToString(), *Member.ToString(), int32(Result)); });
	}

	// The events since the last call.
	TArray<FString> TakeEvents()
	{
		TArray<FString> Out = MoveTemp(Events);
		Events.Empty();
		return Out;
	}

	void RecordEvents()
	{
		Parties->AddOnPartyInvitesChangedDelegate_Handle(FOnPartyInvitesChangedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User) { Event(TEXT("invites-changed %s"), *User.ToString()); }));
		Parties->AddOnPartyInviteReceivedDelegate_Handle(FOnPartyInviteReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const FOnlinePartyId& Party, const FUniqueNetId& Sender)
		    { Event(TEXT("invite-received %s %s %s"), *User.ToString(), *Party.ToString(), *Sender.ToString()); }));
		Parties->AddOnPartyInviteResponseReceivedDelegate_Handle(FOnPartyInviteResponseReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const FOnlinePartyId& Party, const FUniqueNetId& Sender,
		           EInvitationResponse Response)
		    {
			    Event(TEXT("invite-response %s %s %s %d"), *User.ToString(), *Party.ToString(), *Sender.ToString(),
			          int32(Response));
		    }));
	}

	TSharedPtr<IXmppConnection> Connection;
	TSharedPtr<const FUniqueNetId> Me;
	FOnlinePartySystemJixPtr Parties;
	TMap<FString, TArray<FReceived>> Received;
	TArray<FString> Events;
};
} // namespace JixTest
