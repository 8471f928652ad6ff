// LAN sessions: the response body byte by byte, its overflow on writing and reading, the answers a searcher keeps,
// and hosts and searchers of two session services meeting through their beacons on the loopback network, with the
// beacon's time-out on the manual clock.
#include "SessionTestFixture.h"
#include "Session/OnlineSessionLanPacketJix.h"
#include "SocketSubsystem.h"

#include <optional>
#include <random>

namespace
{
using FBytes = std::vector<uint8>;

// The expected bytes, written by hand in network byte order.
struct FExpected
{
	FBytes Bytes;
	// Returns the object itself so that a body can be written as one chain in wire order.
	FExpected& U8(uint8 Value)
	{
		Bytes.push_back(Value);
		return *this;
	}
	// Sends the highest byte first: 7777 is 0x1E61 and becomes 00 00 1E 61.
	FExpected& U32(uint32 Value)
	{
		// Shift has to be signed, because the loop ends when it drops from 0 to -8; an unsigned
		// counter would wrap round and keep going.
		for (int32 Shift = 24; Shift >= 0; Shift -= 8)
			Bytes.push_back(uint8(Value >> Shift));
		return *this;
	}
	// A string is its length in four bytes followed by its characters, without a terminator, so
	// acct1 takes nine bytes and an empty string four.
	FExpected& Text(const std::string& Value)
	{
		U32(uint32(Value.size()));
		Bytes.insert(Bytes.end(), Value.begin(), Value.end());
		return *this;
	}
};

// Copies the bytes written so far, not the whole capacity of the packet's buffer, so that the
// result can be compared with FExpected directly.
FBytes Written(const FNboSerializeToBuffer& Packet)
{
	return FBytes(Packet.GetBuffer(), Packet.GetBuffer() + Packet.GetByteCount());
}

constexpr uint32 HostIp = (10u << 24) | 7u;

// A session as a LAN host keeps it: owner, open slots, LAN information and advertised settings.
FOnlineSession MakeLanSession(const TCHAR* SessionId = TEXT("sess-1"))
{
	FOnlineSession Session;
	Session.OwningUserId = FUniqueNetIdString::Create(TEXT("acct1"));
	Session.OwningUserName = TEXT("Host");
	// The open slots, 1 and 3, differ from each other and from the totals of 2 and 4 below, so
	// swapping two of these fields in the body would show.
	Session.NumOpenPrivateConnections = 1;
	Session.NumOpenPublicConnections = 3;
	auto Info = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(SessionId));
	Info->HostAddr = MakeShared<FInternetAddr>(HostIp, 7777);
	Session.SessionInfo = Info;
	FOnlineSessionSettings& Settings = Session.SessionSettings;
	Settings.NumPublicConnections = 4;
	Settings.NumPrivateConnections = 2;
	Settings.bShouldAdvertise = true;
	Settings.bIsLANMatch = true;
	Settings.bAllowJoinInProgress = true;
	Settings.bUsesPresence = true;
	Settings.bAntiCheatProtected = true;
	Settings.BuildUniqueId = GetBuildUniqueId();
	return Session;
}

// Fields 1 to 20 of a body like MakeLanSession's, with the given session id, host port and build.
FExpected FixedFields(const std::string& SessionId, uint32 HostPort, uint32 Build)
{
	// The byte-level tests build on this layout. Strings and numbers vary by argument, while the
	// owner, slots and flags must be kept in step with MakeLanSession by hand. With the id sess-1
	// the fields come to 65 bytes.
	FExpected Out;
	// The two pairs of slot counts run in opposite orders: open slots have private before public
	// (1, 3), totals have public before private (4, 2). The port takes four bytes like any other
	// number, which lets a body name a port above 65535.
	Out.Text("acct1").Text("Host").U32(1).U32(3).Text(SessionId).U32(HostIp).U32(HostPort).U32(4).U32(2);
	// Advertise, LAN, dedicated, stats, join in progress, invites, presence, via presence, friends only, anti-cheat.
	for (const uint8 Flag : {1, 1, 0, 0, 1, 0, 1, 0, 0, 1})
		Out.U8(Flag);
	Out.U32(Build);
	return Out;
}

// Fields 1 to 20 of MakeLanSession's body.
FExpected ExpectedFixedFields()
{
	return FixedFields("sess-1", 7777, uint32(GetBuildUniqueId()));
}

// Gives the body alone, without the beacon's header. Callers rely on it being complete, so an
// overflow counts as a failure here; the overflow test builds its own packet instead.
FBytes Body(const FOnlineSession& Session, uint32 Size = FLANSession::MaxPacketSize)
{
	FNboSerializeToBufferJix Packet(Size);
	AppendSessionToPacket(Packet, &Session);
	EXPECT_FALSE(Packet.HasOverflow());
	return Written(Packet);
}

// Returns the reader's verdict. Out may have been changed even when that is false, so the tests
// pass a new session for each body. An empty vector is a valid input and is read as a packet of
// length 0.
bool Read(const FBytes& Bytes, FOnlineSession& Out)
{
	FNboSerializeFromBufferJix Packet(Bytes.data(), int32(Bytes.size()));
	return ReadSessionFromPacket(Packet, &Out);
}

// Casts without a check, so the session must hold FOnlineSessionInfoJix, as MakeLanSession, the
// LAN host and the packet reader provide.
const FOnlineSessionInfoJix& InfoOf(const FOnlineSession& Session)
{
	return static_cast<const FOnlineSessionInfoJix&>(*Session.SessionInfo);
}
} // namespace

namespace JixTest
{
// Puts a host and, on request, a searcher into one process, both recording into SessionEvents. The
// host's events read "find host" and the searcher's "find searcher", so a test can tell which
// service finished. Beacons run on frame ticks and time out on the manual clock, so a search ends
// only while frames are pumped.
class SessionLan : public FSessionLanTest
{
protected:
	void SetUp() override
	{
		FSessionLanTest::SetUp();
		// The manual clock is in place before the session service starts and is released only
		// after the base class has torn it down, so the service does not see time jump between two
		// clocks.
		Clock.emplace();
		StartSessions(false);
		Sessions->AddOnFindSessionsCompleteDelegate_Handle(FOnFindSessionsCompleteDelegate::CreateLambda(
		    [this](bool bOk) { SessionEvents.Add(FString::Printf(TEXT("find host %d"), int32(bOk))); }));
	}

	void TearDown() override
	{
		// The tick goes first, because its function dereferences Searcher and would meet a null
		// pointer on the next frame. The searcher then goes before the base class is torn down, as
		// it was built on the Subsystem that the fixture owns.
		if (Searcher)
		{
			FFramePump::Get().OnEndFrame.Remove(SearcherTick);
			Searcher.Reset();
		}
		FSessionLanTest::TearDown();
		Clock.reset();
	}

	// A second process's session service on the same network, ticked every frame.
	FOnlineSessionJix& StartSearcher()
	{
		// Call this once per test: a second call would overwrite SearcherTick, and the first tick
		// could then no longer be removed.
		Searcher = MakeShared<FOnlineSessionJix>(Subsystem.Get());
		SearcherTick =
		    FFramePump::Get().OnEndFrame.AddLambda([this](float DeltaSeconds) { Searcher->Tick(DeltaSeconds); });
		Searcher->AddOnFindSessionsCompleteDelegate_Handle(FOnFindSessionsCompleteDelegate::CreateLambda(
		    [this](bool bOk) { SessionEvents.Add(FString::Printf(TEXT("find searcher %d"), int32(bOk))); }));
		return *Searcher;
	}

	// A LAN session hosted by the test's service, created as the create operation does.
	FNamedOnlineSession* HostLan(const TCHAR* Name, int32 Public = 4, bool bAdvertise = true)
	{
		FOnlineSessionSettings Settings;
		Settings.NumPublicConnections = Public;
		Settings.bShouldAdvertise = bAdvertise;
		Settings.bIsLANMatch = true;
		Settings.BuildUniqueId = GetBuildUniqueId();
		// The map name repeats the session name, so MapNames can tell from the search results
		// which hosted sessions were answered for.
		Settings.Set(SETTING_MAPNAME, FString(Name), EOnlineDataAdvertisementType::ViaOnlineService);
		FNamedOnlineSession* Session = Sessions->AddNamedSession(FName(Name), Settings);
		Session->OwningUserId = FUniqueNetIdString::Create(UserAccount);
		Session->OwningUserName = TEXT("Host");
		// Passing 0 for Public gives a session with no open slot, which the host must not offer.
		Session->NumOpenPublicConnections = Public;
		Session->bHosting = true;
		Session->SessionState = EOnlineSessionState::Pending;
		EXPECT_EQ(Sessions->CreateLANSession(0, Session), OnlineSuccessJix);
		// Looks the session up again by name, so that the caller gets the entry as the service
		// holds it after creation.
		return Sessions->GetNamedSession(FName(Name));
	}

	// The tests hand this search to the service themselves instead of going through FindSessions,
	// so the in-progress state is set here.
	static TSharedRef<FOnlineSessionSearch> LanSearch(int32 MaxResults = 10)
	{
		auto Search = MakeShared<FOnlineSessionSearch>();
		Search->bIsLanQuery = true;
		Search->MaxSearchResults = MaxResults;
		Search->SearchState = EOnlineAsyncTaskState::InProgress;
		return Search;
	}

	// Starts a LAN search on Service and pumps until its time-out has completed it.
	TSharedRef<FOnlineSessionSearch> SearchUntilDone(FOnlineSessionJix& Service, const FString& Done)
	{
		TSharedRef<FOnlineSessionSearch> Search = LanSearch();
		// The search must be current before FindLANSession runs, as that call takes no argument.
		// The service drops its reference when the search is done, and the local one keeps the
		// results alive for the caller.
		Service.CurrentSessionSearch = Search;
		EXPECT_EQ(Service.FindLANSession(), OnlineIoPendingJix);
		EXPECT_EQ(Service.GetLANSession()->GetBeaconState(), ELanBeaconState::Searching);
		EXPECT_TRUE(PumpUntil([&] { return SessionEvents.Contains(Done); }, 10.0, 0.05f));
		EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Done);
		EXPECT_FALSE(Service.CurrentSessionSearch.IsValid());
		return Search;
	}

	// Answers may arrive in any order, so the names are sorted before they are compared. A result
	// without a map name adds an empty string rather than being left out.
	static TArray<FString> MapNames(const FOnlineSessionSearch& Search)
	{
		TArray<FString> Names;
		for (const FOnlineSessionSearchResult& Result : Search.SearchResults)
		{
			FString Map;
			Result.Session.SessionSettings.Get(SETTING_MAPNAME, Map);
			Names.Add(Map);
		}
		Names.Sort();
		return Names;
	}

	// Held as an optional so that SetUp and TearDown decide when the manual clock begins and ends,
	// not the life of the fixture object.
	std::optional<FManualClockScope> Clock;
	TSharedPtr<FOnlineSessionJix> Searcher;
	FDelegateHandle SearcherTick;
};

// Checks writing and reading against bytes composed by hand, so a mistake made alike in writer and
// reader would still be noticed. The whole body is 116 bytes: 65 of fixed fields, 4 for the count,
// then 22, 14 and 11 for the three settings.
TEST_F(SessionLan, TheBodyIsWrittenByteByByteAndReadsBack)
{
	FOnlineSession Session = MakeLanSession();
	FOnlineSessionSettings& Settings = Session.SessionSettings;
	Settings.Set(SETTING_MAPNAME, FString(TEXT("Arena")), EOnlineDataAdvertisementType::ViaOnlineService);
	// This setting and the next must not be sent: one is for pings only, the other is not
	// advertised. That is why the count below is 3 although five were set.
	Settings.Set(FName(TEXT("PINGONLY")), int32(9), EOnlineDataAdvertisementType::ViaPingOnly);
	Settings.Set(FName(TEXT("LOCAL")), int32(8), EOnlineDataAdvertisementType::DontAdvertise);
	Settings.Set(FName(TEXT("MODE")), int32(5), EOnlineDataAdvertisementType::ViaOnlineServiceAndPing);
	Settings.Set(FName(TEXT("SLOTS")), uint32(7), EOnlineDataAdvertisementType::ViaOnlineService);

	FExpected Expected = ExpectedFixedFields();
	// Each setting is its name, a type code, the value and the advertisement type. For MAPNAME
	// that is 11 + 1 + 9 + 1 = 22 bytes.
	Expected.U32(3).Text("MAPNAME").U8(6).Text("Arena").U8(2);
	Expected.Text("MODE").U8(1).U32(5).U8(3);
	// The unsigned setting has its type code 2 followed directly by the advertisement type 2; the
	// value 7 is not in the body.
	Expected.Text("SLOTS").U8(2).U8(2);
	const FBytes Bytes = Body(Session);
	EXPECT_EQ(Bytes, Expected.Bytes);

	FOnlineSession Back;
	ASSERT_TRUE(Read(Bytes, Back));
	EXPECT_EQ(Back.OwningUserId->ToString(), TEXT("acct1"));
	EXPECT_EQ(Back.OwningUserName, TEXT("Host"));
	EXPECT_EQ(Back.NumOpenPrivateConnections, 1);
	EXPECT_EQ(Back.NumOpenPublicConnections, 3);
	EXPECT_EQ(InfoOf(Back).SessionId->ToString(), TEXT("sess-1"));
	EXPECT_EQ(*InfoOf(Back).HostAddr, FInternetAddr(HostIp, 7777));
	// From here on Read names these settings and hides the helper function, so the body has to be
	// read before this point.
	const FOnlineSessionSettings& Read = Back.SessionSettings;
	EXPECT_EQ(Read.NumPublicConnections, 4);
	EXPECT_EQ(Read.NumPrivateConnections, 2);
	EXPECT_TRUE(Read.bShouldAdvertise && Read.bIsLANMatch && Read.bAllowJoinInProgress && Read.bUsesPresence &&
	            Read.bAntiCheatProtected);
	EXPECT_FALSE(Read.bIsDedicated || Read.bUsesStats || Read.bAllowInvites || Read.bAllowJoinViaPresence ||
	             Read.bAllowJoinViaPresenceFriendsOnly);
	EXPECT_EQ(Read.BuildUniqueId, GetBuildUniqueId());
	// Stops the test if a setting is missing, because the lines below index the map by name.
	ASSERT_EQ(Read.Settings.Num(), 3);
	EXPECT_EQ(Read.Settings[SETTING_MAPNAME].Data, FVariantData(FString(TEXT("Arena"))));
	EXPECT_EQ(Read.Settings[SETTING_MAPNAME].AdvertisementType, EOnlineDataAdvertisementType::ViaOnlineService);
	EXPECT_EQ(Read.Settings[FName(TEXT("MODE"))].Data, FVariantData(int32(5)));
	// An unsigned value travels as its type code alone.
	EXPECT_EQ(Read.Settings[FName(TEXT("SLOTS"))].Data.GetType(), EOnlineKeyValuePairDataType::Empty);
	EXPECT_FALSE(Capture->Contains(TEXT("ReadGameSettingsFromPacket")));
}

// Twelve settings of 115 or 116 bytes come to 1382 bytes, more than the packet can take. The
// writer must stop within the limit and log once. The reader then finds fewer settings than the
// count promises and must drop them all.
TEST_F(SessionLan, SettingsThatDoNotFitAreLeftOutAndTheReaderEmptiesThem)
{
	FOnlineSession Session = MakeLanSession();
	for (int32 Index = 0; Index < 12; ++Index)
	{
		Session.SessionSettings.Set(FName(*FString::Printf(TEXT("LONG%d"), Index)), FString::ChrN(100, TEXT('x')),
		                            EOnlineDataAdvertisementType::ViaOnlineService);
	}
	// The packet holds the beacon's header as well.
	FNboSerializeToBufferJix Packet(FLANSession::MaxPacketSize);
	// Zero bytes stand in for the header, so the settings have just the room they have in a real
	// answer.
	Packet.WriteBytes(FBytes(FLANSession::HeaderSize, 0).data(), FLANSession::HeaderSize);
	AppendSessionToPacket(Packet, &Session);
	EXPECT_TRUE(Packet.HasOverflow());
	EXPECT_LE(Packet.GetByteCount(), uint32(FLANSession::MaxPacketSize));
	EXPECT_EQ(Capture->Count(TEXT("Overflow serializing session settings in LAN broadcast packet.")), 1);

	// What went out: the fixed fields whole, the count of all twelve, as many settings as fitted.
	const FBytes Sent(Packet.GetBuffer() + FLANSession::HeaderSize, Packet.GetBuffer() + Packet.GetByteCount());
	FBytes Fixed = ExpectedFixedFields().U32(12).Bytes;
	// Guards the next comparison, which takes Fixed.size() bytes from the start of Sent.
	ASSERT_GT(Sent.size(), Fixed.size());
	EXPECT_EQ(FBytes(Sent.begin(), Sent.begin() + Fixed.size()), Fixed);

	FOnlineSession Back;
	// The fixed fields and the count arrived whole, so the session itself is accepted, but the
	// settings that did fit are thrown away with the rest.
	EXPECT_TRUE(Read(Sent, Back));
	EXPECT_EQ(Back.SessionSettings.Settings.Num(), 0);
	EXPECT_EQ(Back.SessionSettings.NumPublicConnections, 4);
	EXPECT_EQ(Capture->Count(TEXT("Packet overflow detected in ReadGameSettingsFromPacket()")), 1);
}

// Tries every shorter length of a 91-byte body. Lengths 0 to 68 are refused and 69 to 90 are
// accepted without settings.
TEST_F(SessionLan, ABodyCutBeforeItsLastFixedFieldIsRefusedAndOneCutInItsSettingsKeepsNoSettings)
{
	FOnlineSession Session = MakeLanSession();
	Session.SessionSettings.Set(SETTING_MAPNAME, FString(TEXT("Arena")),
	                            EOnlineDataAdvertisementType::ViaOnlineService);
	const FBytes Whole = Body(Session);
	// The four extra bytes are the settings count: 65 + 4 = 69. A body that ends inside the count
	// is refused as if a fixed field were missing.
	const size_t FixedEnd = ExpectedFixedFields().Bytes.size() + 4;
	for (size_t Length = 0; Length < Whole.size(); ++Length)
	{
		SCOPED_TRACE(Length);
		Capture->Clear();
		FOnlineSession Back;
		EXPECT_EQ(Read(FBytes(Whole.begin(), Whole.begin() + Length), Back), Length >= FixedEnd);
		EXPECT_EQ(Back.SessionSettings.Settings.Num(), 0);
		// The message appears once wherever the cut falls, even for an empty body, so a refused
		// session is reported in the same way as one that loses only its settings.
		EXPECT_EQ(Capture->Count(TEXT("Packet overflow detected in ReadGameSettingsFromPacket()")), 1);
	}
}

// The count matches the three entries in the body, but two share a name, so the map ends up with
// two. That difference is logged, and the session is accepted all the same.
TEST_F(SessionLan, ACountThatNamesOneSettingTwiceIsReportedAndTheLaterValueStands)
{
	const FBytes Fixed = ExpectedFixedFields().Bytes;
	FExpected Forged;
	Forged.Bytes = Fixed;
	Forged.U32(3);
	Forged.Text("MAPNAME").U8(6).Text("One").U8(2);
	Forged.Text("MAPNAME").U8(6).Text("Two").U8(2);
	Forged.Text("MODE").U8(1).U32(5).U8(2);
	FOnlineSession Back;
	ASSERT_TRUE(Read(Forged.Bytes, Back));
	EXPECT_EQ(Back.SessionSettings.Settings.Num(), 2);
	EXPECT_EQ(Back.SessionSettings.Settings[SETTING_MAPNAME].Data, FVariantData(FString(TEXT("Two"))));
	EXPECT_EQ(Capture->Count(TEXT("Number of advertised settings read mismatch ReadGameSettingsFromPacket()")), 1);
}

TEST_F(SessionLan, AnUnadvertisedLanSessionGetsLanInformationButNoBeacon)
{
	// The local address is replaced just for the creation, which takes the host address from it,
	// and handed back straight afterwards so that later code sees the real one.
	ISocketSubsystem::Get()->SetLocalHostAddrForTests(HostIp);
	FNamedOnlineSession* Session = HostLan(TEXT("Quiet"), 4, false);
	ISocketSubsystem::Get()->SetLocalHostAddrForTests(TOptional<uint32>());
	const FOnlineSessionInfoJix& Info = InfoOf(*Session);
	EXPECT_EQ(*Info.HostAddr, FInternetAddr(HostIp, Sessions->GetDefaultPort()));
	EXPECT_EQ(Sessions->GetDefaultPort(), 7777);
	const FString Id = Info.SessionId->ToString();
	// The generated id is 32 characters long, digits and upper-case A to F, without separators.
	EXPECT_EQ(Id.Len(), 32);
	for (const TCHAR C : Id)
		EXPECT_TRUE((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')) << *Id;
	// Nothing else in this test hosts or searches, so a beacon could only have come from the
	// unadvertised session.
	EXPECT_EQ(Sessions->GetLANSession(), nullptr);
}

// Five sessions are hosted and two should be found. Open is pending; Joinable is running but lets
// players in. Running does not, NoSlots has no open slot, and Quiet is not advertised.
TEST_F(SessionLan, TheHostAnswersForItsOpenSessionsAndTheSearchCompletesAtTheTimeOut)
{
	HostLan(TEXT("Open"));
	// The state is changed after the beacon has started, so the host has to judge its sessions
	// when a query arrives, not when they are created.
	HostLan(TEXT("Running"))->SessionState = EOnlineSessionState::InProgress;
	FNamedOnlineSession* Joinable = HostLan(TEXT("Joinable"));
	Joinable->SessionState = EOnlineSessionState::InProgress;
	Joinable->SessionSettings.bAllowJoinInProgress = true;
	HostLan(TEXT("NoSlots"), 0);
	HostLan(TEXT("Quiet"), 4, false);
	ASSERT_NE(Sessions->GetLANSession(), nullptr);
	EXPECT_EQ(Sessions->GetLANSession()->GetBeaconState(), ELanBeaconState::Hosting);

	FOnlineSessionJix& Client = StartSearcher();
	TSharedRef<FOnlineSessionSearch> Search = SearchUntilDone(Client, TEXT("find searcher 1"));
	EXPECT_EQ(MapNames(*Search), (TArray<FString>{TEXT("Joinable"), TEXT("Open")}));
	for (const FOnlineSessionSearchResult& Result : Search->SearchResults)
	{
		EXPECT_EQ(Result.PingInMs, 9999);
		EXPECT_EQ(Result.Session.OwningUserId->ToString(), UserAccount);
		// The port is checked but not the address, which depends on the machine the test runs on.
		EXPECT_EQ(InfoOf(Result.Session).HostAddr->GetPort(), 7777);
	}
	// Both services record their completions in one list, so a single entry shows that the host,
	// which did not search, reported nothing.
	EXPECT_EQ(SessionEvents.FilterByPredicate([](const FString& E) { return E.StartsWith(TEXT("find")); }).Num(), 1);
	// The searcher hosts nothing, so its beacon rests; the host kept answering.
	EXPECT_EQ(Client.GetLANSession()->GetBeaconState(), ELanBeaconState::NotUsingLanBeacon);
	EXPECT_EQ(Sessions->GetLANSession()->GetBeaconState(), ELanBeaconState::Hosting);

	// Joining a result takes its host's address and port, and nothing else of its information.
	FNamedOnlineSession* Joined = Client.AddNamedSession(FName(TEXT("Game")), Search->SearchResults[0].Session);
	// The session gets information with an id of its own beforehand, so that an overwritten id
	// would be noticed after the join.
	auto Own = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(TEXT("kept-id")));
	Joined->SessionInfo = Own;
	EXPECT_EQ(Client.JoinLANSession(0, Joined, &Search->SearchResults[0].Session), OnlineSuccessJix);
	EXPECT_EQ(Joined->SessionState, EOnlineSessionState::Pending);
	// Equal values behind different pointers: the address is copied, so changing the joined
	// session cannot reach the search result.
	EXPECT_EQ(*Own->HostAddr, *InfoOf(Search->SearchResults[0].Session).HostAddr);
	EXPECT_NE(Own->HostAddr, InfoOf(Search->SearchResults[0].Session).HostAddr);
	EXPECT_EQ(Own->SessionId->ToString(), TEXT("kept-id"));
}

// Two beacons answer the same query with the same session id but different addresses. Both results
// must be kept, which means the id alone cannot decide what counts as a repeated answer.
TEST_F(SessionLan, AForgedAnswerRepeatingARealSessionIdAddsAResultButNeverHidesTheRealHost)
{
	FNamedOnlineSession* Real = HostLan(TEXT("Open"));
	const FString RealId = Real->SessionInfo->GetSessionId().ToString();
	const FString RealHost = InfoOf(*Real).HostAddr->ToString(true);
	// A peer on the same network answers every query it hears with the real session's id and its own address.
	FOnlineSession Forged = *Real;
	// The copied session still shares its information with the real one, so a new object is put in
	// its place; editing the shared one would change the real host's address.
	auto ForgedInfo = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(RealId));
	ForgedInfo->HostAddr = MakeShared<FInternetAddr>((10u << 24) | 66u, InfoOf(*Real).HostAddr->GetPort());
	Forged.SessionInfo = ForgedInfo;
	const FString ForgedHost = ForgedInfo->HostAddr->ToString(true);
	int32 ForgedAnswers = 0;
	FLANSession Forger;
	ASSERT_TRUE(Forger.Host(FOnValidQueryPacketDelegate::CreateLambda(
	    [&](const uint8*, int32, uint64 ClientNonce)
	    {
		    FNboSerializeToBufferJix Packet(FLANSession::MaxPacketSize);
		    // The answer carries the nonce of the query it replies to, which ties it to that
		    // search.
		    Forger.CreateHostResponsePacket(Packet, ClientNonce);
		    AppendSessionToPacket(Packet, &Forged);
		    Forger.BroadcastPacket(Packet.GetBuffer(), int32(Packet.GetByteCount()));
		    ++ForgedAnswers;
	    })));
	// The extra beacon belongs to no session service, so it has to be ticked here to hear queries.
	// The function refers to the local Forger and must be removed before that goes out of scope.
	const FDelegateHandle ForgerTick =
	    FFramePump::Get().OnEndFrame.AddLambda([&Forger](float DeltaSeconds) { Forger.Tick(DeltaSeconds); });

	TSharedRef<FOnlineSessionSearch> Search = SearchUntilDone(StartSearcher(), TEXT("find searcher 1"));
	FFramePump::Get().OnEndFrame.Remove(ForgerTick);
	// Shows that the second beacon did take part; otherwise the test would say nothing about
	// repeated ids.
	EXPECT_GE(ForgedAnswers, 1);
	TArray<FString> Hosts;
	for (const FOnlineSessionSearchResult& Result : Search->SearchResults)
	{
		EXPECT_EQ(Result.GetSessionIdStr(), RealId);
		Hosts.Add(InfoOf(Result.Session).HostAddr->ToString(true));
	}
	Hosts.Sort();
	// Both lists are sorted, so the comparison does not depend on which answer came first or how
	// the addresses order as text.
	TArray<FString> Expected{RealHost, ForgedHost};
	Expected.Sort();
	EXPECT_EQ(Hosts, Expected);
}

// Searching takes over the beacon the service was hosting with. After the time-out it must be
// hosting again, and the second search shows that it really answers and does not merely report the
// state.
TEST_F(SessionLan, AHostThatSearchesHostsAgainAfterTheTimeOut)
{
	HostLan(TEXT("Open"));
	SearchUntilDone(*Sessions, TEXT("find host 1"));
	EXPECT_EQ(Sessions->GetLANSession()->GetBeaconState(), ELanBeaconState::Hosting);
	EXPECT_FALSE(Capture->Contains(TEXT("Failed to restart hosted LAN session")));

	TSharedRef<FOnlineSessionSearch> Search = SearchUntilDone(StartSearcher(), TEXT("find searcher 1"));
	EXPECT_EQ(MapNames(*Search), TArray<FString>{TEXT("Open")});
}

TEST_F(SessionLan, ASearcherKeepsOnlyWholeAnswersOfItsBuildOncePerSessionUpToItsMaximum)
{
	// These bodies have no settings, so they end with a count of zero.
	auto Answer = [](const TCHAR* Id, int32 Build)
	{
		FOnlineSession Session = MakeLanSession(Id);
		Session.SessionSettings.BuildUniqueId = Build;
		return Body(Session);
	};
	const int32 Build = GetBuildUniqueId();
	FBytes Cut = Answer(TEXT("cut"), Build);
	// The cut body is 66 bytes long before this. Taking off five removes the four-byte count and
	// the last byte of the build, so a fixed field is incomplete and the answer is refused.
	Cut.resize(Cut.size() - 5);
	const FBytes Answers[] = {Answer(TEXT("a"), Build), Answer(TEXT("foreign"), Build + 1), Cut,
	                          Answer(TEXT("a"), Build), Answer(TEXT("b"), Build),           Answer(TEXT("c"), Build)};

	// No search current: nothing is kept.
	Sessions->OnValidResponsePacketReceived(Answers[0].data(), int32(Answers[0].size()));
	EXPECT_EQ(Capture->Count(TEXT("Failed to create new online game settings object")), 1);

	// With room for two, the answers go: a is kept, the foreign build and the cut body are
	// refused, the second a is a repeat, b is kept, and c finds the search full.
	TSharedRef<FOnlineSessionSearch> Search = LanSearch(2);
	Sessions->CurrentSessionSearch = Search;
	for (const FBytes& Bytes : Answers)
		Sessions->OnValidResponsePacketReceived(Bytes.data(), int32(Bytes.size()));
	TArray<FString> Ids;
	for (const FOnlineSessionSearchResult& Result : Search->SearchResults)
		Ids.Add(Result.GetSessionIdStr());
	EXPECT_EQ(Ids, (TArray<FString>{TEXT("a"), TEXT("b")}));

	// An internet search takes no LAN answers.
	TSharedRef<FOnlineSessionSearch> Internet = LanSearch();
	Internet->bIsLanQuery = false;
	Sessions->CurrentSessionSearch = Internet;
	Sessions->OnValidResponsePacketReceived(Answers[0].data(), int32(Answers[0].size()));
	EXPECT_EQ(Internet->SearchResults.Num(), 0);
}

// A failed start must be reported within the call and must clear the current search, or the next
// search could not begin. What happens to the beacon depends on whether a LAN session is hosted.
TEST_F(SessionLan, ASearchThatCannotStartFailsAtOnceAndLetsTheNextOneStart)
{
	// A socket on the announce port that does not share it keeps every beacon from listening.
	const FExclusiveUdpPort Blocker(Port);
	ASSERT_TRUE(Blocker.IsBound());

	TSharedRef<FOnlineSessionSearch> Search = LanSearch();
	Sessions->CurrentSessionSearch = Search;
	EXPECT_EQ(Sessions->FindLANSession(), OnlineFailJix);
	EXPECT_EQ(Search->SearchState, EOnlineAsyncTaskState::Failed);
	EXPECT_FALSE(Sessions->CurrentSessionSearch.IsValid());
	// No frame is pumped before this check, so the failure was reported from inside
	// FindLANSession.
	EXPECT_EQ(SessionEvents, TArray<FString>{TEXT("find host 0")});
	EXPECT_EQ(Sessions->GetLANSession(), nullptr);

	// A hosted LAN session keeps its beacon through a failed search.
	FNamedOnlineSession* Session = Sessions->AddNamedSession(FName(TEXT("Hosted")), MakeLanSession().SessionSettings);
	EXPECT_EQ(Sessions->CreateLANSession(0, Session), OnlineFailJix);
	Sessions->CurrentSessionSearch = LanSearch();
	EXPECT_EQ(Sessions->FindLANSession(), OnlineFailJix);
	EXPECT_NE(Sessions->GetLANSession(), nullptr);
}

TEST_F(SessionLan, AnAnswerWithAHostPortBeyondSixteenBitsIsSkippedWithAWarning)
{
	struct FCase
	{
		uint32 Port;
		bool bKept;
	};
	// 65535 is the highest port kept. Cutting the others to sixteen bits would give ports that
	// look usable, for example 4464 for 70000 and 34463 for 99999, and the last value would turn
	// into -1 as a signed number. The range must therefore be checked on the full unsigned value.
	const FCase Cases[] = {{7777, true},   {65535, true},        {65536, false},      {70000, false},
	                       {99999, false}, {2147483647u, false}, {4294967295u, false}};
	const uint32 Build = uint32(GetBuildUniqueId());
	for (const FCase& Case : Cases)
	{
		Capture->Clear();
		TSharedRef<FOnlineSessionSearch> Search = LanSearch();
		Sessions->CurrentSessionSearch = Search;
		// The id contains the port, so the expected warning can belong to this case only.
		const std::string Id = "port-" + std::to_string(Case.Port);
		FExpected Answer = FixedFields(Id, Case.Port, Build);
		Answer.U32(1).Text("MAPNAME").U8(6).Text("Arena").U8(2);
		Sessions->OnValidResponsePacketReceived(Answer.Bytes.data(), int32(Answer.Bytes.size()));
		// Stops here on a mismatch, because the next check reads the first result.
		ASSERT_EQ(Search->SearchResults.Num(), Case.bKept ? 1 : 0) << Case.Port;
		if (Case.bKept)
		{
			EXPECT_EQ(InfoOf(Search->SearchResults[0].Session).HostAddr->GetPort(), int32(Case.Port));
		}
		EXPECT_EQ(Capture->Count(FString::Printf(TEXT("Skipping LAN session [%s]: host port %u out of range"),
		                                         Id.c_str(), Case.Port)),
		          Case.bKept ? 0 : 1);
	}
	Sessions->CurrentSessionSearch.Reset();
}

// Counts the entries in the name table around 10000 answers with names not seen before. An FName
// stays in the table once it is made, so a reader that made names while still parsing would let
// refused answers grow it without end.
TEST_F(SessionLan, RefusedAnswersAddNoNamesAndAKeptAnswerAddsOnlyTheNamesItKeeps)
{
	const uint32 Build = uint32(GetBuildUniqueId());
	// A fixed seed gives the same names on each run; the index and the random number together keep
	// them apart from names already in the table.
	std::mt19937_64 Random(20261228);
	auto FreshName = [&Random](int32 Index)
	{ return "HOSTILE_" + std::to_string(Index) + "_" + std::to_string(Random()); };
	// The maximum lies well above the 3334 answers that are kept, so a full search is not the
	// reason for any refusal.
	TSharedRef<FOnlineSessionSearch> Search = LanSearch(20000);
	Sessions->CurrentSessionSearch = Search;
	// Warm up whatever a refused answer touches once.
	FExpected First = FixedFields("warm", 7777, Build + 1);
	First.U32(1).Text(FreshName(-1)).U8(1).U32(5).U8(2);
	Sessions->OnValidResponsePacketReceived(First.Bytes.data(), int32(First.Bytes.size()));

	// Taken after the warm-up answer, so names made once on first use are not charged to the loop.
	const int32 NamesBefore = FName::GetNumNames();
	for (int32 Index = 0; Index < 10000; ++Index)
	{
		// Another build, a port no host has, or a body cut within its settings.
		const uint32 Kind = uint32(Index % 3);
		FExpected Answer =
		    FixedFields("hostile-" + std::to_string(Index), Kind == 1 ? 70000u : 7777u, Kind == 0 ? Build + 1 : Build);
		// A cut answer announces four settings but carries three and the bare name of a fourth, so
		// the reader runs out of bytes after it has seen several good names.
		Answer.U32(Kind == 2 ? 4 : 3);
		for (int32 Setting = 0; Setting < 3; ++Setting)
		{
			Answer.Text(FreshName(Index * 3 + Setting)).U8(1).U32(uint32(Setting)).U8(2);
		}
		if (Kind == 2)
		{
			// Negative indexes from -2 downwards keep clear of the warm-up name at -1 and of the
			// settings numbered from 0.
			Answer.Text(FreshName(-2 - Index));
		}
		Sessions->OnValidResponsePacketReceived(Answer.Bytes.data(), int32(Answer.Bytes.size()));
	}
	// This covers the cut answers too, which are kept: their settings must be read to the end
	// before a single name is made.
	EXPECT_EQ(FName::GetNumNames(), NamesBefore);
	// The cut answers stand, without settings.
	ASSERT_EQ(Search->SearchResults.Num(), 3333);
	for (const FOnlineSessionSearchResult& Result : Search->SearchResults)
	{
		EXPECT_EQ(Result.Session.SessionSettings.Settings.Num(), 0);
	}

	// A whole answer of this build is kept with its names, and only those are added.
	const int32 Kept = Search->SearchResults.Num();
	FExpected Good = FixedFields("good", 7777, Build);
	// The loop used indexes up to 29999, so 100000 and 100001 give two names that are new to the
	// table.
	Good.U32(2).Text(FreshName(100000)).U8(1).U32(1).U8(2).Text(FreshName(100001)).U8(1).U32(2).U8(2);
	Sessions->OnValidResponsePacketReceived(Good.Bytes.data(), int32(Good.Bytes.size()));
	ASSERT_EQ(Search->SearchResults.Num(), Kept + 1);
	EXPECT_EQ(Search->SearchResults.Last().Session.SessionSettings.Settings.Num(), 2);
	// Exactly two more than before the loop: the setting names of the kept answer, with nothing
	// added for its id, owner or other text.
	EXPECT_EQ(FName::GetNumNames(), NamesBefore + 2);
	Sessions->CurrentSessionSearch.Reset();
}
} // namespace JixTest
