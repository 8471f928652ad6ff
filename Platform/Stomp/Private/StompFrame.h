// STOMP 1.2 frames: the wire form both ways and an incremental reader of untrusted input.
// Any thread; a reader belongs to one connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FStompFrame
{
	std::string Command;
	// In wire order. A repeated name keeps every entry; lookups see the first, as STOMP 1.2 wants.
	std::vector<std::pair<std::string, std::string>> Headers;
	std::string Body;

	const std::string* FindHeader(std::string_view Name) const;
	void AddHeader(std::string Name, std::string Value) { Headers.emplace_back(std::move(Name), std::move(Value)); }
};

namespace StompFrame
{
// CONNECT and CONNECTED carry their headers unescaped.
bool IsRawHeaderCommand(std::string_view Command);
// Whether a header name or value can be written in a frame of Command: never a NUL; in CONNECT no CR or LF
// either; a name never holds ':' unescaped in CONNECT and is never empty.
bool IsValidHeaderName(std::string_view Command, std::string_view Name);
bool IsValidHeaderValue(std::string_view Command, std::string_view Value);
// The frame's wire form. The caller has checked its headers. A body goes with a content-length header, so it may
// hold NUL bytes.
std::string Encode(const FStompFrame& Frame);
} // namespace StompFrame

class FStompFrameReader
{
public:
	enum class EResult
	{
		Frame,
		NeedMore,
		Error,
	};

	FStompFrameReader(size_t InMaxFrameSize, size_t InMaxHeaderSize, size_t InMaxHeaderCount = 256)
	    : MaxFrameSize(InMaxFrameSize), MaxHeaderSize(InMaxHeaderSize), MaxHeaderCount(InMaxHeaderCount)
	{
	}

	void Feed(const char* Data, size_t Length);
	// The next whole frame, NeedMore when the bytes so far end inside one, or Error (with a reason) for input that
	// breaks the format or a limit; after an Error the reader stays failed.
	EResult Next(FStompFrame& OutFrame, std::string& OutError);
	// Heart-beats (bare end-of-line between frames) consumed since the last call.
	size_t TakeHeartBeats();
	size_t GetBufferedSize() const { return Buffer.size() - Pos; }

private:
	EResult Fail(std::string& OutError, const char* Reason);
	void Compact();

	std::string Buffer;
	size_t Pos = 0;
	size_t HeartBeats = 0;
	size_t MaxFrameSize;
	size_t MaxHeaderSize;
	size_t MaxHeaderCount;
	std::string Failure;
};
