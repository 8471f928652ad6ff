// libFuzzer target: a LAN datagram as the beacon and the session service meet it. The beacon's header check for both
// packet types, then the body of a session response read field by field with the network-byte-order reader: texts,
// counts, flags and a count-prefixed list of named values. Every value read is written again and must read back to
// the same bytes; the reader never moves past its end nor moves at all on a failed read. Then the body read as the
// session service reads it: an accepted session, written again, must read back to a session that writes the same
// bytes.
// Build: clang with -fsanitize=fuzzer,address,undefined; the session body and session information sources compiled
// in, linked with the platform's online, sockets and LAN beacon libraries.
#include "Core/OnlineSubsystemJixLog.h"
#include "LANBeacon.h"
#include "Session/OnlineSessionLanPacketJix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// The online module's category, which the session body reader logs to; the target links the reader alone.
DEFINE_LOG_CATEGORY_PREFIXED(LogOnline, TEXT("JIX: "));

namespace
{
// Writes the value, reads it back and writes that again: both writings must be equal and whole.
template <typename T> void CheckRewrite(const T& Value)
{
	FNboSerializeToBuffer First(2 * FLANSession::MaxPacketSize);
	First << Value;
	if (First.HasOverflow())
		abort();
	FNboSerializeFromBuffer Reader(First.GetBuffer(), int32(First.GetByteCount()));
	T Again{};
	Reader >> Again;
	if (Reader.HasOverflow() || Reader.GetBytesLeft() != 0)
		abort();
	FNboSerializeToBuffer Second(2 * FLANSession::MaxPacketSize);
	Second << Again;
	if (Second.GetByteCount() != First.GetByteCount() ||
	    !std::equal(First.GetBuffer(), First.GetBuffer() + First.GetByteCount(), Second.GetBuffer()))
		abort();
}

template <typename T> void Read(FNboSerializeFromBuffer& Body, T& Value)
{
	const int32 Before = Body.CurrentOffset;
	const bool bWasOverflowed = Body.HasOverflow();
	Body >> Value;
	if (Body.CurrentOffset < Before || Body.CurrentOffset > Body.NumBytes)
		abort();
	if (Body.HasOverflow())
	{
		if (Body.CurrentOffset != Before)
			abort();
		return;
	}
	if (bWasOverflowed)
		abort();
	CheckRewrite(Value);
}

void ReadSessionBody(const uint8* Data, int32 Size)
{
	FNboSerializeFromBuffer Body(Data, Size);
	FString Text;
	uint32 Count = 0;
	uint8 Flag = 0;
	bool bFlag = false;
	Read(Body, Text); // owner id
	Read(Body, Text); // owner name
	Read(Body, Count);
	Read(Body, Count);
	Read(Body, Text);  // session id
	Read(Body, Count); // address
	Read(Body, Count); // port
	Read(Body, Count);
	Read(Body, Count);
	// The ten flags, read both ways.
	for (int32 Index = 0; Index < 10; ++Index)
	{
		if (Index % 2)
			Read(Body, Flag);
		else
			Read(Body, bFlag);
	}
	Read(Body, Count); // build id
	uint32 Settings = 0;
	Read(Body, Settings);
	// Each round reads at least a text's count or overflows, so a huge count ends with the bytes.
	for (uint32 Index = 0; Index < Settings && !Body.HasOverflow(); ++Index)
	{
		FString Name;
		FVariantData Value;
		Read(Body, Name);
		Read(Body, Value);
		Read(Body, Flag);
	}
}
// The written form of a session read from a body; room for every name that reads back longer than it came.
std::vector<uint8> Rewrite(const FOnlineSession& Session)
{
	FNboSerializeToBufferJix Out(4 * FLANSession::MaxPacketSize);
	AppendSessionToPacket(Out, &Session);
	if (Out.HasOverflow())
		abort();
	return std::vector<uint8>(Out.GetBuffer(), Out.GetBuffer() + Out.GetByteCount());
}

void ReadSessionAsTheServiceDoes(const uint8* Data, int32 Size)
{
	FNboSerializeFromBufferJix Body(Data, Size);
	FOnlineSession Session;
	if (!ReadSessionFromPacket(Body, &Session))
		return;
	if (!Session.OwningUserId.IsValid() || !Session.SessionInfo.IsValid())
		abort();
	const std::vector<uint8> First = Rewrite(Session);
	FNboSerializeFromBufferJix Again(First.data(), int32(First.size()));
	FOnlineSession Second;
	if (!ReadSessionFromPacket(Again, &Second) || Again.HasOverflow() || Again.GetBytesLeft() != 0)
		abort();
	if (Rewrite(Second) != First)
		abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	static FLANSession Beacon;
	if (Size > size_t(FLANSession::MaxPacketSize))
		return 0;
	for (const ELanPacketType Type : {ELanPacketType::Query, ELanPacketType::Response})
	{
		FNboSerializeFromBuffer Packet(Data, int32(Size));
		uint64 Nonce = 0;
		if (!Beacon.ReadPacketHeader(Packet, Type, Nonce))
			continue;
		if (Packet.CurrentOffset != FLANSession::HeaderSize || Size < size_t(FLANSession::HeaderSize))
			abort();
		ReadSessionBody(Data + FLANSession::HeaderSize, int32(Size) - FLANSession::HeaderSize);
		ReadSessionAsTheServiceDoes(Data + FLANSession::HeaderSize, int32(Size) - FLANSession::HeaderSize);
	}
	return 0;
}
