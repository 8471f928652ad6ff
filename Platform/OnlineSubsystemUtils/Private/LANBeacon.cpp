// POSIX headers first: the platform's check macros would clash with their identifiers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LANBeacon.h"

#include "ConfigCacheIni.h"
#include "PlatformTime.h"

DEFINE_LOG_CATEGORY_STATIC(LogLanBeacon, Log, All);

namespace
{
const TCHAR* const SettingsSection = TEXT("LANSession");
const TCHAR* const DefaultBroadcastAddress = TEXT("255.255.255.255");

// Ip and Port come in host order and leave in network order. The port cast keeps only the low 16
// bits, so 65537 would turn into 1; the constructor's range check keeps such ini values out.
sockaddr_in MakeAddress(uint32 Ip, int32 Port)
{
	sockaddr_in Address = {};
	Address.sin_family = AF_INET;
	Address.sin_addr.s_addr = htonl(Ip);
	Address.sin_port = htons(uint16(Port));
	return Address;
}

// Parses dotted IPv4 text into its number; false when it is not one.
bool ParseIpv4(const FString& Text, uint32& OutIp)
{
	in_addr Parsed = {};
	// inet_pton returns 1 only for a complete dotted IPv4 text. On anything else OutIp is left
	// untouched, so the constructor's caller keeps the default broadcast number.
	if (inet_pton(AF_INET, *Text, &Parsed) != 1)
		return false;
	OutIp = ntohl(Parsed.s_addr);
	return true;
}
} // namespace

namespace ELanBeaconState
{
const TCHAR* ToString(Type State)
{
	switch (State)
	{
	case NotUsingLanBeacon:
		return TEXT("NotUsingLanBeacon");
	case Hosting:
		return TEXT("Hosting");
	case Searching:
		return TEXT("Searching");
	}
	return TEXT("Unknown");
}
} // namespace ELanBeaconState

FLANSession::FLANSession()
{
	// The ini value lands in a local first, so a refused one such as 0 or 70000 never replaces the
	// default port.
	int32 Port = LanAnnouncePort;
	if (GConfig->GetInt(SettingsSection, TEXT("LanAnnouncePort"), Port, GEngineIni))
	{
		if (Port > 0 && Port <= 65535)
			LanAnnouncePort = Port;
		else
			UE_LOG(LogLanBeacon, Warning, TEXT("LanAnnouncePort %d is not a port; using %d"), Port, LanAnnouncePort);
	}
	GConfig->GetInt(SettingsSection, TEXT("LanGameUniqueId"), LanGameUniqueId, GEngineIni);
	FString Address;
	if (GConfig->GetString(SettingsSection, TEXT("LanBroadcastAddress"), Address, GEngineIni))
	{
		if (ParseIpv4(Address, BroadcastIp))
			LanBroadcastAddress = Address;
		else
			UE_LOG(LogLanBeacon, Warning, TEXT("LanBroadcastAddress \"%s\" is not an IPv4 address; using %s"), *Address,
			       DefaultBroadcastAddress);
	}
}

FLANSession::~FLANSession()
{
	*Alive = false;
	// Runs no delegate: a search cut off by destruction ends without its time-out call.
	CloseSocket();
}

void FLANSession::SetState(ELanBeaconState::Type NewState, const TCHAR* Reason)
{
	// Re-hosting while Hosting, or searching again while Searching, changes no state and logs
	// nothing.
	if (NewState == LanBeaconState)
		return;
	UE_LOG(LogLanBeacon, Verbose, TEXT("%s -> %s (%s)"), ELanBeaconState::ToString(LanBeaconState),
	       ELanBeaconState::ToString(NewState), Reason);
	LanBeaconState = NewState;
}

bool FLANSession::OpenSocket()
{
	// An open socket is reused with the port it was bound to, so a new LanAnnouncePort is listened
	// on only after the socket was closed.
	if (Socket >= 0)
		return true;
	Socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (Socket < 0)
	{
		UE_LOG(LogLanBeacon, Warning, TEXT("Cannot create the LAN beacon socket: %s"), strerror(errno));
		return false;
	}
	// Every beacon of the machine binds the announce port (a host and a searcher may run side by side); broadcast
	// datagrams reach each of them, which is why queries and responses are broadcast rather than sent to one peer.
	const int On = 1;
	const sockaddr_in Any = MakeAddress(INADDR_ANY, LanAnnouncePort);
	// Both options go before bind: SO_REUSEADDR counts at bind time, and without SO_BROADCAST the
	// system refuses sends to a broadcast address. The chain stops at the first failure, so errno
	// belongs to that call.
	if (setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On)) != 0 ||
	    setsockopt(Socket, SOL_SOCKET, SO_BROADCAST, &On, sizeof(On)) != 0 ||
	    bind(Socket, reinterpret_cast<const sockaddr*>(&Any), sizeof(Any)) != 0)
	{
		// Logged before CloseSocket, because close may overwrite errno.
		UE_LOG(LogLanBeacon, Warning, TEXT("Cannot listen on LAN port %d: %s"), LanAnnouncePort, strerror(errno));
		CloseSocket();
		return false;
	}
	return true;
}

void FLANSession::CloseSocket()
{
	// 0 is a legal descriptor, so -1 marks the closed state. Resetting it makes a second call
	// harmless and ends the read loop in Tick.
	if (Socket >= 0)
		close(Socket);
	Socket = -1;
}

bool FLANSession::Host(const FOnValidQueryPacketDelegate& QueryDelegate)
{
	// The socket comes first: if it cannot be opened, the delegates of a previous role are still
	// in place.
	if (!OpenSocket())
		return false;
	OnValidQueryPacket = QueryDelegate;
	OnValidResponsePacket.Unbind();
	OnSearchTimeout.Unbind();
	SetState(ELanBeaconState::Hosting, TEXT("host"));
	return true;
}

bool FLANSession::Search(const FNboSerializeToBuffer& Packet, const FOnValidResponsePacketDelegate& ResponseDelegate,
                         const FOnSearchingTimeoutDelegate& TimeoutDelegate)
{
	// A bare header of 18 bytes is enough, as a query may have an empty body; 17 bytes are
	// refused.
	if (Packet.HasOverflow() || Packet.GetByteCount() < uint32(HeaderSize))
	{
		UE_LOG(LogLanBeacon, Warning, TEXT("LAN query not sent: the packet holds no complete header"));
		return false;
	}
	// Remembered so that a failed send closes only a socket opened for this search. A beacon that
	// was already hosting keeps its socket and goes on hosting.
	const bool bWasOpen = Socket >= 0;
	if (!OpenSocket())
		return false;
	// Sent before any delegate is replaced, so a failure leaves the running role intact.
	if (!BroadcastPacket(Packet.GetBuffer(), int32(Packet.GetByteCount())))
	{
		if (!bWasOpen)
			CloseSocket();
		return false;
	}
	OnValidQueryPacket.Unbind();
	OnValidResponsePacket = ResponseDelegate;
	OnSearchTimeout = TimeoutDelegate;
	// A search started during another one restarts the full time-out from here.
	SearchStartSeconds = FPlatformTime::Seconds();
	SetState(ELanBeaconState::Searching, TEXT("search"));
	return true;
}

void FLANSession::StopLANSession()
{
	CloseSocket();
	OnValidQueryPacket.Unbind();
	OnValidResponsePacket.Unbind();
	OnSearchTimeout.Unbind();
	SetState(ELanBeaconState::NotUsingLanBeacon, TEXT("stop"));
}

void FLANSession::Tick(float /*DeltaTime*/)
{
	// The delegates may destroy the beacon: hold the token, not the object.
	const TSharedRef<bool> StillAlive = Alive;
	uint8 Buffer[MaxPacketSize];
	// The socket is checked again on each round because a delegate may have stopped the session.
	// Dropped and interrupted reads count towards the limit too, so a flood of bad datagrams
	// cannot hold up the frame.
	for (int32 Read = 0; Read < MaxPacketsPerTick && Socket >= 0; ++Read)
	{
		// MSG_TRUNC makes the result the datagram's real length, so an oversized one is seen and dropped.
		const ssize_t Received = recv(Socket, Buffer, sizeof(Buffer), MSG_TRUNC | MSG_DONTWAIT);
		if (Received < 0)
		{
			// A signal merely interrupted the read, so it is tried again. Other errors, including
			// the usual "nothing waiting", end the reading for this frame.
			if (errno == EINTR)
				continue;
			break;
		}
		// A datagram of 1500 bytes reports 1500 although only 1024 were stored; its tail is lost,
		// so it is skipped.
		if (Received > MaxPacketSize)
			continue;
		HandlePacket(Buffer, int32(Received));
		if (!*StillAlive)
			return;
	}
	// Checked after reading, so responses already waiting are delivered before the search is given
	// up. With the default 5.0, a search begun at 100.0 ends in the first Tick at 105.0 or later.
	if (LanBeaconState == ELanBeaconState::Searching &&
	    FPlatformTime::Seconds() - SearchStartSeconds >= LanQueryTimeout)
	{
		// Copied because StopLANSession unbinds the member. Stopping first lets the delegate begin
		// a new search that nothing closes afterwards, and no member is touched after the call, as
		// it may destroy the beacon.
		const FOnSearchingTimeoutDelegate TimedOut = OnSearchTimeout;
		StopLANSession();
		TimedOut.ExecuteIfBound();
	}
}

void FLANSession::HandlePacket(const uint8* Packet, int32 Length)
{
	FNboSerializeFromBuffer Reader(Packet, Length);
	uint64 Nonce = 0;
	if (LanBeaconState == ELanBeaconState::Hosting)
	{
		if (!ReadPacketHeader(Reader, ELanPacketType::Query, Nonce))
			return;
		// A copy: the delegate may re-host or search, replacing the one that runs.
		const FOnValidQueryPacketDelegate Delegate = OnValidQueryPacket;
		// The header was read without overflow, so Length is at least HeaderSize and the body
		// length cannot go negative; it is 0 for a bare header.
		Delegate.ExecuteIfBound(Packet + HeaderSize, Length - HeaderSize, Nonce);
	}
	else if (LanBeaconState == ELanBeaconState::Searching)
	{
		// Responses are broadcast, so answers meant for other searchers arrive here as well; the
		// nonce sorts them out. The type check also drops queries, including this beacon's own.
		if (!ReadPacketHeader(Reader, ELanPacketType::Response, Nonce) || Nonce != LanNonce)
			return;
		const FOnValidResponsePacketDelegate Delegate = OnValidResponsePacket;
		Delegate.ExecuteIfBound(Packet + HeaderSize, Length - HeaderSize);
	}
}

bool FLANSession::ReadPacketHeader(FNboSerializeFromBuffer& Packet, ELanPacketType Expected, uint64& OutNonce) const
{
	uint8 Version = 0;
	uint8 Type = 0;
	uint32 PlatformMask = 0;
	uint32 GameId = 0;
	uint64 Nonce = 0;
	// Same order and widths as WriteHeader: 1 + 1 + 4 + 4 + 8 = 18 bytes, which is HeaderSize.
	Packet >> Version >> Type >> PlatformMask >> GameId >> Nonce;
	// One common platform bit is enough: masks 0x1 and 0x3 match, 0x1 and 0x2 do not, and a mask
	// of 0 matches nobody. OutNonce is written only on success.
	if (Packet.HasOverflow() || Version != PacketVersion || Type != uint8(Expected) ||
	    (PlatformMask & LanPacketPlatformMask) == 0 || GameId != uint32(LanGameUniqueId))
		return false;
	OutNonce = Nonce;
	return true;
}

void FLANSession::WriteHeader(FNboSerializeToBuffer& Packet, ELanPacketType Type, uint64 Nonce) const
{
	// The operand types set the width of each field, so changing one here also means changing
	// ReadPacketHeader, HeaderSize and PacketVersion.
	Packet << PacketVersion << uint8(Type) << LanPacketPlatformMask << LanGameUniqueId << Nonce;
}

void FLANSession::CreateClientQueryPacket(FNboSerializeToBuffer& Packet, uint64 ClientNonce) const
{
	WriteHeader(Packet, ELanPacketType::Query, ClientNonce);
}

void FLANSession::CreateHostResponsePacket(FNboSerializeToBuffer& Packet, uint64 ClientNonce) const
{
	WriteHeader(Packet, ELanPacketType::Response, ClientNonce);
}

bool FLANSession::BroadcastPacket(const uint8* Packet, int32 Length)
{
	if (Socket < 0 || !Packet || Length <= 0 || Length > MaxPacketSize)
	{
		UE_LOG(LogLanBeacon, Warning, TEXT("LAN packet of %d bytes not sent (%s)"), Length,
		       Socket < 0 ? TEXT("the beacon is not open") : TEXT("size out of range"));
		return false;
	}
	// The number parsed by the constructor decides the destination; the address text serves the
	// log. The port is the one that listening beacons bind.
	const sockaddr_in To = MakeAddress(BroadcastIp, LanAnnouncePort);
	// MSG_DONTWAIT makes a full send buffer fail the call instead of stalling the game thread.
	const ssize_t Sent = sendto(Socket, Packet, size_t(Length), MSG_DONTWAIT | MSG_NOSIGNAL,
	                            reinterpret_cast<const sockaddr*>(&To), sizeof(To));
	if (Sent != ssize_t(Length))
	{
		UE_LOG(LogLanBeacon, Warning, TEXT("Sending a LAN packet to %s:%d failed: %s"), *LanBroadcastAddress,
		       LanAnnouncePort, Sent < 0 ? strerror(errno) : TEXT("partly sent"));
		return false;
	}
	return true;
}
