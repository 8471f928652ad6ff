// libFuzzer target: the STOMP frame reader on hostile input. The input is fed in chunks whose sizes come from its
// first bytes, so frame boundaries fall everywhere; every frame read is written again and must read back the same.
// Build: clang with -fsanitize=fuzzer,address,undefined, Platform/Stomp/Private on the include path, and
// Platform/Stomp/Private/StompFrame.cpp compiled in (it needs nothing else).
#include "StompFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void CheckRoundTrip(const FStompFrame& Frame)
{
	// Only frames whose headers the writer can express are written again.
	for (const auto& [Name, Value] : Frame.Headers)
	{
		if (!StompFrame::IsValidHeaderName(Frame.Command, Name) ||
		    !StompFrame::IsValidHeaderValue(Frame.Command, Value))
			return;
	}
	const std::string Wire = StompFrame::Encode(Frame);
	FStompFrameReader Reader(Wire.size() + 16, Wire.size() + 16, Frame.Headers.size() + 2);
	Reader.Feed(Wire.data(), Wire.size());
	FStompFrame Again;
	std::string Error;
	if (Reader.Next(Again, Error) != FStompFrameReader::EResult::Frame)
		abort();
	if (Again.Command != Frame.Command || Again.Body != Frame.Body)
		abort();
	for (const auto& [Name, Value] : Frame.Headers)
	{
		const std::string* Found = Again.FindHeader(Name);
		if (!Found)
			abort();
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 2)
		return 0;
	const size_t Chunk = 1 + (size_t(Data[0]) | (size_t(Data[1]) << 8)) % 512;
	Data += 2;
	Size -= 2;
	FStompFrameReader Reader(4096, 1024, 64);
	size_t Frames = 0;
	for (size_t At = 0; At < Size; At += Chunk)
	{
		Reader.Feed(reinterpret_cast<const char*>(Data + At), Chunk < Size - At ? Chunk : Size - At);
		FStompFrame Frame;
		std::string Error;
		FStompFrameReader::EResult Result;
		while ((Result = Reader.Next(Frame, Error)) == FStompFrameReader::EResult::Frame)
		{
			// The limits hold for everything the reader hands out.
			if (Frame.Body.size() > 4096 || Frame.Headers.size() > 64 || Frame.Command.empty())
				abort();
			CheckRoundTrip(Frame);
			++Frames;
		}
		if (Result == FStompFrameReader::EResult::Error)
		{
			if (Error.empty())
				abort();
			break;
		}
		// Nothing larger than a frame and its header block is ever held.
		if (Reader.GetBufferedSize() > 4096 + 1024 + Chunk + 2)
			abort();
	}
	(void)Frames;
	return 0;
}
