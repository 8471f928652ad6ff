// The inbox: its records on their own (the payload's byte form with hostile bytes, the JSON keys), and the service
// against the fake backend over loopback HTTP with a user logged in through identity: sends, listings, reads and
// deletes with their requests and caches, the one request in flight, start failures, hostile bodies and ids, and
// completions that find their user gone.
#include "Base64.h"
#include "HttpServiceTracker.h"
#include "IdentityTestFixture.h"
#include "InboxBackend.h"
#include "Interfaces/OnlineMessageInterface.h"
#include "Messaging/OnlineMessagesJix.h"
#include "Serialization/JsonWriter.h"

using namespace JixTest;
using namespace JixTest::Inbox;

namespace
{
// The account id appears in the request paths and as the sender, and the token is expected back in
// each Authorization header.
constexpr const char* Account = "acct-inbox-1";
constexpr const char* Token = "access-secret-inbox-1";

FString Text(const std::string& Value)
{
	return FString(Value);
}

TSharedRef<const FUniqueNetId> Id(const FString& Value)
{
	return MakeShared<const FUniqueNetIdString>(Value);
}

// Goes through SetAttribute pair by pair, so names that differ only in case collapse into one
// attribute with the later value.
FOnlineMessagePayload MakePayload(const TArray<TPair<FString, FString>>& Attributes)
{
	FOnlineMessagePayload Payload;
	for (const auto& Attribute : Attributes)
	{
		Payload.SetAttribute(Attribute.Key, Attribute.Value);
	}
	return Payload;
}

// "name=value;" for every attribute, in order.
FString Describe(const FOnlineMessagePayload& Payload)
{
	FString Out;
	for (const auto& Attribute : Payload.GetAttributes())
	{
		Out += Attribute.Key + TEXT("=") + Attribute.Value + TEXT(";");
	}
	return Out;
}

// The length is passed explicitly and no zero is added, so the payload reader sees exactly the
// bytes of the string.
TArray<uint8> BytesOf(const std::string& Text)
{
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), int32(Text.size()));
	return Bytes;
}

// Builds the "body" field of fake answers, in the same Base64 form that ReadMessage has to decode.
std::string Base64Of(const std::string& Bytes)
{
	return FBase64::Encode(FString(Bytes)).ToStdString();
}

TEST(InboxPayload, BytesReadBackAsTheyWereWritten)
{
	FOnlineMessagePayload Payload;
	Payload.SetAttribute(TEXT("greeting"), TEXT("h\u00e4llo \"there\"\\\n\t"));
	Payload.SetAttribute(TEXT("empty"), TEXT(""));
	Payload.SetAttribute(TEXT("Level"), TEXT("1"));
	// Names ignore case: the later value wins.
	Payload.SetAttribute(TEXT("level"), TEXT("7"));
	TArray<uint8> Bytes;
	Payload.ToBytes(Bytes);
	// A fresh payload does the reading, so whatever it holds afterwards came from the bytes alone.
	FOnlineMessagePayload Read;
	ASSERT_TRUE(Read.FromBytes(Bytes));
	EXPECT_EQ(Describe(Read), Describe(Payload));
	FString Value;
	ASSERT_TRUE(Read.GetAttribute(TEXT("LEVEL"), Value));
	EXPECT_EQ(Value, TEXT("7"));
	EXPECT_FALSE(Read.GetAttribute(TEXT("missing"), Value));

	// An empty payload and no bytes at all both read as no attributes.
	TArray<uint8> EmptyBytes;
	FOnlineMessagePayload().ToBytes(EmptyBytes);
	for (const TArray<uint8>& Empty : {EmptyBytes, TArray<uint8>()})
	{
		// The copy has attributes before the read, so an empty description afterwards proves they
		// were removed.
		FOnlineMessagePayload Cleared = Payload;
		EXPECT_TRUE(Cleared.FromBytes(Empty));
		EXPECT_EQ(Describe(Cleared), TEXT(""));
	}
}

TEST(InboxPayload, BytesThatAreNoPayloadAreRefusedWhole)
{
	// Each entry breaks a different rule: the text must be complete JSON, its root an object and
	// every value a string. The long run of brackets checks that deep nesting is refused instead
	// of overflowing the stack.
	const std::string Hostile[] = {
	    "not json",
	    "[1,2]",
	    "\"text\"",
	    "{\"k\":1}",
	    "{\"a\":\"ok\",\"k\":null}",
	    "{\"k\":{\"nested\":\"x\"}}",
	    "{\"k\":[\"x\"]}",
	    "{\"k\":\"v\"",
	    std::string(100000, '['),
	    std::string("\xff\xfe{}", 4),
	};
	for (const std::string& Bytes : Hostile)
	{
		FOnlineMessagePayload Payload;
		Payload.SetAttribute(TEXT("kept"), TEXT("yes"));
		EXPECT_FALSE(Payload.FromBytes(BytesOf(Bytes))) << Bytes.substr(0, 40);
		// Whatever the reader had understood before it met the error must not show, as with "a" in
		// front of the null value.
		EXPECT_EQ(Describe(Payload), TEXT("kept=yes;")) << Bytes.substr(0, 40);
	}
}

TEST(InboxRecords, JsonKeysOfTheRecords)
{
	FOnlineMessageHeaderJix Header(TEXT("acct-from"), TEXT("msg-1"));
	Header.FromName = TEXT("From");
	Header.Type = TEXT("gift");
	Header.TimeStamp = TEXT("2030-01-01T00:00:00Z");
	EXPECT_EQ(Header.ToJson(false), TEXT(R"({"fromTeskId":"acct-from","fromName":"From","messageId":"msg-1",)"
	                                     R"("messageType":"gift","timestamp":"2030-01-01T00:00:00Z"})"));

	// Reading replaces the ids with the texts read and leaves mistyped fields as they were.
	FOnlineMessageHeaderJix Read(TEXT(""), TEXT(""));
	// The JSON below gives messageType as the number 3, so this text must survive the read, while
	// the well-typed fields around it are taken.
	Read.Type = TEXT("kept");
	ASSERT_TRUE(Read.FromJson(TEXT(R"({"fromTeskId":"f","messageId":"m","messageType":3,"timestamp":"t"})")));
	EXPECT_EQ(Read.FromUserId->ToString(), TEXT("f"));
	EXPECT_EQ(Read.MessageId->ToString(), TEXT("m"));
	EXPECT_EQ(Read.Type, TEXT("kept"));
	EXPECT_EQ(Read.TimeStamp, TEXT("t"));

	FOnlineMessageJix Message(TEXT("msg-2"));
	Message.MessageBody = TEXT("e30=");
	EXPECT_EQ(Message.ToJson(false), TEXT(R"({"messageId":"msg-2","body":"e30="})"));

	FSendMessageInfo Info(TEXT("gift"), TEXT("From"), TEXT(""), TEXT("None"), BytesOf("{}"));
	EXPECT_TRUE(Info.RecipientIds.IsEmpty());
	EXPECT_EQ(Info.Body, FBase64::Encode(FString("{}")));
	// The constructor leaves the recipients empty; they are added afterwards and written as the
	// "toAccountIds" array.
	Info.RecipientIds.Add(TEXT("a"));
	EXPECT_EQ(Info.ToJson(false), TEXT(R"({"type":"gift","toAccountIds":["a"],"fromName":"From","validUntil":"",)"
	                                   R"("pushMessage":"None","body":"e30="})"));
}
// Runs the message interface against a fake inbox server. Completions become text lines in
// InboxEvents, which NextEvent hands out one at a time, while InboxRequests shows what reached the
// server. A test calls StartInbox first, then starts an operation, takes its event and checks the
// caches.
class FInboxTest : public FIdentityTest
{
protected:
	// Backend belongs to the base class and is therefore already constructed when Inbox is given
	// it.
	FInboxTest() : Inbox(Backend) {}

	void SetUp() override
	{
		FIdentityTest::SetUp();
		Inbox.Install();
		Tracker = InstallCountingTracker();
	}

	// "<name>=<count>;" for every endpoint the tracker saw under "OnlineMessages.".
	FString Tracked() const
	{
		// The entries come in the order of the tracker's pending stats, so a comparison also
		// depends on that order.
		FString Out;
		for (const FHttpServiceTracker::FEndpointStats& Stats : Tracker->GetPendingStats())
		{
			if (Stats.Name.ToString().StartsWith(TEXT("OnlineMessages.")))
			{
				Out += FString::Printf(TEXT("%s=%d;"), *Stats.Name.ToString(), Stats.Count);
			}
		}
		return Out;
	}

	// The subsystem's message interface, with the user logged in unless told otherwise, and its events recorded as
	// lines: "<op> <user> ok|fail[ id=<message id>] [<error>]".
	void StartInbox(bool bLogin = true)
	{
		// The identity start comes first because Subsystem is used right after it to get the
		// interface.
		FOnlineIdentityJixPtr Identity = StartIdentity();
		if (bLogin)
		{
			ASSERT_TRUE(LoginUser(*Identity, Account, Token));
		}
		Messages = Subsystem->GetMessageInterface();
		ASSERT_TRUE(Messages.IsValid());
		// User 1 never logs in, but listening there too lets tests see the failures reported for
		// that number.
		for (int32 User = 0; User < 2; ++User)
		{
			Messages->AddOnEnumerateMessagesCompleteDelegate_Handle(
			    User,
			    FOnEnumerateMessagesCompleteDelegate::CreateLambda([this](int32 Num, bool bOk, const FString& Error)
			                                                       { Note(TEXT("list"), Num, bOk, nullptr, Error); }));
			Messages->AddOnSendMessageCompleteDelegate_Handle(
			    User, FOnSendMessageCompleteDelegate::CreateLambda([this](int32 Num, bool bOk, const FString& Error)
			                                                       { Note(TEXT("send"), Num, bOk, nullptr, Error); }));
			Messages->AddOnReadMessageCompleteDelegate_Handle(
			    User, FOnReadMessageCompleteDelegate::CreateLambda(
			              [this](int32 Num, bool bOk, const FUniqueNetId& MessageId, const FString& Error)
			              { Note(TEXT("read"), Num, bOk, &MessageId, Error); }));
			Messages->AddOnDeleteMessageCompleteDelegate_Handle(
			    User, FOnDeleteMessageCompleteDelegate::CreateLambda(
			              [this](int32 Num, bool bOk, const FUniqueNetId& MessageId, const FString& Error)
			              { Note(TEXT("delete"), Num, bOk, &MessageId, Error); }));
		}
		// Drops the requests made by the login, so tests that read the backend's request list
		// start from an empty one.
		Backend.ClearRequests();
	}

	// A null MessageId leaves the id part out, as in "list 0 ok []", while an empty id still
	// shows, as in "read 0 fail id= [Invalid userid]".
	void Note(const TCHAR* Op, int32 User, bool bOk, const FUniqueNetId* MessageId, const FString& Error)
	{
		FString Line = FString::Printf(TEXT("%s %d %s"), Op, User, bOk ? TEXT("ok") : TEXT("fail"));
		if (MessageId)
		{
			Line += TEXT(" id=") + MessageId->ToString();
		}
		InboxEvents.Add(Line + TEXT(" [") + Error + TEXT("]"));
	}

	// Waits for the next event and returns it.
	FString NextEvent()
	{
		const int32 Expected = Seen + 1;
		EXPECT_TRUE(PumpUntil([&] { return InboxEvents.Num() >= Expected; })) << "no event after " << Seen;
		return InboxEvents.Num() >= Expected ? InboxEvents[Seen++] : FString(TEXT("<none>"));
	}

	// The ids and types of the cached headers: "id/type/from/name/time;" each; "<none>" when there is no listing.
	FString Headers()
	{
		TArray<TSharedRef<FOnlineMessageHeader>> Out;
		if (!Messages->GetMessageHeaders(0, Out))
		{
			return TEXT("<none>");
		}
		FString Text;
		for (const TSharedRef<FOnlineMessageHeader>& Header : Out)
		{
			Text += FString::Printf(TEXT("%s/%s/%s/%s/%s;"), *Header->MessageId->ToString(), *Header->Type,
			                        *Header->FromUserId->ToString(), *Header->FromName, *Header->TimeStamp);
		}
		return Text;
	}

	std::vector<FFakeRequest> InboxRequests() const
	{
		std::vector<FFakeRequest> Found;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			// Searching backwards from position 0 can match only at the start, so this is a prefix
			// test; login and other traffic is left out.
			if (Request.Path.rfind("/api/messaging/", 0) == 0)
			{
				Found.push_back(Request);
			}
		}
		return Found;
	}

	// Everything but the id and the body is fixed, so a listed "msg-A" always describes as
	// "msg-A/gift/acct-sender/Sender/2030-01-02T03:04:05.000Z;".
	FStoredMessage Stored(const std::string& MessageId, const std::string& Body) const
	{
		FStoredMessage Message;
		Message.MessageId = MessageId;
		Message.FromId = "acct-sender";
		Message.FromName = "Sender";
		Message.Type = "gift";
		Message.TimeStamp = "2030-01-02T03:04:05.000Z";
		Message.Body = Body;
		return Message;
	}

	// Lists, then reads MessageId, both succeeding.
	void ListAndRead(const FString& MessageId)
	{
		// A failed assertion here leaves only this helper and not the calling test, which goes on
		// with its next statement.
		ASSERT_TRUE(Messages->EnumerateMessages(0));
		ASSERT_EQ(NextEvent(), TEXT("list 0 ok []"));
		ASSERT_TRUE(Messages->ReadMessage(0, *Id(MessageId)));
		ASSERT_EQ(NextEvent(), TEXT("read 0 ok id=") + MessageId + TEXT(" []"));
	}

	FInboxServer Inbox;
	TSharedPtr<FHttpServiceTracker> Tracker;
	IOnlineMessagePtr Messages;
	TArray<FString> InboxEvents;
	// Index of the next event to hand out. Tests that look at InboxEvents directly and later call
	// NextEvent must advance it themselves.
	int32 Seen = 0;
};

TEST_F(FInboxTest, ASentMessageIsListedReadAndDeleted)
{
	StartInbox();
	const FOnlineMessagePayload Payload =
	    MakePayload({{TEXT("greeting"), TEXT("h\u00e4llo \"you\"\n")}, {TEXT("level"), TEXT("7")}});
	// The empty id is dropped with a log line and does not fail the send; the account itself is
	// the one recipient left, so the message lands in the user's own inbox.
	const TArray<TSharedRef<const FUniqueNetId>> Recipients = {Id(TEXT("")), Id(Text(Account))};
	ASSERT_TRUE(Messages->SendMessage(0, Recipients, TEXT("gift"), Payload));
	EXPECT_TRUE(InboxEvents.IsEmpty()) << "a completion fired inside the call";
	EXPECT_EQ(NextEvent(), TEXT("send 0 ok []"));
	EXPECT_EQ(Capture->Count(TEXT("Skipping invalid recipient.")), 1);

	// One POST with the user's token, the JSON content type and a pretty-printed body in its key order.
	std::vector<FFakeRequest> Sent = InboxRequests();
	ASSERT_EQ(Sent.size(), 1u);
	EXPECT_EQ(Sent[0].Verb, "POST");
	EXPECT_EQ(Sent[0].Path, OutboxPath(Account));
	EXPECT_EQ(Sent[0].GetHeader("Content-Type"), "application/json");
	EXPECT_EQ(Sent[0].GetHeader("Authorization"), std::string("bearer ") + Token);
	ASSERT_EQ(Inbox.InboxOf(Account).size(), 1u);
	// The encoded body is taken from the server and put into the expected JSON; what it contains
	// is checked separately below by decoding it.
	const std::string SentBody = Inbox.InboxOf(Account)[0].Body;
	FString Expected;
	{
		// The default writer pretty-prints, and the result is compared as text, so the order of
		// these calls has to match the order in which the send body writes its keys.
		TSharedRef<TJsonWriter<>> Writer = TJsonWriterFactory<>::Create(&Expected);
		Writer->WriteObjectStart();
		Writer->WriteValue(TEXT("type"), TEXT("gift"));
		Writer->WriteValue(TEXT("toAccountIds"), TArray<FString>{Text(Account)});
		Writer->WriteValue(TEXT("fromName"), Text(std::string("Player ") + Account));
		Writer->WriteValue(TEXT("validUntil"), TEXT(""));
		Writer->WriteValue(TEXT("pushMessage"), TEXT("None"));
		Writer->WriteValue(TEXT("body"), Text(SentBody));
		Writer->WriteObjectEnd();
		ASSERT_TRUE(Writer->Close());
	}
	EXPECT_EQ(Sent[0].Body, Expected.ToStdString());
	EXPECT_NE(Sent[0].Body.find('\n'), std::string::npos);
	// The body is the standard Base64 of the payload's bytes, which read back as the payload.
	TArray<uint8> Bytes;
	ASSERT_TRUE(FBase64::Decode(Text(SentBody), Bytes));
	FOnlineMessagePayload Decoded;
	ASSERT_TRUE(Decoded.FromBytes(Bytes));
	EXPECT_EQ(Describe(Decoded), Describe(Payload));

	// The listing holds it, from the user under the user's display name.
	EXPECT_EQ(Headers(), TEXT("<none>"));
	// Sending alone stored no headers; this listing is what fills them.
	ASSERT_TRUE(Messages->EnumerateMessages(0));
	EXPECT_EQ(NextEvent(), TEXT("list 0 ok []"));
	EXPECT_EQ(Headers(), FString::Printf(TEXT("msg-1/gift/%s/Player %s/2030-01-01T00:00:00.000Z;"), Account, Account));

	// Reading it brings the payload back whole.
	EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("msg-1"))).IsValid());
	// GetMessage looks only in the cache, so it gave nothing although the server already held the
	// message and its header was listed.
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-1"))));
	EXPECT_EQ(NextEvent(), TEXT("read 0 ok id=msg-1 []"));
	TSharedPtr<FOnlineMessage> Read = Messages->GetMessage(0, *Id(TEXT("msg-1")));
	ASSERT_TRUE(Read.IsValid());
	EXPECT_EQ(Read->MessageId->ToString(), TEXT("msg-1"));
	EXPECT_EQ(Describe(Read->Payload), Describe(Payload));
	FString Greeting;
	// Looking the name up in capitals shows that the payload read from the server ignores case as
	// well.
	EXPECT_TRUE(Read->Payload.GetAttribute(TEXT("GREETING"), Greeting));
	EXPECT_EQ(Greeting, TEXT("h\u00e4llo \"you\"\n"));

	// Deleting it empties the server's inbox and both caches.
	ASSERT_TRUE(Messages->DeleteMessage(0, *Id(TEXT("msg-1"))));
	EXPECT_EQ(NextEvent(), TEXT("delete 0 ok id=msg-1 []"));
	EXPECT_TRUE(Inbox.InboxOf(Account).empty());
	EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("msg-1"))).IsValid());
	EXPECT_EQ(Headers(), TEXT(""));

	// Every request went out as the user, with the verb and path of its operation.
	const std::vector<FFakeRequest> All = InboxRequests();
	const std::pair<const char*, std::string> Road[] = {{"POST", OutboxPath(Account)},
	                                                    {"GET", InboxPath(Account)},
	                                                    {"GET", MessagePath(Account, "msg-1")},
	                                                    {"DELETE", MessagePath(Account, "msg-1")}};
	// The counts must match before the loop, which indexes Road with the positions of All.
	ASSERT_EQ(All.size(), std::size(Road));
	for (size_t Index = 0; Index < All.size(); ++Index)
	{
		EXPECT_EQ(All[Index].Verb, Road[Index].first) << Index;
		EXPECT_EQ(All[Index].Path, Road[Index].second) << Index;
		EXPECT_EQ(All[Index].GetHeader("Authorization"), std::string("bearer ") + Token) << Index;
		EXPECT_EQ(All[Index].GetHeader("Content-Type"), "application/json") << Index;
		// Only the POST at index 0 has a body; the other three must be empty, yet they still carry
		// the JSON content type.
		EXPECT_EQ(All[Index].Body.empty(), Index != 0) << Index;
	}
	// One count for each operation, listed in the order they were started, shows that each went
	// through the tracker exactly once.
	EXPECT_EQ(Tracked(), TEXT("OnlineMessages.SendMessage=1;OnlineMessages.EnumerateMessages=1;"
	                          "OnlineMessages.ReadMessage=1;OnlineMessages.DeleteMessage=1;"));
	EXPECT_TRUE(Capture->Contains(TEXT("Starting ReadMessage request.")));
	EXPECT_TRUE(Capture->Contains(TEXT("DeleteMessage request complete. url=")));
}

TEST_F(FInboxTest, OneInboxRequestIsInFlightAtATime)
{
	StartInbox();
	FFakeResponse Slow = FFakeResponse::Json(200, "[]");
	// The delay keeps the listing unanswered while the four starts below are tried.
	Slow.DelaySeconds = 0.5;
	Backend.SetRoute("GET", InboxPath(Account), Slow);
	ASSERT_TRUE(Messages->EnumerateMessages(0));

	const FOnlineMessagePayload Payload;
	const TArray<TSharedRef<const FUniqueNetId>> Recipients = {Id(TEXT("acct-other"))};
	// Each entry pairs a start with the beginning of its failure line. All four kinds are tried,
	// since a pending listing blocks the other operations as well as a second listing.
	const TPair<TFunction<bool()>, const TCHAR*> Starts[] = {
	    {[&] { return Messages->EnumerateMessages(0); }, TEXT("list 0 fail")},
	    {[&] { return Messages->ReadMessage(0, *Id(TEXT("msg-1"))); }, TEXT("read 0 fail id=")},
	    {[&] { return Messages->SendMessage(0, Recipients, TEXT("gift"), Payload); }, TEXT("send 0 fail")},
	    {[&] { return Messages->DeleteMessage(0, *Id(TEXT("msg-1"))); }, TEXT("delete 0 fail id=")},
	};
	for (const auto& Start : Starts)
	{
		const int32 Before = InboxEvents.Num();
		// The refusal is reported inside the call, so its event must be there as soon as the start
		// returns false.
		EXPECT_FALSE(Start.Key()) << Start.Value;
		ASSERT_EQ(InboxEvents.Num(), Before + 1) << Start.Value;
		EXPECT_EQ(InboxEvents.Last(), FString(Start.Value) + TEXT(" [Already pending for LocalUserNum=0]"));
		// The event was read through Last(), so Seen is moved past it by hand; otherwise NextEvent
		// below would return the first refusal instead of the listing's success.
		++Seen;
	}
	EXPECT_EQ(NextEvent(), TEXT("list 0 ok []"));
	// The refused starts sent nothing: the slow listing is the only request the backend saw.
	EXPECT_EQ(InboxRequests().size(), 1u);
	// Once the listing is done the next request may start.
	ASSERT_TRUE(Messages->DeleteMessage(0, *Id(TEXT("msg-1"))));
	// The error comes from the server, which shows that the delete was really sent and not refused
	// as pending.
	EXPECT_EQ(NextEvent(), TEXT("delete 0 fail id=msg-1 [No such message]"));
}

TEST_F(FInboxTest, StartsThatFailReportBeforeTheyReturn)
{
	StartInbox();
	const FOnlineMessagePayload Payload;
	const TArray<TSharedRef<const FUniqueNetId>> Recipients = {Id(TEXT("acct-other"))};
	// User 1 is refused before any id is looked at. For user 0, "." and ".." matter because URL
	// handling treats them as steps in the path, and an empty id would leave no segment at all.
	// The reported id stays empty, and the refused text appears only in the error.
	const TPair<TFunction<bool()>, const TCHAR*> Starts[] = {
	    {[&] { return Messages->EnumerateMessages(1); }, TEXT("list 1 fail [Invalid LocalUserNum=1]")},
	    {[&] { return Messages->SendMessage(1, Recipients, TEXT("gift"), Payload); },
	     TEXT("send 1 fail [Invalid LocalUserNum=1]")},
	    {[&] { return Messages->ReadMessage(1, *Id(TEXT("msg-1"))); },
	     TEXT("read 1 fail id= [Invalid LocalUserNum=1]")},
	    {[&] { return Messages->DeleteMessage(1, *Id(TEXT("msg-1"))); },
	     TEXT("delete 1 fail id= [Invalid LocalUserNum=1]")},
	    // Ids that would not stay one path segment are refused.
	    {[&] { return Messages->ReadMessage(0, *Id(TEXT(""))); }, TEXT("read 0 fail id= [Invalid message id=]")},
	    {[&] { return Messages->ReadMessage(0, *Id(TEXT("."))); }, TEXT("read 0 fail id= [Invalid message id=.]")},
	    {[&] { return Messages->ReadMessage(0, *Id(TEXT(".."))); }, TEXT("read 0 fail id= [Invalid message id=..]")},
	    {[&] { return Messages->DeleteMessage(0, *Id(TEXT(""))); }, TEXT("delete 0 fail id= [Invalid message id=]")},
	    {[&] { return Messages->DeleteMessage(0, *Id(TEXT("."))); }, TEXT("delete 0 fail id= [Invalid message id=.]")},
	    {[&] { return Messages->DeleteMessage(0, *Id(TEXT(".."))); },
	     TEXT("delete 0 fail id= [Invalid message id=..]")},
	};
	for (const auto& Start : Starts)
	{
		const int32 Before = InboxEvents.Num();
		EXPECT_FALSE(Start.Key()) << Start.Value;
		ASSERT_EQ(InboxEvents.Num(), Before + 1) << Start.Value;
		EXPECT_EQ(InboxEvents.Last(), Start.Value);
	}
	EXPECT_TRUE(Capture->Contains(TEXT("ReadMessage request failed. Invalid message id=..")));
	EXPECT_TRUE(Capture->Contains(TEXT("EnumerateMessages request failed. Invalid LocalUserNum=1")));
	// A few frames give a late request or a second completion the chance to show; the total must
	// still be the ten events of the ten starts.
	PumpFrames(5);
	EXPECT_TRUE(InboxRequests().empty());
	EXPECT_EQ(InboxEvents.Num(), int32(std::size(Starts)));
}

TEST_F(FInboxTest, WithoutALoggedInUserNothingStarts)
{
	// The interface is valid without a login. User number 0 is accepted here, so the starts fail
	// on the missing user id and not on the number.
	StartInbox(false);
	const FOnlineMessagePayload Payload;
	EXPECT_FALSE(Messages->EnumerateMessages(0));
	EXPECT_FALSE(Messages->ReadMessage(0, *Id(TEXT("msg-1"))));
	EXPECT_FALSE(Messages->SendMessage(0, {Id(TEXT("acct-other"))}, TEXT("gift"), Payload));
	EXPECT_FALSE(Messages->DeleteMessage(0, *Id(TEXT("msg-1"))));
	const TArray<FString> Expected = {TEXT("list 0 fail [Invalid userid]"), TEXT("read 0 fail id= [Invalid userid]"),
	                                  TEXT("send 0 fail [Invalid userid]"), TEXT("delete 0 fail id= [Invalid userid]")};
	// Comparing the whole array checks the order too, and that each start reported exactly once.
	EXPECT_EQ(InboxEvents, Expected);
	EXPECT_EQ(Headers(), TEXT("<none>"));
	EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("msg-1"))).IsValid());
	PumpFrames(5);
	EXPECT_TRUE(InboxRequests().empty());
}

// The cases share one service and run in order, so the headers expected from a failing case are
// those left by the case before it.
TEST_F(FInboxTest, ListingBodiesReplaceOrKeepTheHeaders)
{
	StartInbox();
	Inbox.Put(Account, Stored("msg-A", ""));
	ASSERT_TRUE(Messages->EnumerateMessages(0));
	ASSERT_EQ(NextEvent(), TEXT("list 0 ok []"));
	ASSERT_EQ(Headers(), TEXT("msg-A/gift/acct-sender/Sender/2030-01-02T03:04:05.000Z;"));

	struct FCase
	{
		const char* Body;
		// Sent as text, so that the response check lets a body that is no JSON through to the listing.
		bool bText;
		// Only the beginning of the event line, because the parse error of the response check
		// carries further text.
		const TCHAR* Event;
		const TCHAR* Headers;
	};
	const TCHAR* const KeptA = TEXT("msg-A/gift/acct-sender/Sender/2030-01-02T03:04:05.000Z;");
	// In "m2//f2//;" the type is empty because 7 is a number, and name and time were not sent.
	// "m3///N/;" has only an id and a name.
	const TCHAR* const KeptM = TEXT("m2//f2//;m3///N/;");
	const FCase Cases[] = {
	    // Not an array: the listing stays as it was.
	    {R"({"messages":[]})", false, TEXT("list 0 ok []"), KeptA},
	    {R"("text")", false, TEXT("list 0 ok []"), KeptA},
	    // Elements that are no objects are skipped; missing and mistyped fields stay empty.
	    {R"([1,"x",{"messageId":"m2","fromTeskId":"f2","messageType":7},null,{"messageId":"m3","fromName":"N"}])",
	     false, TEXT("list 0 ok []"), KeptM},
	    // Bodies that are no JSON fail and leave the listing.
	    {"", true, TEXT("list 0 fail [Invalid response payload=]"), KeptM},
	    {R"([{"messageId":"m4"})", true, TEXT("list 0 fail [Invalid response payload=[{\"messageId\":\"m4\"}]"), KeptM},
	    // A trailing member cannot smuggle a listing in.
	    {R"([], "messages": [{"messageId":"m5"}])", true,
	     TEXT("list 0 fail [Invalid response payload=[], \"messages\": [{\"messageId\":\"m5\"}]]"), KeptM},
	    // A JSON answer that does not parse already fails the response check.
	    {"[", false, TEXT("list 0 fail [Unable to parse server response. Bad JSON."), KeptM},
	    {"[]", false, TEXT("list 0 ok []"), TEXT("")},
	};
	for (const FCase& Case : Cases)
	{
		// A JSON answer is parsed by the response check first, so broken bodies have to be sent as
		// text to reach the listing's own parsing.
		Backend.SetRoute("GET", InboxPath(Account),
		                 Case.bText ? FFakeResponse::Text(200, Case.Body) : FFakeResponse::Json(200, Case.Body));
		ASSERT_TRUE(Messages->EnumerateMessages(0)) << Case.Body;
		EXPECT_TRUE(NextEvent().StartsWith(Case.Event, ESearchCase::CaseSensitive)) << Case.Body;
		EXPECT_EQ(Headers(), Case.Headers) << Case.Body;
	}
	// A failed answer keeps the listing too, and carries the backend's message.
	Backend.SetRoute("GET", InboxPath(Account), ErrorResponse(503, "errors.com.teskworks.common.unavailable", "Down"));
	ASSERT_TRUE(Messages->EnumerateMessages(0));
	EXPECT_EQ(NextEvent(), TEXT("list 0 fail [Down]"));
	EXPECT_EQ(Headers(), TEXT(""));
}

TEST_F(FInboxTest, ReadBodiesFillTheCacheOrFail)
{
	StartInbox();
	const std::string PayloadA = R"({"k":"a"})";
	const std::string PayloadB = R"({"k":"b","n":"2"})";
	// The raw string ends inside the body's opening quote, the encoded payload follows, and the
	// last piece closes the quote and the object.
	Backend.SetRoute("GET", MessagePath(Account, "msg-7"),
	                 FFakeResponse::Json(200, R"({"messageId":"msg-7","body":")" + Base64Of(PayloadA) + "\"}"));
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-7"))));
	ASSERT_EQ(NextEvent(), TEXT("read 0 ok id=msg-7 []"));
	TSharedPtr<FOnlineMessage> First = Messages->GetMessage(0, *Id(TEXT("msg-7")));
	ASSERT_TRUE(First.IsValid());
	EXPECT_EQ(Describe(First->Payload), TEXT("k=a;"));

	// The same id in other case refills that entry.
	Backend.SetRoute("GET", MessagePath(Account, "MSG-7"),
	                 FFakeResponse::Json(200, R"({"body":")" + Base64Of(PayloadB) + "\"}"));
	// The path carries the id as it was asked for, so the route above is set for the capitals
	// although the cache holds "msg-7".
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("MSG-7"))));
	ASSERT_EQ(NextEvent(), TEXT("read 0 ok id=MSG-7 []"));
	// The same object is returned, not merely an equal one, so a caller that kept First sees the
	// new payload through it.
	EXPECT_EQ(Messages->GetMessage(0, *Id(TEXT("Msg-7"))), First);
	EXPECT_EQ(Describe(First->Payload), TEXT("k=b;n=2;"));

	struct FCase
	{
		const char* MessageId;
		std::string Body;
		// Sent as text, so that the response check lets a body that is no JSON through to the read.
		bool bText = false;
	};
	// Each body fails one step later than the one before: no JSON, no object, no Base64, bytes
	// that are no object, and an attribute that is no string.
	const FCase Cases[] = {
	    {"m-json", "not json", true},
	    {"m-array", "[]"},
	    {"m-base64", R"({"messageId":"m-base64","body":"***"})"},
	    {"m-payload", R"({"messageId":"m-payload","body":")" + Base64Of("[1,2]") + "\"}"},
	    {"m-values", R"({"messageId":"m-values","body":")" + Base64Of(R"({"k":1})") + "\"}"},
	};
	for (const FCase& Case : Cases)
	{
		Backend.SetRoute("GET", MessagePath(Account, Case.MessageId),
		                 Case.bText ? FFakeResponse::Text(200, Case.Body) : FFakeResponse::Json(200, Case.Body));
		ASSERT_TRUE(Messages->ReadMessage(0, *Id(Text(Case.MessageId)))) << Case.MessageId;
		// The answer had status 200, so the failure comes from reading the body, and the error
		// repeats that body in full.
		EXPECT_EQ(NextEvent(), FString::Printf(TEXT("read 0 fail id=%s [Invalid Json response. code=200 error=%s]"),
		                                       Case.MessageId, Case.Body.c_str()));
		// The entry the read added stays, without a payload.
		TSharedPtr<FOnlineMessage> Added = Messages->GetMessage(0, *Id(Text(Case.MessageId)));
		ASSERT_TRUE(Added.IsValid()) << Case.MessageId;
		EXPECT_EQ(Describe(Added->Payload), TEXT("")) << Case.MessageId;
	}

	// A message the server does not know fails with the backend's message and adds nothing.
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-gone"))));
	EXPECT_EQ(NextEvent(), TEXT("read 0 fail id=msg-gone [No such message]"));
	EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("msg-gone"))).IsValid());
}

// When a first read fails, an entry without a payload remains; here an entry already exists, and a
// failed second read must not touch its id or its payload.
TEST_F(FInboxTest, AFailedReReadLeavesTheCachedMessageAsItWas)
{
	StartInbox();
	Backend.SetRoute("GET", MessagePath(Account, "msg-7"),
	                 FFakeResponse::Json(200, R"({"messageId":"msg-7","body":")" + Base64Of(R"({"k":"a"})") + "\"}"));
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-7"))));
	ASSERT_EQ(NextEvent(), TEXT("read 0 ok id=msg-7 []"));
	const TSharedPtr<FOnlineMessage> Cached = Messages->GetMessage(0, *Id(TEXT("msg-7")));
	ASSERT_TRUE(Cached.IsValid());

	// Each names another id before its body fails to decode or to read as a payload.
	const std::string Bodies[] = {
	    R"({"messageId":"x","body":"***"})",
	    R"({"messageId":"x","body":")" + Base64Of("[1,2]") + "\"}",
	};
	for (const std::string& Body : Bodies)
	{
		Backend.SetRoute("GET", MessagePath(Account, "msg-7"), FFakeResponse::Json(200, Body));
		ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-7"))));
		EXPECT_TRUE(NextEvent().StartsWith(TEXT("read 0 fail id=msg-7 [Invalid Json response."))) << Body;
		// Pointer equality shows that the entry was neither replaced nor removed and put back.
		EXPECT_EQ(Messages->GetMessage(0, *Id(TEXT("msg-7"))), Cached) << Body;
		EXPECT_EQ(Cached->MessageId->ToString(), FString(TEXT("msg-7")));
		EXPECT_EQ(Describe(Cached->Payload), TEXT("k=a;")) << Body;
		EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("x"))).IsValid()) << Body;
	}
}

TEST_F(FInboxTest, IdsArePercentEncodedIntoTheirSegment)
{
	StartInbox();
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("a/../b?c#d e"))));
	// The first 26 characters are the 15 of "read 0 fail id=" and the 11 of "a/../b?c#d " with its
	// space. The event reports the id as given, not encoded.
	EXPECT_EQ(NextEvent().Left(26), TEXT("read 0 fail id=a/../b?c#d "));
	const std::vector<FFakeRequest> Sent = InboxRequests();
	ASSERT_EQ(Sent.size(), 1u);
	// Target is compared because the escapes must be visible: slash, question mark, hash and space
	// are encoded, so the two dots stay within one segment and cannot climb the path.
	EXPECT_EQ(Sent[0].Target, MessagePath(Account, "a%2F..%2Fb%3Fc%23d%20e"));
}

TEST_F(FInboxTest, AReadCompletingAfterLogoutFailsOnce)
{
	StartInbox();
	Inbox.Put(Account, Stored("msg-1", Base64Of(R"({"k":"v"})")));
	FFakeResponse Slow = FFakeResponse::Json(200, Stored("msg-1", Base64Of(R"({"k":"v"})")).MessageJson());
	// Leaves time to log out after the request has reached the backend and before its answer
	// comes.
	Slow.DelaySeconds = 0.3;
	Backend.SetRoute("GET", MessagePath(Account, "msg-1"), Slow);
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-1"))));
	// Without this wait the logout could come before the request was sent, and the case of an
	// answer arriving too late would not be tested.
	ASSERT_TRUE(PumpUntil([&] { return !InboxRequests().empty(); }));
	ASSERT_TRUE(Subsystem->GetJixIdentityService()->Logout(0));
	// The answer arrived whole; the user it was for is gone.
	EXPECT_EQ(NextEvent(), TEXT("read 0 fail id=msg-1 [Invalid userid]"));
	EXPECT_TRUE(Capture->Contains(TEXT("ReadMessage request failed. Invalid userid")));
	// Thirty more frames would bring out a second completion; the single event and the empty cache
	// show that the answer was dropped.
	PumpFrames(30);
	EXPECT_EQ(InboxEvents.Num(), 1);
	EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("msg-1"))).IsValid());
}

TEST_F(FInboxTest, AFailedDeleteStillDropsTheCachedHeaderAndMessage)
{
	StartInbox();
	Inbox.Put(Account, Stored("msg-1", Base64Of(R"({"k":"v"})")));
	Inbox.Put(Account, Stored("msg-2", Base64Of(R"({"k":"w"})")));
	// Fills both caches, the headers of both messages and the payload of "msg-1", so that there is
	// something to drop.
	ListAndRead(TEXT("msg-1"));
	ASSERT_TRUE(Messages->GetMessage(0, *Id(TEXT("msg-1"))).IsValid());

	// The delete uses the id in capitals while the caches hold "msg-1", so dropping the entries
	// has to ignore case.
	Backend.SetRoute("DELETE", MessagePath(Account, "MSG-1"),
	                 ErrorResponse(500, "errors.com.teskworks.common.server_error", "Broken"));
	ASSERT_TRUE(Messages->DeleteMessage(0, *Id(TEXT("MSG-1"))));
	EXPECT_EQ(NextEvent(), TEXT("delete 0 fail id=MSG-1 [Broken]"));
	EXPECT_TRUE(Capture->Contains(TEXT("DeleteMessage request failed. Broken")));
	EXPECT_FALSE(Messages->GetMessage(0, *Id(TEXT("msg-1"))).IsValid());
	EXPECT_EQ(Headers(), TEXT("msg-2/gift/acct-sender/Sender/2030-01-02T03:04:05.000Z;"));
	// The route's error answer stands in for the real delete, so the server still has both
	// messages although the client's header for one is gone.
	EXPECT_EQ(Inbox.InboxOf(Account).size(), 2u);
}

// Supplies URL templates through the ini text; the inherited fixture does the rest.
class FInboxIniTest : public FInboxTest
{
protected:
	// The plain section is read; its override variant is not.
	FString ExtraIni() const override
	{
		// The account id replaces the backtick placeholder in either case: "/custom/`ID/list"
		// becomes "/custom/acct-inbox-1/list". The read template is left out on purpose so the
		// test can see its default.
		return TEXT("[OnlineSubsystemJix.OnlineMessagesJix]\nEnumerateMessagesUrl=/custom/`ID/list\n"
		            "SendMessageUrl=/custom/`id/send\n"
		            "[OnlineSubsystemJix.OnlineMessagesJix Other]\nEnumerateMessagesUrl=/other/`id\n");
	}
};

TEST_F(FInboxIniTest, UrlTemplatesComeFromTheServicesSection)
{
	// Set before StartInbox, so the override name is in effect when the service is created; a
	// service that honoured it would list from "/other/".
	FCommandLine::Set(TEXT("-JIXCONFIG=Other"));
	StartInbox();
	Backend.SetRoute("GET", std::string("/custom/") + Account + "/list", FFakeResponse::Json(200, "[]"));
	ASSERT_TRUE(Messages->EnumerateMessages(0));
	EXPECT_EQ(NextEvent(), TEXT("list 0 ok []"));
	EXPECT_EQ(Headers(), TEXT(""));
	// An empty 204 answer is enough for a send to succeed, because nothing has to be read from its
	// body.
	Backend.SetRoute("POST", std::string("/custom/") + Account + "/send", FFakeResponse::Json(204, ""));
	ASSERT_TRUE(Messages->SendMessage(0, {Id(TEXT("acct-other"))}, TEXT("gift"), FOnlineMessagePayload()));
	EXPECT_EQ(NextEvent(), TEXT("send 0 ok []"));
	// The templates that were not set keep their defaults.
	ASSERT_TRUE(Messages->ReadMessage(0, *Id(TEXT("msg-1"))));
	EXPECT_EQ(NextEvent(), TEXT("read 0 fail id=msg-1 [No such message]"));
	// The custom paths lie outside "/api/messaging/", so InboxRequests would miss them. All
	// requests are taken and filtered by the three prefixes, "/other/" among them so that a wrong
	// section would show up.
	const std::vector<FFakeRequest> Sent = Backend.GetRequests();
	std::vector<std::string> Paths;
	for (const FFakeRequest& Request : Sent)
	{
		if (Request.Path.find("/custom/") == 0 || Request.Path.find("/api/messaging/") == 0 ||
		    Request.Path.find("/other/") == 0)
		{
			Paths.push_back(Request.Verb + " " + Request.Path);
		}
	}
	const std::vector<std::string> Expected = {std::string("GET /custom/") + Account + "/list",
	                                           std::string("POST /custom/") + Account + "/send",
	                                           "GET " + MessagePath(Account, "msg-1")};
	// The exact list proves the order, the filled-in account, the default read path, and that
	// nothing went to "/other/".
	EXPECT_EQ(Paths, Expected);
}
} // namespace
