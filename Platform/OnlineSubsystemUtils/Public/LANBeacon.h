// The LAN beacon: one UDP socket on the announce port through which a host answers queries and a client searches.
// Every packet starts with the beacon's header (version, type, platform mask, game id, nonce); the delegates get only
// the body after it. A received packet whose header is short, of another version, game or platform, of the wrong
// type for the current state, or (searching) answering another nonce is dropped unseen.
//
// - Game thread only. The beacon MUST be ticked; it never blocks: the socket is non-blocking and each Tick reads at
//   most a bounded number of datagrams.
// - Delegates fire from Tick(), never inside Host() or Search(). A delegate MAY stop, re-host or start a new search,
//   and MAY destroy the beacon; Tick stops touching it then.
// - The search time-out runs on the platform clock (FPlatformTime): LanQueryTimeout seconds after Search() the beacon
//   stops (state NotUsingLanBeacon, socket closed) and then calls the time-out delegate once.
// - Packets are at most MaxPacketSize bytes; larger datagrams are dropped, larger sends refused.
//
// Settings, engine ini section "LANSession": "LanAnnouncePort" (14001), "LanGameUniqueId" (9999) and
// "LanBroadcastAddress" (IPv4 text, "255.255.255.255"). Several beacons on one machine share the port; to keep a test
// on one machine, use the loopback broadcast address "127.255.255.255".
#pragma once

#include "CoreMinimal.h"
#include "NboSerializer.h"

namespace ELanBeaconState
{
enum Type : uint8
{
	NotUsingLanBeacon = 0,
	Hosting = 1,
	Searching = 2,
};
const TCHAR* ToString(Type State);
} // namespace ELanBeaconState

// The packet types of the header: a client's query, a host's response.
enum class ELanPacketType : uint8
{
	Query = 1,
	Response = 2,
};

// A query's body, its length and the querying client's nonce (to answer with). The body bytes of both delegates live
// only for the call.
DECLARE_DELEGATE_ThreeParams(FOnValidQueryPacketDelegate, const uint8*, int32, uint64);
// A response's body and its length.
DECLARE_DELEGATE_TwoParams(FOnValidResponsePacketDelegate, const uint8*, int32);
DECLARE_DELEGATE(FOnSearchingTimeoutDelegate);

class FLANSession
{
public:
	static constexpr int32 MaxPacketSize = 1024;
	// Version u8, type u8, platform mask u32, game id u32, nonce u64.
	static constexpr int32 HeaderSize = 18;
	static constexpr uint8 PacketVersion = 1;
	// Datagrams read per Tick at most; the rest wait in the socket for the next frames.
	static constexpr int32 MaxPacketsPerTick = 64;

	// Reads the settings from the engine ini; opens nothing yet.
	FLANSession();
	~FLANSession();
	FLANSession(const FLANSession&) = delete;
	FLANSession& operator=(const FLANSession&) = delete;

	// Listens on the announce port and answers queries through QueryDelegate: true (state Hosting) when the socket
	// is open, false (state unchanged) when it cannot be opened. Ends a search in progress without its time-out.
	bool Host(const FOnValidQueryPacketDelegate& QueryDelegate);
	// Broadcasts the query Packet (its written bytes, header included) and collects responses to LanNonce: true
	// (state Searching) when the query went out; false, with the state unchanged, when the packet overflowed or is
	// shorter than a header, or the socket cannot be opened or sent on.
	bool Search(const FNboSerializeToBuffer& Packet, const FOnValidResponsePacketDelegate& ResponseDelegate,
	            const FOnSearchingTimeoutDelegate& TimeoutDelegate);
	// Closes the socket and drops the delegates (state NotUsingLanBeacon).
	void StopLANSession();
	// Reads the waiting datagrams, hands on the valid ones, then checks the search time-out.
	void Tick(float DeltaTime);

	// Write the header at the packet's start (it MUST be empty): a query with the client's nonce, a response with
	// the nonce of the query it answers.
	void CreateClientQueryPacket(FNboSerializeToBuffer& Packet, uint64 ClientNonce) const;
	void CreateHostResponsePacket(FNboSerializeToBuffer& Packet, uint64 ClientNonce) const;
	// Sends Length bytes to the broadcast address on the announce port; false when the socket is closed, the length
	// is not in 1..MaxPacketSize or the send fails.
	bool BroadcastPacket(const uint8* Packet, int32 Length);

	// Reads the header of a received packet: true when it is of this beacon's version, game and platforms and of the
	// type Expected, the reader then at the body and OutNonce the packet's nonce. What Tick applies to every datagram.
	bool ReadPacketHeader(FNboSerializeFromBuffer& Packet, ELanPacketType Expected, uint64& OutNonce) const;

	ELanBeaconState::Type GetBeaconState() const { return LanBeaconState; }

	int32 LanAnnouncePort = 14001;
	int32 LanGameUniqueId = 9999;
	FString LanBroadcastAddress = TEXT("255.255.255.255");
	double LanQueryTimeout = 5.0;
	uint32 LanPacketPlatformMask = 0xFFFFFFFFu;
	// Read only: SetState is its one writer.
	ELanBeaconState::Type LanBeaconState = ELanBeaconState::NotUsingLanBeacon;
	// The nonce of the current search; the searcher sets it before writing its query.
	uint64 LanNonce = 0;

private:
	void SetState(ELanBeaconState::Type NewState, const TCHAR* Reason);
	bool OpenSocket();
	void CloseSocket();
	void WriteHeader(FNboSerializeToBuffer& Packet, ELanPacketType Type, uint64 Nonce) const;
	// Hands a datagram to the delegate of the current state when its header fits that state.
	void HandlePacket(const uint8* Packet, int32 Length);

	int Socket = -1;
	// LanBroadcastAddress as a number, most significant byte first.
	uint32 BroadcastIp = 0xFFFFFFFFu;
	double SearchStartSeconds = 0.0;
	FOnValidQueryPacketDelegate OnValidQueryPacket;
	FOnValidResponsePacketDelegate OnValidResponsePacket;
	FOnSearchingTimeoutDelegate OnSearchTimeout;
	// Cleared by the destructor, so a Tick whose delegate destroyed the beacon stops at once.
	TSharedRef<bool> Alive = MakeShared<bool>(true);
};
