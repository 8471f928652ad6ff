// The chat tests' fixture: a local user logged in over the fake backend and a real prosody, other players as plain
// XMPP clients of the same server (with their own app ids and platforms), one event line per chat event in the
// order they fired, and a sanitizer whose answers the test gives.
#pragma once

#include "FriendsBackend.h"
#include "IdentityTestFixture.h"
#include "Messaging/OnlineChatJix.h"
#include "SharedProsody.h"
#include "XmppModule.h"

namespace JixTest
{
// A sanitizer that answers when the test says so.
class FHeldSanitizer : public IMessageSanitizer
{
public:
	// Both the name and its delegate are kept, so no completion runs inside the call and a test
	// can act between the request and its answer.
	void SanitizeDisplayName(const FString& DisplayName, const FOnMessageProcessed& CompletionDelegate) override
	{
		Asked.Add(DisplayName);
		Pending.Add(TPair<FString, FOnMessageProcessed>(DisplayName, CompletionDelegate));
	}
	// The batch form is never held: it records the names and fails inside the call with an empty
	// array.
	void SanitizeDisplayNames(const TArray<FString>& DisplayNames,
	                          const FOnMessageArrayProcessed& CompletionDelegate) override
	{
		Asked.Append(DisplayNames);
		CompletionDelegate.ExecuteIfBound(false, TArray<FString>());
	}
	// Answers every held request: "bad" becomes "***" on success.
	void AnswerAll(bool bSuccess = true)
	{
		// The held requests are taken out before the loop, so a completion that asks for another
		// name adds to the emptied Pending and not to the array being walked. Such a new request
		// waits for the next AnswerAll.
		TArray<TPair<FString, FOnMessageProcessed>> Answering = MoveTemp(Pending);
		Pending.Empty();
		for (const auto& Request : Answering)
		{
			// With success "a bad name" comes back as "a *** name"; with failure the delegate gets
			// an empty string and not the original name.
			Request.Value.ExecuteIfBound(bSuccess,
			                             bSuccess ? Request.Key.Replace(TEXT("bad"), TEXT("***")) : FString());
		}
	}
	// Asked grows with both methods and is never cleared here, while Pending holds just the
	// single-name requests still without an answer.
	TArray<FString> Asked;
	TArray<TPair<FString, FOnMessageProcessed>> Pending;
};

class FChatTest : public FIdentityTest
{
protected:
	void SetUp() override
	{
		JIX_REQUIRE_SHARED_PROSODY();
		// The counter lives as long as the process, so the first test gets "ch1", the next "ch2",
		// and Name("room") becomes "ch1room" and then "ch2room".
		static int32 RunCounter = 0;
		Prefix = FString::Printf(TEXT("ch%d"), ++RunCounter);
		FIdentityTest::SetUp();
	}

	// Peers go first, then the local user is logged out, and the base class tears down last
	// because the logout still needs its subsystem.
	void TearDown() override
	{
		for (const FString& Key : PeerKeys)
		{
			FXmppModule::Get().RemoveConnection(Key);
		}
		if (Subsystem.IsValid())
		{
			Subsystem->GetJixIdentityService()->Logout(0);
			// The condition is never true, so this pumps for the full 0.1 seconds and lets the
			// logout proceed before the base tear-down.
			PumpUntil([&] { return false; }, 0.1, 0.0f);
		}
		FIdentityTest::TearDown();
	}

	FString ExtraIni() const override { return SharedProsodyXmppIni(); }

	// A name of this test's own (accounts and rooms of the shared server never meet another test's).
	FString Name(const TCHAR* Base) const { return Prefix + Base; }

	// Logs the local user in over REST and XMPP; ChatIni (if any) is the chat service's ini section body.
	void StartChat(const FString& ChatIni = FString())
	{
		// The section has to be written before StartIdentity below brings up the subsystem that
		// supplies the chat service.
		if (!ChatIni.IsEmpty())
		{
			SetIni(TEXT("[OnlineSubsystemJix.OnlineChatJix]\n") + ChatIni);
		}
		MeId = Name(TEXT("me"));
		const std::string Access = (MeId + TEXT("-access-secret")).ToStdString();
		// The account's password on the XMPP server is the same text that LoginUser uses as the
		// access token, so one secret serves both the REST and the XMPP login.
		ASSERT_TRUE(SharedProsody().Register(MeId, FString(Access)));
		FOnlineIdentityJixPtr Identity = StartIdentity();
		ASSERT_TRUE(LoginUser(*Identity, MeId.ToStdString(), Access));
		Chat = Subsystem->GetJixChatService();
		ASSERT_TRUE(Chat.IsValid());
		// The listeners are bound before waiting for the XMPP login, so events fired while it
		// completes are recorded too.
		Record(*Chat);
		ASSERT_TRUE(WaitLoggedIn());
	}

	// The connection is looked up again on every pass because it may not exist yet when the wait
	// begins.
	bool WaitLoggedIn()
	{
		return PumpUntil(
		    [&]
		    {
			    TSharedPtr<IXmppConnection> Connection = Me();
			    return Connection.IsValid() && Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn;
		    },
		    10.0, 0.0f);
	}

	// Peer and BeFriends dereference this result unchecked, so StartChat must have succeeded
	// before either is called.
	TSharedPtr<IXmppConnection> Me() const { return Subsystem->GetXmppConnection(FUniqueNetIdString(MeId)); }
	FUniqueNetIdString MeNetId() const { return FUniqueNetIdString(MeId); }

	// Another player: a plain XMPP client of the same server, in AppId on Platform.
	TSharedPtr<IXmppConnection> Peer(const FString& User, const FString& AppId = TEXT("otherapp"),
	                                 const FString& Platform = TEXT("Linux"))
	{
		// User is taken as it stands, without Prefix, so callers pass a name made with Name() to
		// stay clear of other tests' accounts.
		const FString Password = User + TEXT("-peer-secret");
		Secret(Password);
		EXPECT_TRUE(SharedProsody().Register(User, Password));
		TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(User);
		PeerKeys.Add(User);
		// A copy of the local user's settings takes the peer to the same server; only the app id,
		// platform and resource are changed on it.
		FXmppServer Server = Me()->GetServer();
		Server.AppId = AppId;
		Server.Platform = Platform;
		Server.ClientResource = TEXT("peerres");
		Connection->SetServer(Server);
		Connection->Login(User, Password);
		// A failed login is reported but does not stop the helper: the connection is returned all
		// the same.
		EXPECT_TRUE(PumpUntil([&] { return Connection->GetLoginStatus() == EXmppLoginStatus::LoggedIn; }, 10.0, 0.0f))
		    << *User;
		return Connection;
	}

	// The peer enters Room as the system's own clients do, with the nickname Display:User:resource (or RoomNickname
	// when given); true when the join result was a success.
	bool PeerJoin(IXmppConnection& PeerConnection, const FString& Room, const FString& Display,
	              const FString& RoomNickname = FString())
	{
		// For example, Display "Bob" for user "ch1bob" with resource "R" gives "Bob:ch1bob:R". A
		// given RoomNickname is used unchanged, which allows nicknames that do not follow this
		// form.
		const FString Nick = RoomNickname.IsEmpty() ? Display + TEXT(":") + PeerConnection.GetUserJid().Id + TEXT(":") +
		                                                  PeerConnection.GetUserJid().Resource
		                                            : RoomNickname;
		return PeerRoomOp(
		    PeerConnection, Room, [&](IXmppMultiUserChat& Muc) { return Muc.JoinPublicRoom(Room, Nick); },
		    PeerConnection.MultiUserChat()->OnJoinPublicRoom());
	}
	bool PeerCreate(IXmppConnection& PeerConnection, const FString& Room)
	{
		FXmppRoomConfig Config;
		Config.RoomName = Room;
		const FString Nick =
		    TEXT("Host:") + PeerConnection.GetUserJid().Id + TEXT(":") + PeerConnection.GetUserJid().Resource;
		return PeerRoomOp(
		    PeerConnection, Room, [&](IXmppMultiUserChat& Muc) { return Muc.CreateRoom(Room, Nick, Config); },
		    PeerConnection.MultiUserChat()->OnRoomCreated());
	}
	// Shared path of PeerJoin and PeerCreate: it listens on Event, runs Start, and pumps until the
	// result for Room arrives or ten seconds pass.
	template <typename StartFn>
	bool PeerRoomOp(IXmppConnection& PeerConnection, const FString& Room, StartFn&& Start, FOnXmppRoomResult& Event)
	{
		// Unset means no answer yet, which keeps it apart from an answer of false; a refused join
		// therefore ends the wait at once.
		TOptional<bool> Result;
		// Listening begins before Start runs, so a result fired inside that call is not lost.
		FDelegateHandle Handle = Event.AddLambda(
		    [&](const TSharedRef<IXmppConnection>&, bool bOk, const FXmppRoomId& Id, const FString&)
		    {
			    if (Id == Room)
			    {
				    Result = bOk;
			    }
		    });
		// When Start returns false the wait is skipped, since no result is to be expected.
		const bool bStarted =
		    Start(*PeerConnection.MultiUserChat()) && PumpUntil([&] { return Result.IsSet(); }, 10.0, 0.0f);
		// The lambda refers to locals of this function, so it must be unbound on every path before
		// returning.
		Event.Remove(Handle);
		return bStarted && Result.IsSet() && Result.GetValue();
	}

	// Only the sending is checked here; a test waits for the arrival with WaitForLine on the "msg"
	// line.
	void PeerSay(IXmppConnection& PeerConnection, const FString& Room, const FString& Body)
	{
		EXPECT_TRUE(PeerConnection.MultiUserChat()->SendChat(Room, Body));
	}
	void PeerPrivate(IXmppConnection& PeerConnection, const FString& Body)
	{
		FXmppChatMessage Message;
		Message.Body = Body;
		EXPECT_TRUE(PeerConnection.PrivateChat()->SendChat(MeId, Message));
	}

	// Makes the peer a contact of the local user and waits until the local roster holds its presence.
	bool BeFriends(const FString& User)
	{
		// The wait needs an available presence, so the peer has to be logged in by then or this
		// returns false after ten seconds.
		return SharedProsody().AddFriends(MeId, User) &&
		       PumpUntil(
		           [&]
		           {
			           TArray<TSharedPtr<FXmppUserPresence>> Presences;
			           Me()->Presence()->GetRosterPresences(User, Presences);
			           return Presences.ContainsByPredicate([](const TSharedPtr<FXmppUserPresence>& P)
			                                                { return P.IsValid() && P->bIsAvailable; });
		           },
		           10.0, 0.0f);
	}

	IXmppConnection& PeerRef(const TSharedPtr<IXmppConnection>& Connection) { return *Connection; }

	// The local user creates Room and waits for the result.
	bool CreateRoom(const FString& Room, const FChatRoomConfig& Config = FChatRoomConfig(),
	                const FString& Nickname = TEXT("Me"))
	{
		// A failed creation writes "fail" instead of "ok", so it shows up as the full ten-second
		// wait and then false. The bracketed error text after "ok" is not compared.
		return Chat->CreateRoom(MeNetId(), Room, Nickname, Config) &&
		       WaitForLine(FString::Printf(TEXT("created %s %s ok"), *MeId, *Room));
	}
	bool JoinRoom(const FString& Room, const FChatRoomConfig& Config = FChatRoomConfig())
	{
		return Chat->JoinPublicRoom(MeNetId(), Room, TEXT("Me"), Config) &&
		       WaitForLine(FString::Printf(TEXT("joinpublic %s %s ok"), *MeId, *Room));
	}

	// The delegate handles are not kept, so a second call on the same service would record every
	// event twice.
	void Record(FOnlineChatJix& Service)
	{
		// The returned lambda keeps What as a bare pointer, so callers pass string literals. A
		// line reads like "exit ch1me ch1room ok []".
		auto Result = [this](const TCHAR* What)
		{
			return [this, What](const FUniqueNetId& User, const FChatRoomId& Room, bool bOk, const FString& Error)
			{ Add(TEXT("%s %s %s %s [%s]"), What, *User.ToString(), *Room, bOk ? TEXT("ok") : TEXT("fail"), *Error); };
		};
		Service.AddOnChatRoomCreatedDelegate_Handle(FOnChatRoomCreatedDelegate::CreateLambda(Result(TEXT("created"))));
		Service.AddOnChatRoomConfiguredDelegate_Handle(
		    FOnChatRoomConfiguredDelegate::CreateLambda(Result(TEXT("configured"))));
		Service.AddOnChatRoomJoinPublicDelegate_Handle(
		    FOnChatRoomJoinPublicDelegate::CreateLambda(Result(TEXT("joinpublic"))));
		Service.AddOnChatRoomJoinPrivateDelegate_Handle(
		    FOnChatRoomJoinPrivateDelegate::CreateLambda(Result(TEXT("joinprivate"))));
		Service.AddOnChatRoomExitDelegate_Handle(FOnChatRoomExitDelegate::CreateLambda(Result(TEXT("exit"))));
		// Member events carry no outcome: "memberjoin ch1me ch1room ch1bob" names the local user,
		// the room and the member.
		auto Member = [this](const TCHAR* What)
		{
			return [this, What](const FUniqueNetId& User, const FChatRoomId& Room, const FUniqueNetId& Id)
			{ Add(TEXT("%s %s %s %s"), What, *User.ToString(), *Room, *Id.ToString()); };
		};
		Service.AddOnChatRoomMemberJoinDelegate_Handle(
		    FOnChatRoomMemberJoinDelegate::CreateLambda(Member(TEXT("memberjoin"))));
		Service.AddOnChatRoomMemberExitDelegate_Handle(
		    FOnChatRoomMemberExitDelegate::CreateLambda(Member(TEXT("memberexit"))));
		Service.AddOnChatRoomMemberUpdateDelegate_Handle(
		    FOnChatRoomMemberUpdateDelegate::CreateLambda(Member(TEXT("memberupdate"))));
		// The fields are local user, room, sender, nickname and body, with the body last so that
		// spaces in it do not shift the others.
		Service.AddOnChatRoomMessageReceivedDelegate_Handle(FOnChatRoomMessageReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const FChatRoomId& Room, const TSharedRef<FChatMessage>& Message)
		    {
			    Add(TEXT("msg %s %s %s %s %s"), *User.ToString(), *Room, *Message->GetUserId()->ToString(),
			        *Message->GetNickname(), *Message->GetBody());
		    }));
		Service.AddOnChatPrivateMessageReceivedDelegate_Handle(FOnChatPrivateMessageReceivedDelegate::CreateLambda(
		    [this](const FUniqueNetId& User, const TSharedRef<FChatMessage>& Message)
		    {
			    Add(TEXT("pmsg %s %s %s %s"), *User.ToString(), *Message->GetUserId()->ToString(),
			        *Message->GetNickname(), *Message->GetBody());
		    }));
	}

	template <typename... ArgTypes> void Add(const TCHAR* Format, ArgTypes... Args)
	{
		Lines.Add(FString::Printf(Format, Args...));
	}

	// Pumps until a line starting with Start was recorded.
	bool WaitForLine(const FString& Start, double Seconds = 10.0)
	{
		// The search covers all lines since the test began, so an earlier match ends the wait at
		// once. To await a repeated event, compare CountLines instead.
		return PumpUntil([&] { return FindLine(Start) != INDEX_NONE; }, Seconds, 0.0f);
	}
	// Gives the first match or INDEX_NONE; comparing two results shows which event fired first.
	int32 FindLine(const FString& Start) const
	{
		return Lines.IndexOfByPredicate([&](const FString& Line)
		                                { return Line.StartsWith(Start, ESearchCase::CaseSensitive); });
	}
	// Matching is by prefix: "exit" does not count "memberexit" lines, but "exit ch1me ch1room"
	// would also count a room named "ch1room2".
	int32 CountLines(const FString& Start) const
	{
		int32 Count = 0;
		for (const FString& Line : Lines)
		{
			Count += Line.StartsWith(Start, ESearchCase::CaseSensitive) ? 1 : 0;
		}
		return Count;
	}
	// Lets the XMPP traffic in flight arrive.
	static void Settle(double Seconds = 0.5)
	{
		// It always takes the whole time, which suits checks that something did not happen.
		PumpUntil([] { return false; }, Seconds, 0.0f);
	}

	// The ids are sorted so that tests do not depend on the order in which the service lists
	// members.
	TArray<FString> MemberIds(const FString& Room)
	{
		TArray<TSharedRef<FChatRoomMember>> Members;
		Chat->GetMembers(MeNetId(), Room, Members);
		TArray<FString> Ids;
		for (const TSharedRef<FChatRoomMember>& Member : Members)
		{
			Ids.Add(Member->GetUserId()->ToString());
		}
		Ids.Sort();
		return Ids;
	}
	// Unlike MemberIds and JoinedRooms this keeps the service's order, so tests can check the
	// sequence of messages.
	TArray<FString> Bodies(const FString& Room, int32 Count)
	{
		TArray<TSharedRef<FChatMessage>> Messages;
		Chat->GetLastMessages(MeNetId(), Room, Count, Messages);
		TArray<FString> Out;
		for (const TSharedRef<FChatMessage>& Message : Messages)
		{
			Out.Add(Message->GetBody());
		}
		return Out;
	}
	TArray<FString> JoinedRooms()
	{
		TArray<FChatRoomId> Rooms;
		Chat->GetJoinedRooms(MeNetId(), Rooms);
		Rooms.Sort();
		return Rooms;
	}

	FString Prefix;
	// Empty until StartChat sets it; PeerPrivate, BeFriends and the room helpers all rely on it.
	FString MeId;
	FOnlineChatJixPtr Chat;
	TArray<FString> Lines;
	// The names Peer passed to CreateConnection, which TearDown needs to remove the same
	// connections.
	TArray<FString> PeerKeys;
};
} // namespace JixTest
