// The session document: what is written for a session and what is read back, the address and port rules, the
// attribute keys by type, the required keys and the number rules, on a subsystem without a backend.
#include "JixTestFixture.h"
#include "Serialization/JsonReader.h"
#include "Serialization/JsonSerializer.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJix.h"
#include "SocketSubsystem.h"

namespace JixTest
{
namespace
{
// A text that does not parse is reported with its content but does not stop the test, so a caller
// that dereferences the result relies on having passed valid JSON.
TSharedPtr<FJsonObject> ParseObject(const FString& Text)
{
	TSharedPtr<FJsonObject> Object;
	EXPECT_TRUE(FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object)) << *Text;
	return Object;
}

// A complete document with the given extra members (JSON text without braces, may be empty).
FString Document(const FString& Extra)
{
	// The base holds the settings keys and the open player counts but no id, server address or
	// port, so a test that needs those passes them in Extra. Extra comes last, and a member
	// repeated there replaces the one above: an added "attributes" takes the place of the empty
	// object.
	return FString(
	           TEXT("{\"ownerId\":\"owner-1\",\"ownerName\":\"Owner\",\"serverName\":\"Server\","
	                "\"maxPublicPlayers\":8,\"maxPrivatePlayers\":2,\"shouldAdvertise\":true,"
	                "\"allowJoinInProgress\":true,\"isDedicated\":false,\"usesStats\":true,\"allowInvites\":true,"
	                "\"usesPresence\":false,\"allowJoinViaPresence\":true,\"allowJoinViaPresenceFriendsOnly\":false,"
	                "\"buildUniqueId\":\"42\",\"attributes\":{},\"openPublicPlayers\":5,\"openPrivatePlayers\":1")) +
	       (Extra.IsEmpty() ? FString() : TEXT(",") + Extra) + TEXT("}");
}

// Gives the tests a live session interface and drives the document functions directly with its
// context, so no request or answer is involved. Text goes in through ReadWithInfo and comes out
// through Write; the net driver port and the local host address are set from outside and change
// what both of them do.
class FSessionDocumentTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		Subsystem = CreateSubsystem();
		Sessions = StaticCastSharedPtr<FOnlineSessionJix>(Subsystem->GetSessionInterface());
	}
	// The net driver port and the local host address are kept outside the fixture, so a value set
	// by one test would reach the next. Both are put back here, while the subsystem that names the
	// port entry is still held.
	void TearDown() override
	{
		SetPortForNetDriver(Subsystem->GetInstanceName(), 0);
		ISocketSubsystem::Get()->SetLocalHostAddrForTests(TOptional<uint32>());
		FJixTest::TearDown();
	}

	// A session that knows where it is, read from Text as the owner or not.
	FOnlineSession ReadWithInfo(const FString& Text, bool bOwner)
	{
		// The info and its blank address are put in place before the read, which fills them in. An
		// address that is still invalid afterwards therefore means that the document gave none
		// that was accepted.
		FOnlineSession Session;
		auto Info = MakeShared<FOnlineSessionInfoJix>();
		Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
		Session.SessionInfo = Info;
		ReadSession(Sessions->GetDocumentContext(), ParseObject(Text), &Session, bOwner);
		return Session;
	}
	// The cast is unchecked: the session must hold a non-null info of this type. The reference
	// points into the session, so on a temporary, as in InfoOf(ReadWithInfo(...)), it is good just
	// until the end of that full expression.
	static const FOnlineSessionInfoJix& InfoOf(const FOnlineSession& Session)
	{
		return static_cast<const FOnlineSessionInfoJix&>(*Session.SessionInfo);
	}

	FString Write(const FNamedOnlineSession& Session) const
	{
		return WriteNamedSessionString(Sessions->GetDocumentContext(), &Session);
	}

	// Kept beside Sessions because the tests need its instance name to set the net driver port.
	FOnlineSubsystemJixPtr Subsystem;
	// Held as the concrete type, since GetDocumentContext, ParseSearchResult and
	// CurrentSessionSearch are used on it directly. It has to be fetched again whenever Subsystem
	// is replaced.
	TSharedPtr<FOnlineSessionJix> Sessions;
};

TEST_F(FSessionDocumentTest, HostAddressIsWrittenAsItsDecimalValueAndReadBack)
{
	FNamedOnlineSession Session(FName(TEXT("Game")), FOnlineSessionSettings());
	Session.OwningUserId = FUniqueNetIdString::Create(TEXT("owner-1"));
	auto Info = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(TEXT("s-9")));
	// The address is packed with its first octet highest: 192 * 16777216 + 168 * 65536 + 1 * 256 +
	// 20 = 3232235796, which is the text expected in the document.
	Info->HostAddr = MakeShared<FInternetAddr>((192u << 24) | (168u << 16) | (1u << 8) | 20u, 7001);
	Session.SessionInfo = Info;
	TSharedPtr<FJsonObject> Written = ParseObject(Write(Session));
	EXPECT_EQ(Written->GetStringField(TEXT("serverAddress")), TEXT("3232235796"));
	EXPECT_EQ(Written->GetIntegerField(TEXT("serverPort")), 7001);
	EXPECT_EQ(Written->GetStringField(TEXT("id")), TEXT("s-9"));

	// Cleared so that the absence of the parse failure below speaks for this round trip alone.
	Capture->Clear();
	FOnlineSession Read = ReadWithInfo(Write(Session), false);
	EXPECT_EQ(InfoOf(Read).HostAddr->ToString(true), TEXT("192.168.1.20:7001"));
	EXPECT_EQ(InfoOf(Read).SessionId->ToString(), TEXT("s-9"));
	EXPECT_FALSE(Capture->Contains(TEXT("Failed to parse ip address")));
}

// One serverAddress text, the dotted address it must turn into, and whether the read must log that
// it could not parse it.
struct FAddressCase
{
	const TCHAR* Text;
	const TCHAR* Expected;
	bool bLogsFailure;
};

TEST_F(FSessionDocumentTest, ServerAddressForms)
{
	const FAddressCase Cases[] = {
	    {TEXT("10.1.2.3"), TEXT("10.1.2.3"), false},
	    {TEXT("0:0:0:0:0:0:0:1"), TEXT("127.0.0.1"), false},
	    {TEXT("2130706433"), TEXT("127.0.0.1"), false},
	    {TEXT("4294967295"), TEXT("255.255.255.255"), false},
	    // Of a wider value only the low 32 bits count.
	    {TEXT("4294967297"), TEXT("0.0.0.1"), false},
	    {TEXT("99999999999999"), TEXT("16.122.63.255"), false},
	    {TEXT("-1"), TEXT("255.255.255.255"), false},
	    {TEXT("not-an-address"), TEXT("0.0.0.0"), true},
	    {TEXT("0"), TEXT("0.0.0.0"), true},
	    {TEXT("0.0.0.0"), TEXT("0.0.0.0"), true},
	};
	for (const FAddressCase& Case : Cases)
	{
		// Without this, a failure logged for an earlier case could satisfy or spoil the check of a
		// later one.
		Capture->Clear();
		FOnlineSession Read = ReadWithInfo(
		    Document(FString::Printf(TEXT("\"serverAddress\":\"%s\",\"serverPort\":7777"), Case.Text)), false);
		EXPECT_EQ(InfoOf(Read).HostAddr->ToString(false), Case.Expected) << Case.Text;
		EXPECT_EQ(Capture->Contains(FString::Printf(TEXT("Failed to parse ip address %s"), Case.Text)),
		          Case.bLogsFailure)
		    << Case.Text;
	}
}

TEST_F(FSessionDocumentTest, AnOwnerKeepsItsNetDriverPortOthersTakeTheAdvertisedOne)
{
	// With the driver on 7777 and the document saying 7778, the owner ends on 7777 with a warning,
	// since it knows the port it really listens on. A reader that is not the owner has nothing but
	// the document to go by and takes 7778 silently.
	SetPortForNetDriver(Subsystem->GetInstanceName(), 7777);
	const FString Text = Document(TEXT("\"serverAddress\":\"10.0.0.1\",\"serverPort\":7778"));
	EXPECT_EQ(InfoOf(ReadWithInfo(Text, true)).HostAddr->GetPort(), 7777);
	EXPECT_TRUE(Capture->Contains(TEXT("Port advertised [7778] does not match net driver port [7777], ignoring "
	                                   "backend, but matchmaking will be broken.")));
	Capture->Clear();
	EXPECT_EQ(InfoOf(ReadWithInfo(Text, false)).HostAddr->GetPort(), 7778);
	EXPECT_FALSE(Capture->Contains(TEXT("Port advertised")));
}

TEST_F(FSessionDocumentTest, ASessionBeingCreatedAdvertisesItsPortAndOnlyWithUseLocalIPsAnAddress)
{
	// No SessionInfo is set, which is the state of a session that has not been created on the
	// backend yet: there is no id and no host address to write, but a port is still needed.
	FNamedOnlineSession Session(FName(TEXT("Game")), FOnlineSessionSettings());
	Session.OwningUserId = FUniqueNetIdString::Create(TEXT("owner-1"));
	TSharedPtr<FJsonObject> Written = ParseObject(Write(Session));
	EXPECT_FALSE(Written->HasField(TEXT("serverAddress")));
	EXPECT_FALSE(Written->HasField(TEXT("id")));
	// No net driver: the engine's default URL port.
	EXPECT_EQ(Written->GetIntegerField(TEXT("serverPort")), 7777);

	// A port registered for the net driver wins over the default of 7777.
	SetPortForNetDriver(Subsystem->GetInstanceName(), 9100);
	EXPECT_EQ(ParseObject(Write(Session))->GetIntegerField(TEXT("serverPort")), 9100);

	FCommandLine::Set(TEXT("-UseLocalIPs"));
	// (10 << 24) | 7 is 10.0.0.7. On this path the address is written in dotted form, unlike the
	// host address of a session with info, which is written as a decimal number; the reader
	// accepts both.
	ISocketSubsystem::Get()->SetLocalHostAddrForTests((10u << 24) | 7u);
	EXPECT_EQ(ParseObject(Write(Session))->GetStringField(TEXT("serverAddress")), TEXT("10.0.0.7"));
	ISocketSubsystem::Get()->SetLocalHostAddrForTests(0u);
	EXPECT_EQ(ParseObject(Write(Session))->GetStringField(TEXT("serverAddress")), TEXT("0.0.0.0"));
	EXPECT_TRUE(Capture->Contains(TEXT("Failed to retrieve local ip address")));
}

TEST_F(FSessionDocumentTest, TheDefaultPortComesFromTheEngineUrlSettings)
{
	// The subsystem made by SetUp started with the default settings, so it is torn down before the
	// ini text is set and a new one is created after it. Sessions must follow, or Write would go
	// on using the context of the old subsystem.
	TearDownSubsystems();
	SetIni(TEXT("[URL]\nPort=7900\n"));
	Subsystem = CreateSubsystem();
	Sessions = StaticCastSharedPtr<FOnlineSessionJix>(Subsystem->GetSessionInterface());
	FNamedOnlineSession Session(FName(TEXT("Game")), FOnlineSessionSettings());
	Session.OwningUserId = FUniqueNetIdString::Create(TEXT("owner-1"));
	EXPECT_EQ(ParseObject(Write(Session))->GetIntegerField(TEXT("serverPort")), 7900);
}

// The key is the setting name in upper case plus a suffix for its type: _s for text, _i for int32,
// _b for bool and _f for float.
TEST_F(FSessionDocumentTest, SettingsAreWrittenUnderTheirTypedKeysWhenAdvertisedToTheService)
{
	FNamedOnlineSession Session(FName(TEXT("Game")), FOnlineSessionSettings());
	Session.OwningUserId = FUniqueNetIdString::Create(TEXT("owner-1"));
	FOnlineSessionSettings& Settings = Session.SessionSettings;
	using EAd = EOnlineDataAdvertisementType::Type;
	// Being advertised by ping as well does not keep a setting out of the document, but the ping
	// part is lost on the way: it reads back as ViaOnlineService.
	Settings.Set(FName(TEXT("MapName")), FString(TEXT("Arena")), EAd::ViaOnlineServiceAndPing);
	Settings.Set(FName(TEXT("Round")), int32(3), EAd::ViaOnlineService);
	Settings.Set(FName(TEXT("Ranked")), true, EAd::ViaOnlineService);
	Settings.Set(FName(TEXT("Small")), 0.1f, EAd::ViaOnlineService);
	Settings.Set(FName(TEXT("Large")), 1234567.0f, EAd::ViaOnlineService);
	// PingOnly and Hidden are not meant for the service and are passed over without a warning.
	// Unsigned, Precise and Blank are meant for it but have a type or an empty value that cannot
	// be written, so those three are logged.
	Settings.Set(FName(TEXT("PingOnly")), int32(1), EAd::ViaPingOnly);
	Settings.Set(FName(TEXT("Hidden")), int32(1), EAd::DontAdvertise);
	Settings.Set(FName(TEXT("Unsigned")), uint32(5), EAd::ViaOnlineService);
	Settings.Set(FName(TEXT("Precise")), 2.5, EAd::ViaOnlineService);
	Settings.Set(FName(TEXT("Blank")), FString(), EAd::ViaOnlineService);
	const FString Text = Write(Session);
	TSharedPtr<FJsonObject> Attributes = ParseObject(Text)->GetObjectField(TEXT("attributes"));
	ASSERT_TRUE(Attributes.IsValid());
	TArray<FString> Keys;
	for (const auto& Member : Attributes->Values)
	{
		Keys.Add(Member.Key);
	}
	// The arrays are compared in order, so this also fixes that attributes are written in the
	// order in which the settings were added.
	EXPECT_EQ(Keys, (TArray<FString>{TEXT("MAPNAME_s"), TEXT("ROUND_i"), TEXT("RANKED_b"), TEXT("SMALL_f"),
	                                 TEXT("LARGE_f")}));
	EXPECT_EQ(Attributes->GetStringField(TEXT("MAPNAME_s")), TEXT("Arena"));
	// Floats are written with six significant digits: 0.1f stays 0.1 instead of showing its binary
	// rounding, while 1234567 becomes 1.23457e+06 and so loses its last digits.
	EXPECT_TRUE(Text.Contains(TEXT("\"SMALL_f\": 0.1")));
	EXPECT_TRUE(Text.Contains(TEXT("\"LARGE_f\": 1.23457e+06"))) << *Text;
	for (const TCHAR* Skipped : {TEXT("Unsigned"), TEXT("Precise"), TEXT("Blank")})
	{
		EXPECT_TRUE(Capture->Contains(FString::Printf(TEXT("Unable to write session setting %s: "), Skipped)))
		    << Skipped;
	}
	EXPECT_FALSE(Capture->Contains(TEXT("Unable to write session setting PingOnly")));

	// Read back: every setting the document names, advertised to the service.
	FOnlineSession Read;
	ReadSession(Sessions->GetDocumentContext(), ParseObject(Text), &Read, false);
	FString MapName;
	// Names compare without regard to case, which is why the upper-cased MAPNAME from the document
	// is found as "mapname" and as "MapName".
	EXPECT_TRUE(Read.SessionSettings.Get(FName(TEXT("mapname")), MapName));
	EXPECT_EQ(MapName, TEXT("Arena"));
	EXPECT_EQ(Read.SessionSettings.GetAdvertisementType(FName(TEXT("MapName"))), EAd::ViaOnlineService);
	int32 Round = 0;
	EXPECT_TRUE(Read.SessionSettings.Get(FName(TEXT("Round")), Round));
	EXPECT_EQ(Round, 3);
	// Five of the ten settings were written, and the read adds nothing beyond them.
	EXPECT_EQ(Read.SessionSettings.Settings.Num(), 5);
}

TEST_F(FSessionDocumentTest, TheFlagsCountsAndOwnerTravelAndTheOwnerIdIsLeftOutWhenThereIsNone)
{
	// OwningUserId is left unset in the first half of the test, so the document must have no
	// ownerId and the session read from it no owner, while the name still travels.
	FNamedOnlineSession Session(FName(TEXT("Game")), FOnlineSessionSettings());
	Session.OwningUserName = TEXT("Host Name");
	Session.SessionSettings.NumPublicConnections = 6;
	Session.SessionSettings.bAllowInvites = true;
	// The build id is written as text, "-12", and a negative one must survive the way there and
	// back.
	Session.SessionSettings.BuildUniqueId = -12;
	Session.NumOpenPublicConnections = 4;
	TSharedPtr<FJsonObject> Written = ParseObject(Write(Session));
	EXPECT_FALSE(Written->HasField(TEXT("ownerId")));
	EXPECT_EQ(Written->GetStringField(TEXT("serverName")), TEXT("Host Name"));
	EXPECT_EQ(Written->GetStringField(TEXT("buildUniqueId")), TEXT("-12"));
	EXPECT_EQ(Written->GetIntegerField(TEXT("sortWeight")), 0);
	EXPECT_EQ(Written->GetArrayField(TEXT("publicPlayers")).Num(), 0);
	EXPECT_EQ(Written->GetArrayField(TEXT("privatePlayers")).Num(), 0);

	FOnlineSession Read;
	ReadSession(Sessions->GetDocumentContext(), Written, &Read, false);
	EXPECT_FALSE(Read.OwningUserId.IsValid());
	EXPECT_EQ(Read.OwningUserName, TEXT("Host Name"));
	EXPECT_EQ(Read.SessionSettings.NumPublicConnections, 6);
	EXPECT_TRUE(Read.SessionSettings.bAllowInvites);
	EXPECT_FALSE(Read.SessionSettings.bUsesStats);
	EXPECT_EQ(Read.SessionSettings.BuildUniqueId, -12);
	EXPECT_EQ(Read.NumOpenPublicConnections, 4);

	// The same Read is filled a second time, which shows that a later document with an owner sets
	// the id on a session that had none.
	Session.OwningUserId = FUniqueNetIdString::Create(TEXT("owner-7"));
	Session.RegisteredPlayers.Add(FUniqueNetIdString::Create(TEXT("p1")));
	Written = ParseObject(Write(Session));
	ReadSession(Sessions->GetDocumentContext(), Written, &Read, false);
	EXPECT_EQ(Read.OwningUserId->ToString(), TEXT("owner-7"));
	EXPECT_EQ(Written->GetArrayField(TEXT("publicPlayers"))[0]->AsString(), TEXT("p1"));
}

TEST_F(FSessionDocumentTest, ADocumentMissingARequiredKeyLeavesTheSettingsButStillGivesInfoAndCounts)
{
	// The session starts with values that differ from the document, 3 public connections against
	// 8, so a partly applied read would show.
	FOnlineSession Session;
	Session.SessionSettings.NumPublicConnections = 3;
	Session.SessionSettings.bUsesStats = true;
	auto Info = MakeShared<FOnlineSessionInfoJix>();
	Info->HostAddr = MakeShared<FInternetAddr>();
	Session.SessionInfo = Info;
	FString Text = Document(TEXT("\"id\":\"s-3\",\"serverAddress\":\"10.0.0.2\",\"serverPort\":7777"));
	// One required key is enough to refuse the settings as a whole: even maxPublicPlayers, which
	// is present, is not taken over. The id, the address and the open counts are read
	// independently of that.
	Text.ReplaceInline(TEXT("\"usesStats\":true,"), TEXT(""));
	ReadSession(Sessions->GetDocumentContext(), ParseObject(Text), &Session, false);
	EXPECT_TRUE(Capture->Contains(TEXT("Unable to read session settings!")));
	EXPECT_EQ(Session.SessionSettings.NumPublicConnections, 3);
	EXPECT_TRUE(Session.SessionSettings.bUsesStats);
	EXPECT_EQ(Info->SessionId->ToString(), TEXT("s-3"));
	EXPECT_EQ(Info->HostAddr->ToString(true), TEXT("10.0.0.2:7777"));
	EXPECT_EQ(Session.NumOpenPublicConnections, 5);
}

TEST_F(FSessionDocumentTest, AMemberNameOffByOneCharacterIsNotTheMember)
{
	// Each differs from "allowJoinViaPresenceFriendsOnly" or "usesStats" in one place, beyond what case allows.
	const TCHAR* const Spellings[] = {
	    TEXT("allowJoinViaPresenceFriendsOnlx"),
	    TEXT("allowJoinViaPresenceFriendsOnl@"),
	    TEXT("allowJoinViaPresenceFriendsOnl\u00f9"),
	    TEXT("allowJoinViaPresenceFriendsOn"),
	    TEXT("usesStat["),
	    TEXT("usesStat5"),
	    TEXT("uses_tats"),
	    TEXT("usesStatsS"),
	};
	for (const TCHAR* Spelling : Spellings)
	{
		FOnlineSession Session;
		Session.SessionSettings.NumPublicConnections = 3;
		FString Text = Document(FString());
		const TCHAR* const Member = FString(Spelling).StartsWith(TEXT("uses"))
		                                ? TEXT("\"usesStats\"")
		                                : TEXT("\"allowJoinViaPresenceFriendsOnly\"");
		Text.ReplaceInline(Member, *FString::Printf(TEXT("\"%s\""), Spelling), ESearchCase::CaseSensitive);
		ReadSession(Sessions->GetDocumentContext(), ParseObject(Text), &Session, false);
		// Renaming a required member makes it missing, so the settings are refused and the 3
		// stays. Had the spelling been accepted, the document's 8 would stand here.
		EXPECT_EQ(Session.SessionSettings.NumPublicConnections, 3) << Spelling;
	}
}

// One JSON number, used both as an int attribute and as the server port, and the int32 it must
// become.
struct FNumberCase
{
	const TCHAR* Json;
	int32 Expected;
};

TEST_F(FSessionDocumentTest, NumbersGoThroughSinglePrecisionAndAreClampedToInt32)
{
	// 16777217 is 2^24 + 1, the first whole number a float cannot hold, so it comes back as
	// 16777216. Fractions are cut toward zero: 7.9 gives 7 and -7.9 gives -7. 2147483647 rounds up
	// to 2^31 as a float and is clamped back, and 1e300, far beyond a float, ends at the same
	// limit. Numeric text is accepted as a number.
	const FNumberCase Cases[] = {
	    {TEXT("16777217"), 16777216},
	    {TEXT("16777216"), 16777216},
	    {TEXT("7.9"), 7},
	    {TEXT("-7.9"), -7},
	    {TEXT("1e10"), 2147483647},
	    {TEXT("2147483647"), 2147483647},
	    {TEXT("-1e10"), -2147483647 - 1},
	    {TEXT("1e300"), 2147483647},
	    {TEXT("\"12\""), 12},
	};
	for (const FNumberCase& Case : Cases)
	{
		FOnlineSession Read =
		    ReadWithInfo(Document(FString::Printf(TEXT("\"serverAddress\":\"10.0.0.1\",\"serverPort\":%s,"
		                                               "\"attributes\":{\"COUNT_i\":%s}"),
		                                          Case.Json, Case.Json)),
		                 false);
		int32 Count = 0;
		EXPECT_TRUE(Read.SessionSettings.Get(FName(TEXT("COUNT")), Count)) << Case.Json;
		EXPECT_EQ(Count, Case.Expected) << Case.Json;
		// A port beyond 16 bits drops the address instead (the port rules have their own test).
		const bool bPortInRange = Case.Expected <= 65535;
		// The three outcomes are: -7 is in range and keeps the address with port 0, 12 is kept as
		// it is, and 16777216 leaves the address invalid with port 0.
		EXPECT_EQ(InfoOf(Read).HostAddr->GetPort(), bPortInRange && Case.Expected > 0 ? Case.Expected : 0) << Case.Json;
		EXPECT_EQ(InfoOf(Read).HostAddr->IsValid(), bPortInRange) << Case.Json;
	}
}

// One serverPort value, whether a reader that is not the owner keeps the address, and the port
// left in it.
struct FPortCase
{
	const TCHAR* Json;
	bool bKept;
	int32 Port;
};

TEST_F(FSessionDocumentTest, AServerPortBeyondSixteenBitsSkipsTheSessionWithAWarning)
{
	// The limit lies between 65535, which is kept, and 65536, which is not. A negative port is not
	// refused but becomes 0.
	const FPortCase Cases[] = {
	    {TEXT("7777"), true, 7777}, {TEXT("65535"), true, 65535},   {TEXT("0"), true, 0},
	    {TEXT("-5"), true, 0},      {TEXT("65536"), false, 0},      {TEXT("70000"), false, 0},
	    {TEXT("99999"), false, 0},  {TEXT("2147483647"), false, 0}, {TEXT("1e300"), false, 0},
	};
	for (const FPortCase& Case : Cases)
	{
		Capture->Clear();
		// The base document carries build 42. With another build here the search below would drop
		// the result for that reason, and the port would go untested.
		FApp::SetBuildUniqueIdOverride(42);
		const FString Text = Document(
		    FString::Printf(TEXT("\"id\":\"s-port\",\"serverAddress\":\"10.0.0.9\",\"serverPort\":%s"), Case.Json));
		FOnlineSession Read = ReadWithInfo(Text, false);
		EXPECT_EQ(InfoOf(Read).HostAddr->IsValid(), Case.bKept) << Case.Json;
		EXPECT_EQ(InfoOf(Read).HostAddr->GetPort(), Case.Port) << Case.Json;
		// Counted before the search parses the same text, so the single warning belongs to this
		// read.
		EXPECT_EQ(Capture->Count(TEXT("Skipping session [s-port]: server port")), Case.bKept ? 0 : 1) << Case.Json;

		// A search keeps only the sessions whose port a host can have.
		auto Search = MakeShared<FOnlineSessionSearch>();
		// ParseSearchResult adds to the current search, so one is put in place without starting a
		// real request. It is fresh for each case, which lets the result count be 0 or 1.
		Sessions->CurrentSessionSearch = Search;
		Sessions->ParseSearchResult(ParseObject(Text).ToSharedRef());
		EXPECT_EQ(Search->SearchResults.Num(), Case.bKept ? 1 : 0) << Case.Json;
		Sessions->CurrentSessionSearch.Reset();

		// Our own session keeps its address and port.
		FOnlineSession Own = ReadWithInfo(Text, true);
		EXPECT_TRUE(InfoOf(Own).HostAddr->IsValid()) << Case.Json;
		EXPECT_EQ(InfoOf(Own).HostAddr->GetPort(), Case.Port) << Case.Json;
	}
}

// One buildUniqueId text and the int32 it must be read as.
struct FBuildIdCase
{
	const TCHAR* Text;
	int32 Expected;
};

TEST_F(FSessionDocumentTest, BuildIdTextIsReadAsItsLeadingDecimalNumber)
{
	// Leading blanks and one sign are skipped, then digits are taken up to the first other
	// character: "12abc" gives 12 and "0042x1" gives 42, not an octal value. Without a digit right
	// after the sign the result is 0, as for "- 3". Values past int32 stop at its limits,
	// including those that do not fit 64 bits either. The doubled backslash makes the JSON text
	// hold a tab escape.
	const FBuildIdCase Cases[] = {
	    {TEXT("12"), 12},
	    {TEXT("12abc"), 12},
	    {TEXT("abc"), 0},
	    {TEXT("-5"), -5},
	    {TEXT("99999999999"), 2147483647},
	    {TEXT("-99999999999"), -2147483647 - 1},
	    {TEXT(" \\t7"), 7},
	    {TEXT("+8"), 8},
	    {TEXT("-"), 0},
	    {TEXT(""), 0},
	    {TEXT("- 3"), 0},
	    {TEXT("0042x1"), 42},
	    {TEXT("9223372036854775807"), 2147483647},
	    {TEXT("99999999999999999999999"), 2147483647},
	    {TEXT("-9223372036854775808"), -2147483647 - 1},
	    {TEXT("-99999999999999999999999"), -2147483647 - 1},
	};
	for (const FBuildIdCase& Case : Cases)
	{
		FOnlineSession Read;
		FString Text = Document(FString());
		Text.ReplaceInline(TEXT("\"buildUniqueId\":\"42\""),
		                   *FString::Printf(TEXT("\"buildUniqueId\":\"%s\""), Case.Text));
		ReadSession(Sessions->GetDocumentContext(), ParseObject(Text), &Read, false);
		EXPECT_EQ(Read.SessionSettings.BuildUniqueId, Case.Expected) << Case.Text;
	}
}

TEST_F(FSessionDocumentTest, MemberNamesAreReadIgnoringCaseAndInAnyOrder)
{
	FString Text = Document(TEXT("\"id\":\"s-9\",\"lastUpdated\":\"2026-01-01T00:00:00Z\","
	                             "\"serverAddress\":\"10.0.0.3\",\"serverPort\":7001"));
	Text.ReplaceInline(TEXT("\"attributes\":{}"), TEXT("\"attributes\":{\"MAPNAME_s\":\"Harbour\",\"LEVEL_i\":3}"));
	const TSharedPtr<FJsonObject> Original = ParseObject(Text);
	ASSERT_TRUE(Original.IsValid());
	// The same members, upper-cased and in reverse order.
	TArray<FString> Keys;
	Original->Values.GetKeys(Keys);
	const TSharedPtr<FJsonObject> Shuffled = MakeShared<FJsonObject>();
	for (int32 Index = Keys.Num() - 1; Index >= 0; --Index)
	{
		// The values are shared, not rebuilt, so the names inside "attributes" keep their
		// spelling. They have to: the type suffix is case-sensitive, and an upper-cased LEVEL_I
		// would be refused.
		Shuffled->SetField(Keys[Index].ToUpper(), Original->TryGetField(Keys[Index]));
	}

	FOnlineSession Reads[2];
	const TSharedPtr<FJsonObject> Objects[2] = {Original, Shuffled};
	for (int32 Index = 0; Index < 2; ++Index)
	{
		auto Info = MakeShared<FOnlineSessionInfoJix>();
		Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
		Reads[Index].SessionInfo = Info;
		ReadSession(Sessions->GetDocumentContext(), Objects[Index], &Reads[Index], false);
	}
	for (const FOnlineSession& Read : Reads)
	{
		const FOnlineSessionSettings& Settings = Read.SessionSettings;
		// The document has ownerName "Owner" and serverName "Server"; the session's owner name
		// comes from serverName.
		EXPECT_EQ(Read.OwningUserName, TEXT("Server"));
		ASSERT_TRUE(Read.OwningUserId.IsValid());
		EXPECT_EQ(Read.OwningUserId->ToString(), TEXT("owner-1"));
		EXPECT_EQ(Settings.NumPublicConnections, 8);
		EXPECT_EQ(Settings.NumPrivateConnections, 2);
		EXPECT_TRUE(Settings.bShouldAdvertise);
		EXPECT_TRUE(Settings.bAllowJoinInProgress);
		EXPECT_FALSE(Settings.bIsDedicated);
		EXPECT_TRUE(Settings.bUsesStats);
		EXPECT_TRUE(Settings.bAllowInvites);
		EXPECT_FALSE(Settings.bUsesPresence);
		EXPECT_TRUE(Settings.bAllowJoinViaPresence);
		EXPECT_FALSE(Settings.bAllowJoinViaPresenceFriendsOnly);
		EXPECT_EQ(Settings.BuildUniqueId, 42);
		FString MapName;
		EXPECT_TRUE(Settings.Get(FName(TEXT("MAPNAME")), MapName));
		EXPECT_EQ(MapName, TEXT("Harbour"));
		int32 Level = 0;
		EXPECT_TRUE(Settings.Get(FName(TEXT("LEVEL")), Level));
		EXPECT_EQ(Level, 3);
		EXPECT_EQ(Read.NumOpenPublicConnections, 5);
		EXPECT_EQ(Read.NumOpenPrivateConnections, 1);
		const FOnlineSessionInfoJix& Info = InfoOf(Read);
		ASSERT_TRUE(Info.SessionId.IsValid());
		EXPECT_EQ(Info.SessionId->ToString(), TEXT("s-9"));
		EXPECT_EQ(Info.LastUpdated, TEXT("2026-01-01T00:00:00Z"));
		EXPECT_EQ(Info.HostAddr->ToString(false), TEXT("10.0.0.3"));
		EXPECT_EQ(Info.HostAddr->GetPort(), 7001);
	}
}

// One attribute member and the setting it must give. A null SettingName means that the key must be
// refused, and Type is then not looked at.
struct FKeyCase
{
	const TCHAR* Key;
	const TCHAR* Value;
	const TCHAR* SettingName;
	EOnlineKeyValuePairDataType::Type Type;
};

TEST_F(FSessionDocumentTest, AttributeKeysAreSplitAtTheirLastUnderscore)
{
	using EType = EOnlineKeyValuePairDataType::Type;
	// Splitting at the last underscore lets a name contain underscores itself: A_B_i is the int
	// setting A_B. A key is refused without an underscore, with an unknown suffix, with a suffix
	// in the wrong case or with nothing after the underscore. A float value out of range, 1e300,
	// is still read as a float.
	const FKeyCase Cases[] = {
	    {TEXT("A_B_i"), TEXT("4"), TEXT("A_B"), EType::Int32},
	    {TEXT("FLAG_b"), TEXT("true"), TEXT("FLAG"), EType::Bool},
	    {TEXT("RATE_f"), TEXT("0.5"), TEXT("RATE"), EType::Float},
	    {TEXT("NAME_s"), TEXT("\"x\""), TEXT("NAME"), EType::String},
	    {TEXT("HUGE_f"), TEXT("1e300"), TEXT("HUGE"), EType::Float},
	    {TEXT("NOUNDERSCORE"), TEXT("1"), nullptr, EType::Empty},
	    {TEXT("BAD_x"), TEXT("1"), nullptr, EType::Empty},
	    {TEXT("UPPER_I"), TEXT("1"), nullptr, EType::Empty},
	    {TEXT("TRAILING_"), TEXT("1"), nullptr, EType::Empty},
	};
	for (const FKeyCase& Case : Cases)
	{
		Capture->Clear();
		FOnlineSessionSettings Settings;
		TSharedPtr<FJsonObject> Attributes = ParseObject(FString::Printf(TEXT("{\"%s\":%s}"), Case.Key, Case.Value));
		const bool bRead = ReadSessionSetting(Case.Key, Attributes, Settings);
		EXPECT_EQ(bRead, Case.SettingName != nullptr) << Case.Key;
		if (Case.SettingName != nullptr)
		{
			const FOnlineSessionSetting* Setting = Settings.Settings.Find(FName(Case.SettingName));
			// Stops the test on a missing setting, because the next lines dereference the pointer.
			ASSERT_NE(Setting, nullptr) << Case.Key;
			EXPECT_EQ(Setting->Data.GetType(), Case.Type) << Case.Key;
			EXPECT_EQ(Setting->AdvertisementType, EOnlineDataAdvertisementType::ViaOnlineService);
		}
		else
		{
			EXPECT_EQ(Settings.Settings.Num(), 0) << Case.Key;
			EXPECT_TRUE(Capture->Contains(FString::Printf(TEXT("Failed to parse setting from key %s"), Case.Key)));
		}
	}
	// A member that is not there is refused the same way.
	FOnlineSessionSettings Settings;
	EXPECT_FALSE(ReadSessionSetting(TEXT("MISSING_i"), ParseObject(TEXT("{}")), Settings));
}

TEST_F(FSessionDocumentTest, OnlyTheFirst1023CharactersOfAKeyCount)
{
	// 1021 letters plus "_i" make exactly 1023 characters, so the trailing XYZ is ignored when the
	// type is taken. If it counted, the suffix would be "iXYZ" and the key would be refused. The
	// value is still found although the JSON member carries the full name of 1026 characters.
	const FString Long = FString::ChrN(1021, TEXT('K')) + TEXT("_iXYZ");
	FOnlineSessionSettings Settings;
	EXPECT_TRUE(ReadSessionSetting(Long, ParseObject(FString::Printf(TEXT("{\"%s\":3}"), *Long)), Settings));
	EXPECT_NE(Settings.Settings.Find(FName(FString::ChrN(1021, TEXT('K')))), nullptr);
}

// What the backend reports against three locally registered players, p1 to p3, in a session of 8
// public slots, and which of the three mismatches must be logged.
struct FCountsCase
{
	const TCHAR* Name;
	const TCHAR* Players;
	int32 OpenPublic;
	int32 PendingAdds;
	int32 PendingRemoves;
	bool bLocalMismatch;
	bool bRemoteMismatch;
	bool bSlotsMismatch;
};

TEST_F(FSessionDocumentTest, ConnectionCountsAndTheRegistrationViews)
{
	// Three of eight slots are taken locally, so 5 open slots agree. A fourth player on the
	// backend is unknown here and leaves 4 open, which gives a remote and a slots mismatch. With
	// one add in flight, p3 missing there and 6 open slots are tolerated; without it, the missing
	// p3 is a local mismatch. Player ids match in either letter case.
	const FCountsCase Cases[] = {
	    {TEXT("consistent, other letter case"), TEXT("\"P1\",\"p2\",\"P3\""), 5, 0, 0, false, false, false},
	    {TEXT("backend has one more"), TEXT("\"p1\",\"p2\",\"p3\",\"p4\""), 4, 0, 0, false, true, true},
	    {TEXT("one add still in flight"), TEXT("\"p1\",\"p2\""), 6, 1, 0, false, false, false},
	    {TEXT("backend lacks one"), TEXT("\"p1\",\"p2\""), 5, 0, 0, true, false, false},
	};
	for (const FCountsCase& Case : Cases)
	{
		Capture->Clear();
		FNamedOnlineSessionJix Session(FName(TEXT("Game")), FOnlineSessionSettings());
		Session.SessionSettings.NumPublicConnections = 8;
		for (const TCHAR* Id : {TEXT("p1"), TEXT("p2"), TEXT("p3")})
		{
			Session.RegisteredPlayers.Add(FUniqueNetIdString::Create(Id));
		}
		Session.NumPendingAddRegistrants = Case.PendingAdds;
		Session.NumPendingRemoveRegistrants = Case.PendingRemoves;
		ReadSessionForConnectionCounts(
		    Sessions->GetDocumentContext(),
		    ParseObject(FString::Printf(
		        TEXT(
		            "{\"openPublicPlayers\":%d,\"openPrivatePlayers\":0,\"publicPlayers\":[%s],\"privatePlayers\":[]}"),
		        Case.OpenPublic, Case.Players)),
		    &Session, true);
		// The backend's count is taken over even when the views disagree; a mismatch is logged and
		// does not block the update.
		EXPECT_EQ(Session.NumOpenPublicConnections, Case.OpenPublic) << Case.Name;
		EXPECT_EQ(Capture->Contains(TEXT("Local registration view mismatch")), Case.bLocalMismatch) << Case.Name;
		EXPECT_EQ(Capture->Contains(TEXT("Remote registration view mismatch")), Case.bRemoteMismatch) << Case.Name;
		EXPECT_EQ(Capture->Contains(TEXT("Open slots count mismatch")), Case.bSlotsMismatch) << Case.Name;
		// The summary line must appear exactly when at least one of the three specific mismatches
		// does.
		EXPECT_EQ(Capture->Contains(TEXT("mismatch in player registration")),
		          Case.bLocalMismatch || Case.bRemoteMismatch || Case.bSlotsMismatch)
		    << Case.Name;
	}
}

TEST_F(FSessionDocumentTest, HostileDocumentsAreReadWithoutHarm)
{
	// The first two texts put arrays, objects, null or words where other types belong. The third
	// has the required settings keys, with 1 in place of true, so the read gets as far as its
	// attributes, where a key has an empty name and values do not fit their suffixes.
	const TCHAR* Texts[] = {
	    TEXT("{\"attributes\":[1,2],\"maxPublicPlayers\":\"x\"}"),
	    TEXT("{\"ownerId\":{},\"serverAddress\":[],\"serverPort\":\"nope\",\"openPublicPlayers\":null}"),
	    TEXT("{\"maxPublicPlayers\":1,\"maxPrivatePlayers\":1,\"shouldAdvertise\":1,\"allowJoinInProgress\":1,"
	         "\"isDedicated\":1,\"usesStats\":1,\"allowInvites\":1,\"usesPresence\":1,\"allowJoinViaPresence\":1,"
	         "\"allowJoinViaPresenceFriendsOnly\":1,\"buildUniqueId\":7,\"attributes\":{\"_i\":1,\"X_s\":{},"
	         "\"Y_b\":[true],\"Z_f\":\"inf\"}}"),
	};
	for (const TCHAR* Text : Texts)
	{
		FOnlineSession Read = ReadWithInfo(Text, true);
		// None of the texts gives a usable address, so the blank one from ReadWithInfo must stay
		// invalid even for an owner.
		EXPECT_FALSE(InfoOf(Read).HostAddr->IsValid()) << Text;
	}
	// A null session is logged and the call returns, so a caller may pass one.
	ReadSession(Sessions->GetDocumentContext(), ParseObject(TEXT("{}")), nullptr, false);
	EXPECT_TRUE(Capture->Contains(TEXT("Unable to read null session!")));
}

// Entries in the global name table are not released, so a document that is going to be refused
// must be checked before its attribute keys are turned into names. Otherwise a long run of such
// documents would make the table grow without end.
TEST_F(FSessionDocumentTest, AttributeKeysOfARefusedSearchResultOrInviteBecomeNoNames)
{
	// Equal to the build in the base document, so that the one text with build 43 is the one
	// refused for its build.
	FApp::SetBuildUniqueIdOverride(42);
	int32 Fresh = 0;
	// A document with three attribute keys never seen before.
	auto Hostile = [&Fresh](const TCHAR* Members)
	{
		// Fresh goes up by one per key across calls, so no key repeats. Members and the new
		// attributes follow the base document and replace its "attributes" and, where given, its
		// "buildUniqueId".
		FString Attributes;
		for (int32 Index = 0; Index < 3; ++Index)
		{
			Attributes += FString::Printf(TEXT("%s\"HOSTILE%d_%d_i\":1"), Index ? TEXT(",") : TEXT(""), Fresh++, Index);
		}
		return Document(FString::Printf(TEXT("%s,\"attributes\":{%s}"), Members, *Attributes));
	};
	auto Search = MakeShared<FOnlineSessionSearch>();
	Sessions->CurrentSessionSearch = Search;
	const FSessionDocumentCheckJix InviteCheck{true, true, {}};
	// Refused: another build, no session id, no address, a port no host has.
	const TCHAR* const Refused[] = {
	    TEXT("\"id\":\"s\",\"serverAddress\":\"10.0.0.1\",\"serverPort\":7777,\"buildUniqueId\":\"43\""),
	    TEXT("\"serverAddress\":\"10.0.0.1\",\"serverPort\":7777"),
	    TEXT("\"id\":\"s\",\"serverPort\":7777"),
	    TEXT("\"id\":\"s\",\"serverAddress\":\"10.0.0.1\",\"serverPort\":70000"),
	};
	// Taken after the setup above, so that names made by it are not counted.
	const int32 NamesBefore = FName::GetNumNames();
	// 250 rounds of 4 documents with 3 keys are 3000 keys, so a single name leaking per document
	// would show clearly in the count.
	for (int32 Round = 0; Round < 250; ++Round)
	{
		for (const TCHAR* Members : Refused)
		{
			const FString Text = Hostile(Members);
			Sessions->ParseSearchResult(ParseObject(Text).ToSharedRef());
			// The other-build text is expected to be refused by the search alone, so it is not
			// tried as an invite.
			if (FCString::Strstr(Members, TEXT("buildUniqueId")) == nullptr)
			{
				FOnlineSession Invite;
				auto Info = MakeShared<FOnlineSessionInfoJix>();
				Info->HostAddr = ISocketSubsystem::Get()->CreateInternetAddr();
				Invite.SessionInfo = Info;
				// It is the check passed last that makes this read refuse the document before its
				// attributes; the reads elsewhere in these tests go without it.
				ReadSession(Sessions->GetDocumentContext(), ParseObject(Text), &Invite, false, InviteCheck);
				EXPECT_EQ(Invite.SessionSettings.Settings.Num(), 0);
			}
		}
	}
	EXPECT_EQ(Search->SearchResults.Num(), 0);
	EXPECT_EQ(FName::GetNumNames(), NamesBefore);

	// A kept result brings its three names, read as before.
	Sessions->ParseSearchResult(
	    ParseObject(Hostile(TEXT("\"id\":\"s\",\"serverAddress\":\"10.0.0.1\",\"serverPort\":7777"))).ToSharedRef());
	// Must stop the test on failure, since the result is indexed below.
	ASSERT_EQ(Search->SearchResults.Num(), 1);
	EXPECT_EQ(FName::GetNumNames(), NamesBefore + 3);
	int32 Value = 0;
	// The refused documents used the numbers 0 to 2999, so the first key of this one is
	// HOSTILE3000_0_i, and its setting name is that without the suffix.
	EXPECT_TRUE(Search->SearchResults[0].Session.SessionSettings.Get(FName(TEXT("HOSTILE3000_0")), Value));
	EXPECT_EQ(Value, 1);
	Sessions->CurrentSessionSearch.Reset();
}
} // namespace
} // namespace JixTest
