// Party messages arriving over a real prosody: the type prefix filter, the exact types, the same-app rule with the
// two types any app may send, the sender's domain, unknown and malformed messages, the log lines of each outcome
// with the secrets masked, and the dispatch of every accepted class to a handler.
#include "PartyXmppTestFixture.h"

using namespace JixTest;

namespace
{
// Both JSON builders embed this key, SetUp registers it as a secret, and the first test ends by
// asserting that the captured log never shows it.
const TCHAR* const DispatchKey = TEXT("feedface0000feedface0000feedface");

// What became of one injected message.
enum class EOutcome
{
	// Expects one "success type=" line. Party data adds a second line that holds its payload.
	Dispatched,
	// Expects one "failure sameclient=" line carrying the case's error text.
	Failed,
	// Expects no log line that names the type at all, not even a failure.
	Ignored,
};

// One row of the table: who sends what, and the log text that proves the outcome. An ignored row
// leaves Expected empty because there is no line to look for.
struct FDispatchCase
{
	const TCHAR* Name;
	// "same", "other" (another app), "none" (no app in the resource) or "foreign" (this app, another domain).
	const TCHAR* Sender;
	// Sent exactly as written, letter case included, and also searched for in the log when the
	// message should be ignored.
	const TCHAR* Type;
	FString Payload;
	EOutcome Outcome;
	// The error text of a failure, or a text of the success line.
	FString Expected;
};

// PartyId goes into the text unescaped. An empty one still gives valid JSON, with "partyId":"", so
// that case fails on the id and not on parsing; its expected error then has two spaces in "for
// party  type=" where the id would stand.
FString JoinRequestJson(const FString& PartyId)
{
	return FString::Printf(TEXT("{\"partyId\":\"%s\",\"appid\":\"party.app\",\"buildid\":\"1\",\"displayName\":"
	                            "\"Sam\",\"platform\":\"\",\"accessKey\":\"%s\"}"),
	                       *PartyId, DispatchKey);
}

FString InvitationJson()
{
	return FString::Printf(TEXT("{\"partyId\":\"P1\",\"partyTypeId\":7,\"displayName\":\"Ivy\",\"platform\":\"\","
	                            "\"leaderUserId\":\"pdlead\",\"leaderDisplayName\":\"Lea\",\"accessKey\":\"%s\","
	                            "\"appId\":\"x.app\",\"buildId\":\"1\",\"clientData\":\"\"}"),
	                       DispatchKey);
}
} // namespace

class FPartyDispatchTest : public FPartyXmppTest
{
protected:
	void SetUp() override
	{
		FPartyXmppTest::SetUp();
		// Registered before any test body runs, so the key is already known as a secret when the
		// first message is logged.
		Secret(DispatchKey);
	}
};

// Each case injects one message through a real connection and judges it by the log alone. Cases
// share payloads where possible, so that a different outcome can be put down to the sender or the
// type: the same join request is dispatched from "same" and fails from "other".
TEST_F(FPartyDispatchTest, MessagesAreFilteredByPrefixTypeAppAndDomainBeforeTheirHandler)
{
	ASSERT_TRUE(StartMe(TEXT("pdme")));
	// The keys must match the Sender texts of the table, because the lookup in the case loop
	// requires the key to exist.
	TMap<FString, TSharedPtr<IXmppConnection>> Senders;
	Senders.Add(TEXT("same"), PeerOf(TEXT("pdsame")));
	Senders.Add(TEXT("other"), PeerOf(TEXT("pdother"), TEXT("other.app")));
	Senders.Add(TEXT("none"), PeerOf(TEXT("pdnone"), FString()));
	// Keeps the app name of this test, so only the domain can be the reason for a refusal.
	Senders.Add(TEXT("foreign"), PeerOf(TEXT("pdforeign"), AppName, SharedProsody().GetOtherDomain()));
	// Checked up front because the case loop dereferences these pointers without looking.
	for (const auto& Pair : Senders)
	{
		ASSERT_TRUE(Pair.Value.IsValid()) << *Pair.Key;
	}

	// Complete for a memberjoined message and reused with the misspelt and unknown types, so those
	// rows fail on the type and not on a missing field.
	const FString Member = TEXT("{\"partyId\":\"P1\",\"newMemberId\":\"x\",\"newMemberDisplayName\":\"X\"}");
	const FString Data = TEXT("{\"partyId\":\"P1\",\"payload\":\"{}\"}");
	// The rows tell the prefix filter from the exact match. "com.example.party.joinrequest" misses
	// the prefix and is dropped silently, while "com.teskworks.partyline" passes it and is then
	// reported as unknown. "com.teskworks.PARTY.memberjoined" is reported as unknown too, so the
	// exact match respects letter case.
	const FDispatchCase Cases[] = {
	    {TEXT("another family of types"), TEXT("same"), TEXT("com.example.party.joinrequest"), JoinRequestJson("P1"),
	     EOutcome::Ignored, FString()},
	    {TEXT("an exact type from the own app"), TEXT("same"), TEXT("com.teskworks.party.joinrequest"),
	     JoinRequestJson("P1"), EOutcome::Dispatched, TEXT("success type=com.teskworks.party.joinrequest user=pdme@")},
	    {TEXT("a same-app type from another app"), TEXT("other"), TEXT("com.teskworks.party.joinrequest"),
	     JoinRequestJson("P1"), EOutcome::Failed,
	     TEXT("sameclient=false error=unknown message of type com.teskworks.party.joinrequest from pdother")},
	    {TEXT("a same-app type without an app"), TEXT("none"), TEXT("com.teskworks.party.memberjoined"), Member,
	     EOutcome::Failed, TEXT("sameclient=false error=unknown message of type com.teskworks.party.memberjoined")},
	    {TEXT("an invitation without an app"), TEXT("none"), TEXT("com.teskworks.party.invitation"), InvitationJson(),
	     EOutcome::Dispatched, TEXT("success type=com.teskworks.party.invitation user=pdme@")},
	    {TEXT("an invitation answer from another app"), TEXT("other"), TEXT("com.teskworks.party.invitationresponse"),
	     TEXT("{\"partyId\":\"P1\",\"response\":2}"), EOutcome::Dispatched,
	     TEXT("success type=com.teskworks.party.invitationresponse")},
	    {TEXT("a type in other letter case"), TEXT("same"), TEXT("com.teskworks.PARTY.memberjoined"), Member,
	     EOutcome::Failed, TEXT("sameclient=true error=unknown message of type com.teskworks.PARTY.memberjoined")},
	    {TEXT("a reserved type"), TEXT("same"), TEXT("com.teskworks.party.createrequest"), TEXT("{\"partyId\":\"P1\"}"),
	     EOutcome::Failed, TEXT("error=unknown message of type com.teskworks.party.createrequest from pdsame")},
	    {TEXT("a type only the prefix matches"), TEXT("same"), TEXT("com.teskworks.partyline"), Member,
	     EOutcome::Failed, TEXT("error=unknown message of type com.teskworks.partyline")},
	    {TEXT("an empty party id"), TEXT("same"), TEXT("com.teskworks.party.joinrequest"), JoinRequestJson(""),
	     EOutcome::Failed,
	     TEXT("error=malformed message of type com.teskworks.party.joinrequest from pdsame for party  type=")},
	    {TEXT("a payload that is no JSON"), TEXT("same"), TEXT("com.teskworks.party.memberjoined"), TEXT("{\"partyId"),
	     EOutcome::Failed, TEXT("error=malformed message of type com.teskworks.party.memberjoined")},
	    {TEXT("a sender of another domain"), TEXT("foreign"), TEXT("com.teskworks.party.data"), Data, EOutcome::Failed,
	     TEXT("error=message from another domain ") + SharedProsody().GetOtherDomain()},
	    {TEXT("party data, payload on a line of its own"), TEXT("same"), TEXT("com.teskworks.party.data"), Data,
	     EOutcome::Dispatched, TEXT("success type=com.teskworks.party.data user=pdme@")},
	};
	// Each sender's messages arrive in order, so a marker after an ignored message shows it was looked at.
	const TCHAR* const MarkerType = TEXT("com.teskworks.party.marker");
	for (const FDispatchCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The counts below are per case, so lines of earlier cases must be gone before the message
		// is sent.
		Capture->Clear();
		IXmppConnection& From = *Senders[Case.Sender];
		Inject(From, Case.Type, Case.Payload);
		if (Case.Outcome == EOutcome::Ignored)
		{
			// Has to use the same connection, since the order holds per sender only. Its type
			// passes the prefix filter but is not a known one, which guarantees a log line to wait
			// for.
			Inject(From, MarkerType, TEXT("{}"));
			ASSERT_TRUE(WaitForLog(FString(TEXT("unknown message of type ")) + MarkerType));
			EXPECT_FALSE(Capture->Contains(Case.Type));
			continue;
		}
		// Ends in "type=" or "sameclient=" so that the separate "success payload=" line of party
		// data is not counted with it.
		const TCHAR* const Line = Case.Outcome == EOutcome::Dispatched
		                              ? TEXT("FOnlinePartySystemJix::XmppMessage OnReceived success type=")
		                              : TEXT("FOnlinePartySystemJix::XmppMessage OnReceived failure sameclient=");
		ASSERT_TRUE(WaitForLog(Case.Expected)) << *Capture->Joined();
		EXPECT_EQ(Capture->Count(Line), 1) << *Capture->Joined();
		// The shorter text matches every outcome line, so this also catches a message reported
		// twice or as both success and failure. Dispatched party data gives 2, the type line and
		// the payload line; the same type refused from the foreign domain gives 1.
		EXPECT_EQ(Capture->Count(TEXT("XmppMessage OnReceived")),
		          FString(Case.Type) == TEXT("com.teskworks.party.data") && Case.Outcome == EOutcome::Dispatched ? 2
		                                                                                                         : 1);
	}
	// The payload is logged as received with the secrets masked (the scanner checks no key went out).
	EXPECT_FALSE(Capture->Contains(DispatchKey));
}

// Member data is logged as two lines at different verbosities, so the type can be shown without
// the contents.
TEST_F(FPartyDispatchTest, DataPayloadsGoOnAVeryVerboseLineOfTheirOwn)
{
	ASSERT_TRUE(StartMe(TEXT("pdvme")));
	TSharedPtr<IXmppConnection> Peer = PeerOf(TEXT("pdvpeer"));
	ASSERT_TRUE(Peer.IsValid());
	Capture->Clear();
	// The payload field is itself JSON kept in a string, hence the double escaping: once decoded
	// it reads {"Attrs":[]}, and "Attrs" is the word looked for below.
	Inject(*Peer, FPartyMemberDataMessageJix::TypeString,
	       TEXT("{\"partyId\":\"P1\",\"payload\":\"{\\\"Attrs\\\":[]}\"}"));
	ASSERT_TRUE(WaitForLog(TEXT("success payload=")));
	for (const FLogCapture::FLine& Line : Capture->GetLines())
	{
		// Both lines begin with the same "OnReceived success" text; only what follows, "type=" or
		// "payload=", tells them apart.
		if (Line.Message.Contains(TEXT("XmppMessage OnReceived success type=com.teskworks.party.memberdata")))
		{
			EXPECT_EQ(Line.Verbosity, ELogVerbosity::Verbose);
			EXPECT_FALSE(Line.Message.Contains(TEXT("payload")));
		}
		if (Line.Message.Contains(TEXT("XmppMessage OnReceived success payload=")))
		{
			EXPECT_EQ(Line.Verbosity, ELogVerbosity::VeryVerbose);
			EXPECT_TRUE(Line.Message.Contains(TEXT("Attrs")));
		}
	}
}

// Calls HandleXmppMessage directly, without a connection or the filters in front of it. A true
// result means that the class has a handler, not that the message had any effect.
TEST_F(FPartyDispatchTest, EveryAcceptedClassHasAHandlerAndNoOtherDoes)
{
	ASSERT_TRUE(StartMe(TEXT("pdhme")));
	// Built by hand, as no peer named pdnobody is connected in this test.
	const FXmppUserJid SenderJid(TEXT("pdnobody"), SharedProsody().GetDomain(), TEXT("r"));
	const FUniqueNetIdString Sender(TEXT("pdnobody"));
	// Empty messages of an unknown party: each handler refuses them on its own.
	for (const FString& Type : GetAcceptedPartyMessageTypes())
	{
		// Made from the type text alone, so this also shows that each accepted type can be turned
		// into a message object.
		TSharedPtr<FPartyMessageBase> Message = CreatePartyMessage(Type);
		ASSERT_TRUE(Message.IsValid()) << *Type;
		EXPECT_TRUE(Parties->HandleXmppMessage(*Me, Sender, SenderJid, *Message)) << *Type;
	}
	// Pins the size of the list, since the loop above would also pass on an empty or shortened
	// one. Accepting a further type means changing this number.
	EXPECT_EQ(GetAcceptedPartyMessageTypes().Num(), 19);
	// These two classes exist but have no handler, so false is expected even though they are
	// passed in directly, past the type check.
	EXPECT_FALSE(Parties->HandleXmppMessage(*Me, Sender, SenderJid, FPartyCreateRequestMessageJix()));
	EXPECT_FALSE(Parties->HandleXmppMessage(*Me, Sender, SenderJid, FPartyCreateRequestResponseMessageJix()));
}
