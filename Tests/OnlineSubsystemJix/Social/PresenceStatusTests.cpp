// The presence status JSON and the record read from an XMPP presence: the exact text other clients read, the
// lenient reader, the three properties that always come from the XMPP presence, and the log form that hides keys
// and passwords.
#include "JixTestFixture.h"
#include "Social/OnlinePresenceJix.h"
#include "Social/OnlinePresenceJixStatus.h"

using namespace JixTest;

namespace
{
// Pins down how a presence status travels as JSON text: the writer's exact output, the round trip
// through the reader, the reader's handling of wrong or broken input, and the masked form for the
// log. It also feeds XMPP presences carrying such text into a record and checks the state, flags,
// session id and properties that come out. Those presences share one application id, platform and
// JID, so a test varies only the text and the status. Outputs and records that already hold values
// are filled again, which shows that nothing from before survives.
FXmppUserPresence XmppPresence(const FString& StatusStr, EXmppPresenceStatus::Type Status = EXmppPresenceStatus::Online)
{
	FXmppUserPresence Presence;
	Presence.Status = Status;
	Presence.StatusStr = StatusStr;
	Presence.AppId = TEXT("SkarvoldGame");
	Presence.Platform = TEXT("LINUX");
	Presence.UserJid = FXmppUserJid(TEXT("pal"), TEXT("localhost"), TEXT("V2:SkarvoldGame:LINUX:abc"));
	return Presence;
}

// Returns the keys in the map's own order, so comparing two results checks the order as well as
// the names.
TArray<FString> Keys(const FPresenceProperties& Properties)
{
	TArray<FString> Out;
	Properties.GetKeys(Out);
	return Out;
}

// Finds the key without regard to letter case. A missing key gives the same empty text as an empty
// value, so whether the key exists has to be checked separately.
FString StringProperty(const FPresenceProperties& Properties, const TCHAR* Key)
{
	FString Out;
	if (const FVariantData* Found = Properties.Find(Key))
	{
		Found->GetValue(Out);
	}
	return Out;
}
} // namespace

class FPresenceStatusTest : public FJixTest
{
};

TEST_F(FPresenceStatusTest, TheWrittenTextIsExactlyWhatOtherClientsRead)
{
	FPresenceStatusJix Status;
	Status.Status = TEXT("In \"the\" lobby");
	Status.bIsPlaying = true;
	Status.bIsJoinable = false;
	Status.bHasVoiceSupport = true;
	Status.SessionId = TEXT("s-1");
	// The value is JSON itself, but it is written as an escaped string and not as a nested object.
	Status.Properties.Add(TEXT("party.joininfodata.7"), FVariantData(TEXT("{\"partyId\":\"p1\"}")));
	// appid, PLATFORM and resourcekey are reserved in any letter case, so of the seven properties
	// added here only four are written, in the order they were added.
	Status.Properties.Add(TEXT("appid"), FVariantData(TEXT("never written")));
	Status.Properties.Add(TEXT("level"), FVariantData(int32(7)));
	Status.Properties.Add(TEXT("PLATFORM"), FVariantData(TEXT("never written")));
	// This is 2^53 + 1, the first whole number a double cannot hold; read back as a JSON number it
	// could turn into 9007199254740992. That is why Int64 is written as a string, while the Int32
	// 7 stays a number.
	Status.Properties.Add(TEXT("xp"), FVariantData(int64(9007199254740993LL)));
	Status.Properties.Add(TEXT("ready"), FVariantData(false));
	Status.Properties.Add(TEXT("resourcekey"), FVariantData(TEXT("never written")));
	EXPECT_EQ(JixPresenceStatus::Write(Status),
	          FString(TEXT("{\"Status\":\"In \\\"the\\\" lobby\",\"bIsPlaying\":true,\"bIsJoinable\":false,"
	                       "\"bHasVoiceSupport\":true,\"SessionId\":\"s-1\",\"Properties\":["
	                       "{\"Type\":\"String\",\"Value\":\"{\\\"partyId\\\":\\\"p1\\\"}\",\"Name\":\"party."
	                       "joininfodata.7\"},"
	                       "{\"Type\":\"Int32\",\"Value\":7,\"Name\":\"level\"},"
	                       "{\"Type\":\"Int64\",\"Value\":\"9007199254740993\",\"Name\":\"xp\"},"
	                       "{\"Type\":\"Bool\",\"Value\":false,\"Name\":\"ready\"}]}")));
	// A default status still writes each member, so a reader finds the same shape whether or not
	// anything was set.
	EXPECT_EQ(JixPresenceStatus::Write(FPresenceStatusJix()),
	          FString(TEXT("{\"Status\":\"\",\"bIsPlaying\":false,\"bIsJoinable\":false,\"bHasVoiceSupport\":false,"
	                       "\"SessionId\":\"\",\"Properties\":[]}")));
}

TEST_F(FPresenceStatusTest, WhatIsWrittenReadsBackTheSame)
{
	FPresenceStatusJix Status;
	// Mixes characters outside ASCII with a backslash, a slash and a line break, which must
	// survive escaping and parsing unchanged.
	Status.Status = TEXT("\xc3\xa9t\xc3\xa9 \\ / \n");
	Status.bIsJoinable = true;
	Status.SessionId = TEXT("session&?#");
	Status.Properties.Add(TEXT("blob"), FVariantData(TArray<uint8>{0, 1, 254, 255}));
	// The largest uint64, which would lose digits if it passed through a double on the way.
	Status.Properties.Add(TEXT("big"), FVariantData(uint64(18446744073709551615ULL)));
	// A power of two is exact in binary, so the comparison below needs no tolerance.
	Status.Properties.Add(TEXT("ratio"), FVariantData(0.25));
	Status.Properties.Add(TEXT("empty"), FVariantData());
	FPresenceStatusJix Read;
	ASSERT_TRUE(JixPresenceStatus::Read(JixPresenceStatus::Write(Status), Read));
	// Compares case-sensitively because the == of FString ignores letter case.
	EXPECT_TRUE(Read.Status.Equals(Status.Status, ESearchCase::CaseSensitive));
	EXPECT_FALSE(Read.bIsPlaying);
	EXPECT_TRUE(Read.bIsJoinable);
	EXPECT_TRUE(Read.SessionId.Equals(Status.SessionId, ESearchCase::CaseSensitive));
	// Stops the test on a difference, because the loop below indexes Read.Properties with these
	// keys and the map's operator[] asserts on a missing one.
	ASSERT_EQ(Keys(Read.Properties), Keys(Status.Properties));
	for (const auto& Property : Status.Properties)
	{
		EXPECT_TRUE(Read.Properties[Property.Key] == Property.Value) << *Property.Key;
	}
}

TEST_F(FPresenceStatusTest, TheReaderTakesOnlyWhatHasTheRightType)
{
	struct FCase
	{
		FString Text;
		bool bObject;
		FString Status;
		bool bIsPlaying;
		FString SessionId;
		TArray<FString> Properties;
	};
	// Text that is no JSON object, such as Busy, an array or a cut-off object, returns false and
	// becomes the status as it stands. An object returns true, and a member of the wrong type
	// falls back to its default: the status 5 gives an empty text. In the last case only two of
	// eleven property entries survive, ok and none; an Empty property needs no value.
	const FCase Cases[] = {
	    {TEXT("Busy"), false, TEXT("Busy"), false, FString(), {}},
	    {FString(), false, FString(), false, FString(), {}},
	    {TEXT("[1,2]"), false, TEXT("[1,2]"), false, FString(), {}},
	    {TEXT("{\"Status\":\"x\""), false, TEXT("{\"Status\":\"x\""), false, FString(), {}},
	    {TEXT("{\"Status\":5,\"bIsPlaying\":\"yes\",\"bIsJoinable\":1,\"SessionId\":7,\"Properties\":{}}"),
	     true,
	     FString(),
	     false,
	     FString(),
	     {}},
	    {TEXT("{\"bIsPlaying\":true,\"SessionId\":\"s\",\"Other\":[{}],\"Properties\":[1,\"a\",null,[],"
	          "{\"Type\":\"Int32\",\"Value\":3},{\"Name\":\"\",\"Type\":\"Int32\",\"Value\":3},"
	          "{\"Name\":7,\"Type\":\"Int32\",\"Value\":3},{\"Name\":\"t\",\"Type\":\"Nope\",\"Value\":3},"
	          "{\"Name\":\"u\",\"Type\":\"Int32\",\"Value\":\"three\"},{\"Name\":\"ok\",\"Type\":\"Bool\",\"Value\":"
	          "true},{\"Name\":\"none\",\"Type\":\"Empty\"}]}"),
	     true,
	     FString(),
	     true,
	     TEXT("s"),
	     {TEXT("ok"), TEXT("none")}},
	};
	for (const FCase& Case : Cases)
	{
		// Whatever the output held before is reset.
		FPresenceStatusJix Read;
		Read.Status = TEXT("earlier");
		Read.bIsPlaying = true;
		Read.bIsJoinable = true;
		Read.bHasVoiceSupport = true;
		Read.SessionId = TEXT("earlier-session");
		Read.Properties.Add(TEXT("earlier"), FVariantData(1));
		EXPECT_EQ(JixPresenceStatus::Read(Case.Text, Read), Case.bObject) << *Case.Text;
		EXPECT_TRUE(Read.Status.Equals(Case.Status, ESearchCase::CaseSensitive)) << *Case.Text;
		EXPECT_EQ(Read.bIsPlaying, Case.bIsPlaying) << *Case.Text;
		// No case holds a real true for this flag or the next one; the 1 in the fifth case is a
		// number. Both must therefore drop from the earlier true to false.
		EXPECT_FALSE(Read.bIsJoinable) << *Case.Text;
		EXPECT_FALSE(Read.bHasVoiceSupport) << *Case.Text;
		EXPECT_EQ(Read.SessionId, Case.SessionId) << *Case.Text;
		EXPECT_EQ(Keys(Read.Properties), Case.Properties) << *Case.Text;
	}
	// A hostile depth is no object, just text.
	FString Deep;
	// A reader that recursed once per bracket could run out of stack here. The brackets are never
	// closed, so what counts is that Read comes back and returns false.
	for (int32 Index = 0; Index < 100000; ++Index)
	{
		Deep += TEXT("[");
	}
	FPresenceStatusJix Read;
	EXPECT_FALSE(JixPresenceStatus::Read(TEXT("{\"Properties\":") + Deep, Read));
}

TEST_F(FPresenceStatusTest, ARecordTakesTheThreeReservedPropertiesFromTheXmppPresence)
{
	FOnlineUserPresenceJix Record;
	// The text tries to set two reserved properties itself. The application id passed along
	// differs from the presence's own only in letter case, which still counts as this game.
	Record.Update(XmppPresence(TEXT("{\"Status\":\"Hi\",\"bIsPlaying\":true,\"bIsJoinable\":true,"
	                                "\"bHasVoiceSupport\":true,\"SessionId\":\"s-9\",\"Properties\":["
	                                "{\"Type\":\"String\",\"Value\":\"forged\",\"Name\":\"AppId\"},"
	                                "{\"Type\":\"String\",\"Value\":\"forged\",\"Name\":\"resourcekey\"},"
	                                "{\"Type\":\"Int32\",\"Value\":4,\"Name\":\"level\"}]}")),
	              TEXT("skarvoldgame"));
	EXPECT_TRUE(Record.bIsOnline);
	EXPECT_TRUE(Record.bIsPlaying);
	EXPECT_TRUE(Record.bIsJoinable);
	EXPECT_TRUE(Record.bHasVoiceSupport);
	EXPECT_TRUE(Record.bIsPlayingThisGame);
	ASSERT_TRUE(Record.SessionId.IsValid());
	EXPECT_EQ(Record.SessionId->ToString(), FString(TEXT("s-9")));
	EXPECT_EQ(Record.Status.StatusStr, FString(TEXT("Hi")));
	EXPECT_EQ(Record.Status.State, EOnlinePresenceState::Online);
	// The forged entries are overwritten in place, so their position and the spelling resourcekey
	// remain. Platform was not in the text and is appended at the end.
	EXPECT_EQ(Keys(Record.Status.Properties),
	          (TArray<FString>{TEXT("AppId"), TEXT("resourcekey"), TEXT("level"), TEXT("Platform")}));
	EXPECT_EQ(StringProperty(Record.Status.Properties, TEXT("appid")), FString(TEXT("SkarvoldGame")));
	// The platform arrives as LINUX and is stored in lower case; only a case-sensitive comparison
	// can show that.
	EXPECT_TRUE(
	    StringProperty(Record.Status.Properties, TEXT("platform")).Equals(TEXT("linux"), ESearchCase::CaseSensitive));
	EXPECT_EQ(StringProperty(Record.Status.Properties, TEXT("ResourceKey")),
	          FString(TEXT("V2:SkarvoldGame:LINUX:abc")));
	// The right side borrows its text from the record, so this compares the remaining fields, such
	// as the status, application id, platform and JID.
	EXPECT_TRUE(Record.XmppPresence == XmppPresence(Record.XmppPresence.StatusStr));

	// A plain word, an empty session id, another application: the rest reset.
	Record.Update(XmppPresence(TEXT("Lunch"), EXmppPresenceStatus::Away), TEXT("OtherGame"));
	EXPECT_TRUE(Record.bIsOnline);
	EXPECT_FALSE(Record.bIsPlaying || Record.bIsJoinable || Record.bHasVoiceSupport || Record.bIsPlayingThisGame);
	EXPECT_FALSE(Record.SessionId.IsValid());
	EXPECT_EQ(Record.Status.StatusStr, FString(TEXT("Lunch")));
	EXPECT_EQ(Record.Status.State, EOnlinePresenceState::Away);
	// The level from the first update is gone, and with no properties in the text the three
	// reserved ones are added in this order.
	EXPECT_EQ(Keys(Record.Status.Properties), (TArray<FString>{TEXT("AppId"), TEXT("Platform"), TEXT("ResourceKey")}));
	Record.Update(XmppPresence(TEXT("{\"SessionId\":\"\"}")), TEXT("SkarvoldGame"));
	EXPECT_FALSE(Record.SessionId.IsValid());
}

TEST_F(FPresenceStatusTest, TheStateFollowsTheXmppStatusAndAnUnknownOneIsOffline)
{
	struct FCase
	{
		int32 XmppStatus;
		EOnlinePresenceState::Type State;
		bool bIsOnline;
	};
	// The last row shows that the two results are derived separately: the unknown status 7 maps to
	// the state Offline, yet bIsOnline is true because only the XMPP status Offline clears it.
	const FCase Cases[] = {
	    {0, EOnlinePresenceState::Online, true},       {1, EOnlinePresenceState::Offline, false},
	    {2, EOnlinePresenceState::Away, true},         {3, EOnlinePresenceState::ExtendedAway, true},
	    {4, EOnlinePresenceState::DoNotDisturb, true}, {5, EOnlinePresenceState::Chat, true},
	    {7, EOnlinePresenceState::Offline, true},
	};
	for (const FCase& Case : Cases)
	{
		// Empties the log for each case, so that the count below covers this update alone: one
		// warning for 7, none for the others.
		Capture->Clear();
		FOnlineUserPresenceJix Record;
		Record.Update(XmppPresence(FString(), EXmppPresenceStatus::Type(Case.XmppStatus)), FString());
		EXPECT_EQ(Record.Status.State, Case.State) << Case.XmppStatus;
		EXPECT_EQ(Record.bIsOnline, Case.bIsOnline) << Case.XmppStatus;
		EXPECT_EQ(Capture->Count(TEXT("Encountered unknown xmpp presence state, setting to offline")),
		          Case.XmppStatus == 7 ? 1 : 0);
	}
	FOnlineUserPresenceJix Record;
	EXPECT_EQ(Record.Status.State, EOnlinePresenceState::Offline);
	EXPECT_TRUE(Record.XmppPresence == FXmppUserPresence());
	// UpdateOnlineState makes no finer distinction than online or offline: after Away the state
	// reads Online, and Offline clears the flag again.
	Record.UpdateOnlineState(EOnlinePresenceState::Online);
	EXPECT_TRUE(Record.bIsOnline);
	Record.UpdateOnlineState(EOnlinePresenceState::Away);
	EXPECT_EQ(Record.Status.State, EOnlinePresenceState::Online);
	Record.UpdateOnlineState(EOnlinePresenceState::Offline);
	EXPECT_FALSE(Record.bIsOnline);
}

TEST_F(FPresenceStatusTest, TheLogFormHidesKeysAndPasswordsAlsoInsideAProperty)
{
	// Stored as a property string, so its quotes are escaped in the written text and the masking
	// has to recognize keys in that form too. keyring merely begins with key and must stay
	// readable.
	const FString JoinInfo = TEXT("{\"partyId\":\"p1\",\"key\":\"join-key-secret\",\"accessKey\":\"access-key-secret\","
	                              "\"password\":\"room-pass-secret\",\"keyring\":\"shown\"}");
	for (const TCHAR* Each :
	     {TEXT("join-key-secret"), TEXT("access-key-secret"), TEXT("room-pass-secret"), TEXT("outer-key-secret")})
	{
		Secret(FString(Each).ToStdString());
	}
	FPresenceStatusJix Status;
	Status.Status = TEXT("lobby");
	Status.Properties.Add(TEXT("party.joininfodata.1"), FVariantData(JoinInfo));
	// The writer has no Key member, so one is spliced in after the status. The search text relies
	// on the writer putting no space around the colon.
	const FString Text = JixPresenceStatus::Write(Status).Replace(
	    TEXT("\"Status\":\"lobby\""), TEXT("\"Status\":\"lobby\",\"Key\":\"outer-key-secret\""));
	const FString Masked = JixPresenceStatus::MaskForLog(Text);
	// Puts the masked text into the captured log, which is what the tear-down check searches.
	UE_LOG(LogOnline, Display, TEXT("%s"), *Masked);
	EXPECT_TRUE(Masked.Contains(TEXT("partyId")));
	EXPECT_TRUE(Masked.Contains(TEXT("shown")));
	// The searched text, from the quote before Key to the quote that opens the value, is 7
	// characters long, so the first mask must start right at the outer key's value. The inner key
	// cannot match, because its quotes are preceded by backslashes.
	EXPECT_EQ(Masked.Find(TEXT("[REDACTED]")), Masked.Find(TEXT("\"Key\":\"")) + 7);
	// Every secret above is checked against the logged line at tear-down.
}
