// The body of a LAN session response: the session's owner, open slots, where it is reached, its settings and the
// keyed settings it advertises, written and read in network byte order. Reading is for hostile input: the reader's
// counts are bounded by the bytes that remain, and a body that ends early says so. Plain functions; no threading
// rules beyond those of the session they fill.
#pragma once

#include "NboSerializer.h"
#include "OnlineSessionSettings.h"

class FOnlineSessionInfoJix;

// The network-byte-order writer with the session information's operator.
class FNboSerializeToBufferJix : public FNboSerializeToBuffer
{
public:
	explicit FNboSerializeToBufferJix(uint32 Size = 1024) : FNboSerializeToBuffer(Size) {}

	// The session id's text, the host's IPv4 address and its port; an empty text and zeros for a missing part.
	friend FNboSerializeToBufferJix& operator<<(FNboSerializeToBufferJix& Ar, const FOnlineSessionInfoJix& Info);
};

// The network-byte-order reader with the session information's operator.
class FNboSerializeFromBufferJix : public FNboSerializeFromBuffer
{
public:
	FNboSerializeFromBufferJix(const uint8* Packet, int32 Length) : FNboSerializeFromBuffer(Packet, Length) {}

	// A new session id of the text and the address and port into the info's host address (made when missing).
	friend FNboSerializeFromBufferJix& operator>>(FNboSerializeFromBufferJix& Ar, FOnlineSessionInfoJix& Info);
};

// Writes the owner, open counts, session information and settings. The session written must have an owner id and
// session information with a host address (a missing one is written empty).
void AppendSessionToPacket(FNboSerializeToBufferJix& Packet, const FOnlineSession* Session);
// Writes the settings and the keyed settings advertised to the online service, in the map's order, until the packet
// is full (a Warning then; the settings that did not fit are left out).
void AppendSessionSettingsToPacket(FNboSerializeToBufferJix& Packet, const FOnlineSessionSettings* Settings);

// Reads a body into Session: false when it ended before its last fixed field (the scalar fields would be
// undefined), when its host port is out of range (a Warning) and when its build is not RequiredBuildUniqueId (if
// set). A body that ends within its keyed settings reads as true with the keyed settings emptied. Setting names
// become names only when the body is kept: a refused body adds nothing to the name table.
bool ReadSessionFromPacket(FNboSerializeFromBufferJix& Packet, FOnlineSession* Session,
                           TOptional<int32> RequiredBuildUniqueId = TOptional<int32>());
// The same for the settings part alone.
bool ReadSettingsFromPacket(FNboSerializeFromBufferJix& Packet, FOnlineSessionSettings& Settings);
