// POSIX headers first: the platform's check macros would clash with their identifiers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ConfigCacheIni.h"
#include "LANBeacon.h"
#include "TestSupport.h"

namespace
{
using FBytes = std::vector<uint8>;

// Four different bytes, so a wrong byte order is visible: in network order this is written as 1,
// 2, 3, 4.
constexpr int32 GameId = 0x01020304;
constexpr uint64 SearchNonce = 0x0123456789ABCDEFULL;

// Copies just the bytes written so far; the buffer's capacity is usually larger, and its unused
// tail must not enter a comparison or a packet.
FBytes Written(const FNboSerializeToBuffer& Ar)
{
	return FBytes(Ar.GetBuffer(), Ar.GetBuffer() + Ar.GetByteCount());
}

// A header written field by field, so each case can get one of them wrong.
FBytes Header(uint8 Version, uint8 Type, uint32 Mask, int32 Game, uint64 Nonce)
{
	// The five fields take 1 + 1 + 4 + 4 + 8 = 18 bytes, which must fit HeaderSize. A field added
	// to the header has to be added here too.
	FNboSerializeToBuffer Out(FLANSession::HeaderSize);
	Out << Version << Type << Mask << Game << Nonce;
	EXPECT_FALSE(Out.HasOverflow());
	return Written(Out);
}

FBytes Packet(const FBytes& Head, const FBytes& Body)
{
	FBytes Out = Head;
	Out.insert(Out.end(), Body.begin(), Body.end());
	return Out;
}

// Gives each test its own free port, matching settings and a ticker that drives the beacons listed
// in Ticked. Beacons read their settings when they are built, so tests create them in their own
// bodies, after SetUp has loaded the section.
class LanBeacon : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Port = JixTest::FreeUdpPort();
		GConfig->LoadFromText(GEngineIni, FString::Printf(TEXT("[LANSession]\nLanAnnouncePort=%d\nLanGameUniqueId=%d\n"
		                                                       "LanBroadcastAddress=127.255.255.255\n"),
		                                                  Port, GameId));
		TickHandle = FTSTicker::GetCoreTicker().AddTicker(TEXT("LanBeaconTest"), 0.0f,
		                                                  [this](float DeltaTime)
		                                                  {
			                                                  // The list is read anew on each tick, so a test can
			                                                  // fill it after SetUp has registered the ticker.
			                                                  for (FLANSession* Beacon : Ticked)
				                                                  Beacon->Tick(DeltaTime);
			                                                  // Returning true keeps the ticker registered for the
			                                                  // next frame.
			                                                  return true;
		                                                  });
	}
	void TearDown() override
	{
		// The test's beacons are already gone by now, so Ticked may hold stale pointers. Removing
		// the ticker first makes sure no later frame follows them.
		FTSTicker::GetCoreTicker().RemoveTicker(TickHandle);
		GConfig->EmptySection(TEXT("LANSession"), GEngineIni);
	}

	// Broadcasts raw bytes to the beacons' port, as any machine of the network may, and returns once a witness
	// socket on that port has them: one broadcast reaches every socket there, so the beacons have them queued too.
	void SendRaw(const FBytes& Bytes) const
	{
		const int On = 1;
		// Limits each receive to five seconds, so a lost datagram fails the test instead of
		// hanging it.
		const timeval Wait = {5, 0};
		const int Witness = socket(AF_INET, SOCK_DGRAM, 0);
		// The beacons already hold this port, so the witness can bind to it only with address
		// reuse turned on.
		setsockopt(Witness, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
		setsockopt(Witness, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof(Wait));
		// Zeroed, the address means any local interface, which the witness needs to hear
		// broadcasts. The same structure later becomes the destination once the broadcast address
		// is filled in.
		sockaddr_in Address = {};
		Address.sin_family = AF_INET;
		Address.sin_port = htons(uint16(Port));
		// Must come before the send: a datagram that arrives while nobody is bound is lost, not
		// kept for later.
		ASSERT_EQ(bind(Witness, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);

		const int Sender = socket(AF_INET, SOCK_DGRAM, 0);
		// Without this option the system refuses to send to a broadcast address.
		setsockopt(Sender, SOL_SOCKET, SO_BROADCAST, &On, sizeof(On));
		inet_pton(AF_INET, "127.255.255.255", &Address.sin_addr);
		EXPECT_EQ(sendto(Sender, Bytes.data(), Bytes.size(), 0, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)),
		          ssize_t(Bytes.size()));
		close(Sender);
		// Twice the largest packet, so that the deliberately oversized datagram is received whole.
		// Cut short, it would never equal the bytes sent and the loop would run on until the
		// time-out.
		uint8 Buffer[2 * FLANSession::MaxPacketSize];
		// Signed, because recv reports a time-out as -1; that ends the loop below and fails the
		// check after it.
		ssize_t Received = 0;
		// Other broadcasts (the beacons' own) may come first.
		while ((Received = recv(Witness, Buffer, sizeof(Buffer), 0)) >= 0 && FBytes(Buffer, Buffer + Received) != Bytes)
		{
		}
		EXPECT_GE(Received, 0) << "the datagram never arrived";
		close(Witness);
	}

	// Starts a search for SearchNonce whose responses and time-outs land in Responses and Timeouts.
	void StartSearch(FLANSession& Searcher)
	{
		// The nonce has to be set before the search, as answers are matched against it. The
		// query's header carries the same number.
		Searcher.LanNonce = SearchNonce;
		FNboSerializeToBuffer Query(FLANSession::MaxPacketSize);
		Searcher.CreateClientQueryPacket(Query, Searcher.LanNonce);
		// One recognizable body byte after the header, which the host test expects to receive
		// unchanged.
		Query << uint8(0x42);
		ASSERT_TRUE(Searcher.Search(
		    Query,
		    FOnValidResponsePacketDelegate::CreateLambda([this](const uint8* Body, int32 Length)
		                                                 { Responses.push_back(FBytes(Body, Body + Length)); }),
		    FOnSearchingTimeoutDelegate::CreateLambda([this] { ++Timeouts; })));
		EXPECT_EQ(Searcher.GetBeaconState(), ELanBeaconState::Searching);
	}

	int32 Port = 0;
	FDelegateHandle TickHandle;
	// Pointers to beacons owned by the tests. Destroying one while it is still listed and frames
	// are being pumped would leave a dangling entry.
	TArray<FLANSession*> Ticked;
	std::vector<FBytes> Responses;
	int32 Timeouts = 0;
};
} // namespace

TEST_F(LanBeacon, TheHostAnswersAQueryWithTheSearchersNonceAndTheSearcherGetsTheBody)
{
	// These two are built while the settings still hold GameId. The third is built after the
	// change and so belongs to GameId + 1, although all three share one port.
	FLANSession Host;
	FLANSession Searcher;
	// A host of another game on the same port hears the query but must not take it.
	GConfig->SetInt(TEXT("LANSession"), TEXT("LanGameUniqueId"), GameId + 1, GEngineIni);
	FLANSession OtherGame;
	Ticked = {&Host, &Searcher, &OtherGame};

	FNboSerializeToBuffer Body(64);
	Body << FString("session-1") << uint32(4);
	std::vector<uint64> QueryNonces;
	std::vector<FBytes> QueryBodies;
	// The host copies the client's nonce into its answer, which is what lets the searcher
	// recognize it. The answer is broadcast from inside the query callback, so sending has to work
	// in the middle of a tick.
	ASSERT_TRUE(Host.Host(FOnValidQueryPacketDelegate::CreateLambda(
	    [&](const uint8* QueryBody, int32 Length, uint64 ClientNonce)
	    {
		    QueryNonces.push_back(ClientNonce);
		    QueryBodies.push_back(FBytes(QueryBody, QueryBody + Length));
		    FNboSerializeToBuffer Response(FLANSession::MaxPacketSize);
		    Host.CreateHostResponsePacket(Response, ClientNonce);
		    Response.WriteBytes(Body.GetBuffer(), Body.GetByteCount());
		    EXPECT_TRUE(Host.BroadcastPacket(Response.GetBuffer(), int32(Response.GetByteCount())));
	    })));
	EXPECT_EQ(Host.GetBeaconState(), ELanBeaconState::Hosting);
	int32 OtherGameQueries = 0;
	ASSERT_TRUE(OtherGame.Host(
	    FOnValidQueryPacketDelegate::CreateLambda([&](const uint8*, int32, uint64) { ++OtherGameQueries; })));

	// Comes after both hosts are listening, since the query goes out once here and a host opened
	// later would miss it.
	StartSearch(Searcher);
	ASSERT_TRUE(JixTest::PumpUntil([&] { return !Responses.empty(); }, 5.0));
	EXPECT_EQ(QueryNonces, std::vector<uint64>{SearchNonce});
	EXPECT_EQ(QueryBodies, std::vector<FBytes>{{0x42}});
	EXPECT_EQ(Responses, std::vector<FBytes>{Written(Body)});

	// Each beacon also hears its own broadcast (the host its response, the searcher its query); neither is handed on.
	JixTest::PumpFrames(5);
	EXPECT_EQ(QueryNonces.size(), 1u);
	EXPECT_EQ(Responses.size(), 1u);
	EXPECT_EQ(OtherGameQueries, 0);
	EXPECT_EQ(Timeouts, 0);
	// An answer does not end the search, so more hosts can still reply until the time-out.
	EXPECT_EQ(Searcher.GetBeaconState(), ELanBeaconState::Searching);
}

TEST_F(LanBeacon, ASearcherDropsEveryPacketThatIsNotAnAnswerToItsQuery)
{
	FLANSession Searcher;
	// Only the lower platforms are this searcher's.
	Searcher.LanPacketPlatformMask = 0x0000FFFFu;
	Ticked = {&Searcher};
	StartSearch(Searcher);

	// A header that is right in each field, for comparison: most entries below spoil exactly one
	// thing. The platform case sends 0xFFFF0000, which shares no bit with this searcher's
	// 0x0000FFFF.
	const FBytes Valid =
	    Header(FLANSession::PacketVersion, uint8(ELanPacketType::Response), 0xFFFFFFFFu, GameId, SearchNonce);
	struct FCase
	{
		const char* Name;
		FBytes Bytes;
	};
	// Most bodies hold a different number, so a packet that slips through can be named from the
	// failure output. The oversized one has a body one byte too long, giving 1025 bytes in total.
	const FCase Dropped[] = {
	    {"one byte", {FLANSession::PacketVersion}},
	    {"header cut by one byte", FBytes(Valid.begin(), Valid.end() - 1)},
	    {"other version", Packet(Header(2, 2, 0xFFFFFFFFu, GameId, SearchNonce), {1})},
	    {"a query", Packet(Header(1, uint8(ELanPacketType::Query), 0xFFFFFFFFu, GameId, SearchNonce), {2})},
	    {"unknown type", Packet(Header(1, 3, 0xFFFFFFFFu, GameId, SearchNonce), {3})},
	    {"foreign game id", Packet(Header(1, 2, 0xFFFFFFFFu, GameId + 1, SearchNonce), {4})},
	    {"other platforms only", Packet(Header(1, 2, 0xFFFF0000u, GameId, SearchNonce), {5})},
	    {"answer to another nonce", Packet(Header(1, 2, 0xFFFFFFFFu, GameId, SearchNonce + 1), {6})},
	    {"over 1024 bytes", Packet(Valid, FBytes(FLANSession::MaxPacketSize - FLANSession::HeaderSize + 1, 7))},
	};
	for (const FCase& Case : Dropped)
		SendRaw(Case.Bytes);
	// Then two that fit: a one-byte body and the largest packet.
	const FBytes LargestBody(FLANSession::MaxPacketSize - FLANSession::HeaderSize, 9);
	// The mask 0x00010001 also names a foreign platform, but ANDed with 0x0000FFFF it leaves 1.
	// One shared bit is enough for acceptance.
	SendRaw(Packet(Header(1, 2, 0x00010000u | 0x1u, GameId, SearchNonce), {0xEE}));
	SendRaw(Packet(Valid, LargestBody));

	ASSERT_TRUE(JixTest::PumpUntil([&] { return Responses.size() >= 2; }, 5.0));
	// A few more frames give any surplus packet the chance to show up before the exact comparison.
	JixTest::PumpFrames(3);
	// Loopback keeps the order: anything let through above would come first.
	EXPECT_EQ(Responses, (std::vector<FBytes>{{0xEE}, LargestBody}));
}

TEST_F(LanBeacon, AHostTakesOnlyQueriesOfItsGame)
{
	FLANSession Host;
	Ticked = {&Host};
	std::vector<std::pair<uint64, FBytes>> Queries;
	ASSERT_TRUE(Host.Host(FOnValidQueryPacketDelegate::CreateLambda(
	    [&](const uint8* Body, int32 Length, uint64 Nonce) {
		    Queries.push_back({Nonce, FBytes(Body, Body + Length)});
	    })));

	// The packets carry nonces 1 to 4, each with one fault: wrong type, wrong game, wrong version,
	// and a mask of 0 that matches no platform. The next is one byte shorter than a header.
	const uint8 Query = uint8(ELanPacketType::Query);
	SendRaw(Packet(Header(1, uint8(ELanPacketType::Response), 0xFFFFFFFFu, GameId, 1), {1}));
	SendRaw(Packet(Header(1, Query, 0xFFFFFFFFu, GameId - 1, 2), {2}));
	SendRaw(Packet(Header(0, Query, 0xFFFFFFFFu, GameId, 3), {3}));
	SendRaw(Packet(Header(1, Query, 0, GameId, 4), {4}));
	SendRaw(FBytes(FLANSession::HeaderSize - 1, 1));
	// A bare header is a valid query, so nonce 77 must arrive with an empty body. Being sent last,
	// it would follow any wrongly accepted packet in the list.
	SendRaw(Header(1, Query, 0xFFFFFFFFu, GameId, 77));

	ASSERT_TRUE(JixTest::PumpUntil([&] { return !Queries.empty(); }, 5.0));
	JixTest::PumpFrames(3);
	EXPECT_EQ(Queries, (std::vector<std::pair<uint64, FBytes>>{{77, {}}}));
}

TEST_F(LanBeacon, TheSearchTimesOutOnceAfterFiveSecondsOfThePlatformClock)
{
	// Takes over the clock before the search starts, so the five seconds are measured on a clock
	// that moves only through Advance.
	JixTest::FManualClockScope Clock;
	FLANSession Searcher;
	Ticked = {&Searcher};
	StartSearch(Searcher);

	Clock.Advance(4.5);
	JixTest::PumpFrames(3, 0.0f);
	EXPECT_EQ(Timeouts, 0);
	EXPECT_EQ(Searcher.GetBeaconState(), ELanBeaconState::Searching);

	// 4.5 + 0.5 gives exactly 5.0, so the search must end on reaching the limit, not only after
	// passing it.
	Clock.Advance(0.5);
	JixTest::PumpFrames(1, 0.0f);
	EXPECT_EQ(Timeouts, 1);
	EXPECT_EQ(Searcher.GetBeaconState(), ELanBeaconState::NotUsingLanBeacon);

	// Stopped: no second time-out and no more responses.
	SendRaw(Packet(Header(1, uint8(ELanPacketType::Response), 0xFFFFFFFFu, GameId, SearchNonce), {1}));
	// Far beyond a second five-second period, to show that the time-out is not armed again. The
	// answer sent above must be ignored as well.
	Clock.Advance(60.0);
	JixTest::PumpFrames(3, 0.0f);
	EXPECT_EQ(Timeouts, 1);
	EXPECT_TRUE(Responses.empty());
}

TEST_F(LanBeacon, AHostThatSearchedHostsAgainFromItsTimeOutAndAnswersQueries)
{
	JixTest::FManualClockScope Clock;
	FLANSession Beacon;
	FLANSession Client;
	Ticked = {&Beacon, &Client};
	std::vector<uint64> Answered;
	// Kept in a variable because it is handed over twice: for the first hosting, and again from
	// the time-out callback.
	const FOnValidQueryPacketDelegate Answer = FOnValidQueryPacketDelegate::CreateLambda(
	    [&](const uint8*, int32, uint64 Nonce)
	    {
		    Answered.push_back(Nonce);
		    FNboSerializeToBuffer Response(FLANSession::MaxPacketSize);
		    Beacon.CreateHostResponsePacket(Response, Nonce);
		    Beacon.BroadcastPacket(Response.GetBuffer(), int32(Response.GetByteCount()));
	    });
	ASSERT_TRUE(Beacon.Host(Answer));

	// While it searches it answers nobody.
	Beacon.LanNonce = 5;
	FNboSerializeToBuffer OwnQuery(FLANSession::MaxPacketSize);
	Beacon.CreateClientQueryPacket(OwnQuery, Beacon.LanNonce);
	bool bRehosted = false;
	// Starting a search replaces the hosting. The time-out callback calls Host on the same beacon
	// while its Tick is still running, so the finished search must not close the newly opened
	// socket afterwards.
	ASSERT_TRUE(Beacon.Search(OwnQuery, FOnValidResponsePacketDelegate(),
	                          FOnSearchingTimeoutDelegate::CreateLambda([&] { bRehosted = Beacon.Host(Answer); })));
	SendRaw(Header(1, uint8(ELanPacketType::Query), 0xFFFFFFFFu, GameId, 6));
	JixTest::PumpFrames(3, 0.0f);
	EXPECT_TRUE(Answered.empty());

	Clock.Advance(5.0);
	JixTest::PumpFrames(1, 0.0f);
	EXPECT_TRUE(bRehosted);
	// Checked after the tick has returned: the state set by the callback must not be overwritten
	// by the time-out's own clean-up.
	EXPECT_EQ(Beacon.GetBeaconState(), ELanBeaconState::Hosting);

	StartSearch(Client);
	ASSERT_TRUE(JixTest::PumpUntil([&] { return !Responses.empty(); }, 5.0, 0.0f));
	// Just the client's nonce may appear. Query 6, sent during the search, must not be answered
	// late once hosting resumes.
	EXPECT_EQ(Answered, std::vector<uint64>{SearchNonce});
	// The answer holds a header and nothing else, so the expected result is one response with an
	// empty body, not an empty list.
	EXPECT_EQ(Responses, std::vector<FBytes>{{}});
}

TEST_F(LanBeacon, ADelegateMayDestroyTheBeaconInsideItsTick)
{
	JixTest::FManualClockScope Clock;
	struct FCase
	{
		const char* Name;
		bool bByTimeout;
	};
	for (const FCase& Case : {FCase{"in a response", false}, FCase{"in the time-out", true}})
	{
		SCOPED_TRACE(Case.Name);
		// Owned by a pointer so that a callback can destroy the beacon while its own Tick is still
		// on the stack. After the callback returns, Tick may not touch the object again.
		auto Searcher = std::make_unique<FLANSession>();
		Searcher->LanNonce = SearchNonce;
		FNboSerializeToBuffer Query(FLANSession::MaxPacketSize);
		Searcher->CreateClientQueryPacket(Query, SearchNonce);
		int32 Calls = 0;
		ASSERT_TRUE(Searcher->Search(Query,
		                             FOnValidResponsePacketDelegate::CreateLambda(
		                                 [&](const uint8*, int32)
		                                 {
			                                 ++Calls;
			                                 if (!Case.bByTimeout)
				                                 Searcher.reset();
		                                 }),
		                             FOnSearchingTimeoutDelegate::CreateLambda(
		                                 [&]
		                                 {
			                                 // Both callbacks raise the same counter, so a
			                                 // time-out that follows a destroying response would
			                                 // also break the expected total of 1.
			                                 ++Calls;
			                                 Searcher.reset();
		                                 })));
		if (Case.bByTimeout)
		{
			Clock.Advance(5.0);
		}
		else
		{
			// Two waiting answers: the second must not reach the destroyed beacon.
			for (int32 Index = 0; Index < 2; ++Index)
				SendRaw(Packet(Header(1, uint8(ELanPacketType::Response), 0xFFFFFFFFu, GameId, SearchNonce), {1}));
		}
		// A plain copy of the pointer for calling Tick, since the owner becomes empty during the
		// last call. The loop tests the owner before each use, so the copy is never followed after
		// the destruction.
		FLANSession* const Beacon = Searcher.get();
		// This beacon is not in Ticked, so this loop alone drives it. At most 2000 rounds with a
		// millisecond's sleep between them give waiting packets about two seconds. Tick receives
		// 0.0, so the time-out case has to rely on the clock.
		for (int32 Tick = 0; Tick < 2000 && Searcher; ++Tick)
		{
			Beacon->Tick(0.0f);
			if (Searcher)
				usleep(1000);
		}
		EXPECT_FALSE(Searcher);
		EXPECT_EQ(Calls, 1);
	}
}

TEST_F(LanBeacon, ATickReadsABoundedNumberOfDatagrams)
{
	// A host sends nothing of its own, so its socket holds exactly what is sent here.
	FLANSession Host;
	std::vector<uint64> Queries;
	ASSERT_TRUE(Host.Host(FOnValidQueryPacketDelegate::CreateLambda([&](const uint8*, int32, uint64 Nonce)
	                                                                { Queries.push_back(Nonce); })));
	// Ten more than one tick may read, so the first tick reaches its limit and the second takes
	// the remaining ten. The host is left out of Ticked, which keeps the number of ticks exact.
	const int32 Sent = FLANSession::MaxPacketsPerTick + 10;
	for (int32 Index = 0; Index < Sent; ++Index)
		SendRaw(Header(1, uint8(ELanPacketType::Query), 0xFFFFFFFFu, GameId, uint64(Index)));
	// All are queued; the first tick takes its share and leaves the rest for the next.
	Host.Tick(0.0f);
	EXPECT_EQ(Queries.size(), size_t(FLANSession::MaxPacketsPerTick));
	Host.Tick(0.0f);
	ASSERT_EQ(Queries.size(), size_t(Sent));
	// Each nonce equals its sending position, so this shows that stopping at the limit neither
	// loses nor reorders the packets left for the next tick.
	for (int32 Index = 0; Index < Sent; ++Index)
		EXPECT_EQ(Queries[size_t(Index)], uint64(Index));
}

TEST_F(LanBeacon, TheCreateCallsWriteTheHeaderByteExact)
{
	FLANSession Beacon;
	FNboSerializeToBuffer Query(FLANSession::MaxPacketSize);
	Beacon.CreateClientQueryPacket(Query, 0x1122334455667788ULL);
	FNboSerializeToBuffer Response(FLANSession::MaxPacketSize);
	Beacon.CreateHostResponsePacket(Response, 0x8877665544332211ULL);
	// In order: version 1, type 1 for a query or 2 for a response, four mask bytes, the game id,
	// then the nonce with its highest byte first. Other machines read this layout, so changing it
	// means a different wire format.
	EXPECT_EQ(Written(Query),
	          (FBytes{1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
	EXPECT_EQ(Written(Response),
	          (FBytes{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

	// What the beacon writes, it reads back.
	FNboSerializeFromBuffer In(Response.GetBuffer(), int32(Response.GetByteCount()));
	uint64 Nonce = 0;
	EXPECT_FALSE(Beacon.ReadPacketHeader(In, ELanPacketType::Query, Nonce));
	// A second reader is needed because the refused attempt may already have moved the first one
	// past part of the header.
	FNboSerializeFromBuffer Again(Response.GetBuffer(), int32(Response.GetByteCount()));
	EXPECT_TRUE(Beacon.ReadPacketHeader(Again, ELanPacketType::Response, Nonce));
	EXPECT_EQ(Nonce, 0x8877665544332211ULL);
	// After a successful read the offset stands on the first body byte, which is where a caller
	// continues.
	EXPECT_EQ(Again.CurrentOffset, FLANSession::HeaderSize);
}

TEST_F(LanBeacon, RefusedStartsLeaveTheStateAlone)
{
	FLANSession Beacon;
	// Four bytes in total, which is too short to contain the 18-byte header.
	FNboSerializeToBuffer NoHeader(FLANSession::MaxPacketSize);
	NoHeader << uint32(1);
	// Leaves a single byte after the header, so the four-byte number below cannot fit and sets the
	// overflow flag. The header itself is intact, so the flag alone must make Search refuse.
	FNboSerializeToBuffer Overflowed(FLANSession::HeaderSize + 1);
	Beacon.CreateClientQueryPacket(Overflowed, 1);
	Overflowed << uint32(1);
	ASSERT_TRUE(Overflowed.HasOverflow());
	for (const FNboSerializeToBuffer* Query : {&NoHeader, &Overflowed})
	{
		EXPECT_FALSE(Beacon.Search(*Query, FOnValidResponsePacketDelegate(), FOnSearchingTimeoutDelegate()));
		EXPECT_EQ(Beacon.GetBeaconState(), ELanBeaconState::NotUsingLanBeacon);
	}

	// Nothing to send through while closed, nor an empty or oversized packet once open.
	const FBytes Bytes(FLANSession::MaxPacketSize + 1, 0);
	EXPECT_FALSE(Beacon.BroadcastPacket(Bytes.data(), 1));
	ASSERT_TRUE(Beacon.Host(FOnValidQueryPacketDelegate()));
	EXPECT_FALSE(Beacon.BroadcastPacket(Bytes.data(), 0));
	EXPECT_FALSE(Beacon.BroadcastPacket(Bytes.data(), FLANSession::MaxPacketSize + 1));
	// The bytes are all zero and form no valid header, yet the call succeeds: sending checks the
	// size and the open socket, not the content.
	EXPECT_TRUE(Beacon.BroadcastPacket(Bytes.data(), FLANSession::MaxPacketSize));
	// A refused search must be rejected before the running session is closed, so the beacon is
	// still hosting afterwards.
	EXPECT_FALSE(Beacon.Search(NoHeader, FOnValidResponsePacketDelegate(), FOnSearchingTimeoutDelegate()));
	EXPECT_EQ(Beacon.GetBeaconState(), ELanBeaconState::Hosting);

	Beacon.StopLANSession();
	EXPECT_EQ(Beacon.GetBeaconState(), ELanBeaconState::NotUsingLanBeacon);
	EXPECT_FALSE(Beacon.BroadcastPacket(Bytes.data(), 1));
}

TEST_F(LanBeacon, HostingFailsWhenThePortIsHeldExclusively)
{
	// A socket without address reuse keeps every other socket off the port.
	const int Holder = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in Address = {};
	Address.sin_family = AF_INET;
	Address.sin_port = htons(uint16(Port));
	ASSERT_EQ(bind(Holder, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
	// Starts capturing before the beacon exists, so that the message about the port is caught.
	FLogCapture Capture;
	FLANSession Beacon;
	EXPECT_FALSE(Beacon.Host(FOnValidQueryPacketDelegate()));
	EXPECT_EQ(Beacon.GetBeaconState(), ELanBeaconState::NotUsingLanBeacon);
	EXPECT_TRUE(Capture.Contains(FString::Printf(TEXT("Cannot listen on LAN port %d"), Port)));
	close(Holder);
	// The same beacon must succeed once the port is free, so the failed attempt may leave nothing
	// behind that blocks another try.
	EXPECT_TRUE(Beacon.Host(FOnValidQueryPacketDelegate()));
}

// Loads one small settings section per case and builds a beacon from it. An unusable value is
// replaced by its default and reported in the log, while the remaining settings are still read.
TEST(LanBeaconSettings, ReadFromTheLanSessionSectionWithSafeFallbacks)
{
	struct FCase
	{
		const char* Name;
		const char* Ini;
		int32 Port;
		int32 Game;
		const char* Address;
		// A part of the expected log text, or null when nothing at all may be logged.
		const char* Warning;
	};
	const FCase Cases[] = {
	    {"defaults", "", 14001, 9999, "255.255.255.255", nullptr},
	    {"set", "LanAnnouncePort=15000\nLanGameUniqueId=42\nLanBroadcastAddress=127.255.255.255\n", 15000, 42,
	     "127.255.255.255", nullptr},
	    {"port out of range", "LanAnnouncePort=70000\n", 14001, 9999, "255.255.255.255",
	     "LanAnnouncePort 70000 is not a port; using 14001"},
	    {"port zero", "LanAnnouncePort=0\n", 14001, 9999, "255.255.255.255", "LanAnnouncePort 0 is not a port"},
	    {"address not IPv4", "LanBroadcastAddress=lan.example\n", 14001, 9999, "255.255.255.255",
	     "LanBroadcastAddress \"lan.example\" is not an IPv4 address; using 255.255.255.255"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		GConfig->LoadFromText(GEngineIni, FString("[LANSession]\n") + Case.Ini);
		// Has to be in place before the beacon is built, because the settings are read and the
		// warnings written during construction.
		FLogCapture Capture;
		FLANSession Beacon;
		EXPECT_EQ(Beacon.LanAnnouncePort, Case.Port);
		EXPECT_EQ(Beacon.LanGameUniqueId, Case.Game);
		EXPECT_EQ(Beacon.LanBroadcastAddress, FString(Case.Address));
		EXPECT_EQ(Beacon.LanQueryTimeout, 5.0);
		EXPECT_EQ(Beacon.LanPacketPlatformMask, 0xFFFFFFFFu);
		EXPECT_EQ(Beacon.GetBeaconState(), ELanBeaconState::NotUsingLanBeacon);
		if (Case.Warning)
			EXPECT_TRUE(Capture.Contains(Case.Warning)) << Capture.Joined().ToStdString();
		else
			EXPECT_EQ(Capture.Joined(), FString());
		// Clears the section so that a key from this case, such as the port 15000, cannot reach
		// the next case or another test.
		GConfig->EmptySection(TEXT("LANSession"), GEngineIni);
	}
}
