/*
 * Turns STOMP frames into bytes and a stream of bytes back into frames. Encode writes one whole
 * frame, escaping headers where the command allows it. The reader collects input through Feed in
 * pieces of whatever size, and Next is called repeatedly to take out one frame at a time until it
 * asks for more data. Both directions share the rule for which commands carry raw headers. A
 * format error is final for a reader: the input is discarded and each later Next repeats the
 * error.
 */
#include "StompFrame.h"

#include <cstring>

// The first match wins, as STOMP 1.2 asks for repeated headers. The pointer leads into Headers and
// lasts only until that vector changes.
const std::string* FStompFrame::FindHeader(std::string_view Name) const
{
	for (const auto& Entry : Headers)
	{
		if (Entry.first == Name)
			return &Entry.second;
	}
	return nullptr;
}

namespace StompFrame
{
// These commands carry their headers unescaped, so a backslash in them is plain text when written
// and when read.
bool IsRawHeaderCommand(std::string_view Command)
{
	return Command == "CONNECT" || Command == "CONNECTED" || Command == "STOMP";
}

bool IsValidHeaderName(std::string_view Command, std::string_view Name)
{
	if (Name.empty() || Name.find('\0') != std::string_view::npos)
		return false;
	// With no escaping, these characters would break the line or move the split between name and
	// value. Other commands may use them because AppendEscaped rewrites them; NUL has no escape
	// and is refused for all.
	if (IsRawHeaderCommand(Command))
		return Name.find_first_of("\r\n:") == std::string_view::npos;
	return true;
}

bool IsValidHeaderValue(std::string_view Command, std::string_view Value)
{
	if (Value.find('\0') != std::string_view::npos)
		return false;
	return !IsRawHeaderCommand(Command) || Value.find_first_of("\r\n") == std::string_view::npos;
}

namespace
{
void AppendEscaped(std::string& Out, std::string_view Text)
{
	for (char C : Text)
	{
		switch (C)
		{
		case '\r':
			Out += "\\r";
			break;
		case '\n':
			Out += "\\n";
			break;
		case ':':
			Out += "\\c";
			break;
		case '\\':
			Out += "\\\\";
			break;
		default:
			Out += C;
			break;
		}
	}
}
} // namespace

std::string Encode(const FStompFrame& Frame)
{
	const bool bRaw = IsRawHeaderCommand(Frame.Command);
	std::string Out;
	Out.reserve(Frame.Command.size() + Frame.Body.size() + 64 + Frame.Headers.size() * 32);
	Out += Frame.Command;
	Out += '\n';
	for (const auto& [Name, Value] : Frame.Headers)
	{
		if (bRaw)
			Out += Name;
		else
			AppendEscaped(Out, Name);
		Out += ':';
		if (bRaw)
			Out += Value;
		else
			AppendEscaped(Out, Value);
		Out += '\n';
	}
	// The length lets a body hold NUL bytes, where a reader would otherwise stop. A five-byte body
	// gets "content-length:5"; an empty one needs no header.
	if (!Frame.Body.empty() && !Frame.FindHeader("content-length"))
	{
		Out += "content-length:";
		Out += std::to_string(Frame.Body.size());
		Out += '\n';
	}
	Out += '\n';
	Out += Frame.Body;
	// Added as a char, since a string literal "\0" would append nothing.
	Out += '\0';
	return Out;
}
} // namespace StompFrame

void FStompFrameReader::Feed(const char* Data, size_t Length)
{
	if (!Failure.empty() || Length == 0)
		return;
	// Consumed bytes are dropped here and not in Next, which works on views into Buffer that an
	// erase would break.
	Compact();
	Buffer.append(Data, Length);
}

// Moving the rest to the front costs a copy, so it waits until the consumed part is over 4096
// bytes and more than half of the buffer: 6000 of 10000 is erased, 6000 of 20000 stays.
void FStompFrameReader::Compact()
{
	if (Pos == Buffer.size())
	{
		Buffer.clear();
		Pos = 0;
	}
	else if (Pos > 4096 && Pos * 2 > Buffer.size())
	{
		Buffer.erase(0, Pos);
		Pos = 0;
	}
}

size_t FStompFrameReader::TakeHeartBeats()
{
	const size_t Count = HeartBeats;
	HeartBeats = 0;
	return Count;
}

// Reason must not be empty, because a non-empty Failure is what marks the reader as failed.
FStompFrameReader::EResult FStompFrameReader::Fail(std::string& OutError, const char* Reason)
{
	Failure = Reason;
	OutError = Failure;
	Buffer.clear();
	Pos = 0;
	return EResult::Error;
}

namespace
{
// Undoes the STOMP 1.2 header escapes; false on an escape the format does not define.
bool Unescape(std::string_view In, std::string& Out)
{
	Out.clear();
	Out.reserve(In.size());
	for (size_t I = 0; I < In.size(); ++I)
	{
		const char C = In[I];
		if (C != '\\')
		{
			Out += C;
			continue;
		}
		// A backslash as the last character escapes nothing and is an error.
		if (++I == In.size())
			return false;
		switch (In[I])
		{
		case 'r':
			Out += '\r';
			break;
		case 'n':
			Out += '\n';
			break;
		case 'c':
			Out += ':';
			break;
		case '\\':
			Out += '\\';
			break;
		default:
			return false;
		}
	}
	return true;
}

bool ParseLength(std::string_view Text, size_t Limit, size_t& Out)
{
	// Twelve digits keep the value below 10^12, so the sum cannot overflow a 64-bit size_t before
	// it is compared with Limit.
	if (Text.empty() || Text.size() > 12)
		return false;
	size_t Value = 0;
	for (char C : Text)
	{
		if (C < '0' || C > '9')
			return false;
		Value = Value * 10 + size_t(C - '0');
	}
	if (Value > Limit)
		return false;
	Out = Value;
	return true;
}

bool IsCommandText(std::string_view Text)
{
	if (Text.empty() || Text.size() > 32)
		return false;
	for (char C : Text)
	{
		if (C < 'A' || C > 'Z')
			return false;
	}
	return true;
}
} // namespace

// NeedMore consumes heart-beats but no part of a frame: Pos stays at the frame's start, and the
// next call parses it again from there.
FStompFrameReader::EResult FStompFrameReader::Next(FStompFrame& OutFrame, std::string& OutError)
{
	if (!Failure.empty())
	{
		OutError = Failure;
		return EResult::Error;
	}
	// End-of-line between frames is a heart-beat.
	while (Pos < Buffer.size())
	{
		if (Buffer[Pos] == '\n')
		{
			++Pos;
			++HeartBeats;
		}
		else if (Buffer[Pos] == '\r')
		{
			// The line feed may come with the next Feed, so a carriage return at the very end is
			// not yet an error.
			if (Pos + 1 == Buffer.size())
				return EResult::NeedMore;
			if (Buffer[Pos + 1] != '\n')
				return Fail(OutError, "stray carriage return between frames");
			Pos += 2;
			++HeartBeats;
		}
		else
			break;
	}
	if (Pos == Buffer.size())
		return EResult::NeedMore;

	const std::string_view Avail(Buffer.data() + Pos, Buffer.size() - Pos);
	// The header block ends at the first empty line.
	size_t HeaderEnd = std::string_view::npos;
	size_t BodyStart = 0;
	for (size_t LineStart = 0; LineStart < Avail.size();)
	{
		const size_t Eol = Avail.find('\n', LineStart);
		if (Eol == std::string_view::npos)
			break;
		const size_t LineLength = Eol - LineStart;
		if (LineLength == 0 || (LineLength == 1 && Avail[LineStart] == '\r'))
		{
			// Not zero, since line ends before the command were skipped above. The block keeps the
			// line feed of its last line, so the loop below finds an end for each line.
			HeaderEnd = LineStart;
			BodyStart = Eol + 1;
			break;
		}
		LineStart = Eol + 1;
		if (LineStart > MaxHeaderSize)
			break;
	}
	if (HeaderEnd == std::string_view::npos)
	{
		if (Avail.size() > MaxHeaderSize)
			return Fail(OutError, "frame header too large");
		// Headers cannot hold NUL, so waiting for more input would not help.
		if (Avail.find('\0') != std::string_view::npos)
			return Fail(OutError, "NUL inside a frame header");
		return EResult::NeedMore;
	}
	if (HeaderEnd > MaxHeaderSize)
		return Fail(OutError, "frame header too large");

	FStompFrame Frame;
	Frame.Headers.reserve(8);
	std::string_view Block = Avail.substr(0, HeaderEnd);
	if (Block.find('\0') != std::string_view::npos)
		return Fail(OutError, "NUL inside a frame header");
	bool bFirst = true;
	bool bRaw = false;
	size_t ContentLength = std::string_view::npos;
	size_t Count = 0;
	while (!Block.empty())
	{
		const size_t Eol = Block.find('\n');
		std::string_view Line = Block.substr(0, Eol);
		Block.remove_prefix(Eol + 1);
		if (!Line.empty() && Line.back() == '\r')
			Line.remove_suffix(1);
		if (Line.find('\r') != std::string_view::npos)
			return Fail(OutError, "carriage return inside a header line");
		if (bFirst)
		{
			if (!IsCommandText(Line))
				return Fail(OutError, "bad frame command");
			Frame.Command.assign(Line);
			bRaw = StompFrame::IsRawHeaderCommand(Frame.Command);
			bFirst = false;
			continue;
		}
		if (++Count > MaxHeaderCount)
			return Fail(OutError, "too many frame headers");
		// Split before unescaping, at the first colon, as a colon within a name arrives as "\c":
		// the line "a\cb:c:d" gives the name "a:b" and the value "c:d".
		const size_t Colon = Line.find(':');
		if (Colon == std::string_view::npos || Colon == 0)
			return Fail(OutError, "bad frame header line");
		auto& [Name, Value] = Frame.Headers.emplace_back();
		// Most lines hold no escape: taken as they stand.
		if (bRaw || Line.find('\\') == std::string_view::npos)
		{
			Name.assign(Line.substr(0, Colon));
			Value.assign(Line.substr(Colon + 1));
		}
		else if (!Unescape(Line.substr(0, Colon), Name) || !Unescape(Line.substr(Colon + 1), Value))
			return Fail(OutError, "bad escape in a frame header");
		// Only the first content-length counts, in line with FindHeader.
		if (Name == "content-length" && ContentLength == std::string_view::npos)
		{
			if (!ParseLength(Value, MaxFrameSize, ContentLength))
				return Fail(OutError, "bad or too large content-length");
		}
	}

	const size_t BodyAvail = Avail.size() - BodyStart;
	size_t BodyLength = 0;
	if (ContentLength != std::string_view::npos)
	{
		if (BodyStart + ContentLength > MaxFrameSize + MaxHeaderSize)
			return Fail(OutError, "frame too large");
		// One byte more than the body, for the closing NUL: a length of 5 needs 6 bytes.
		if (BodyAvail < ContentLength + 1)
			return EResult::NeedMore;
		if (Avail[BodyStart + ContentLength] != '\0')
			return Fail(OutError, "frame body not ended by NUL");
		BodyLength = ContentLength;
	}
	else
	{
		const void* Nul = memchr(Avail.data() + BodyStart, 0, BodyAvail);
		if (!Nul)
		{
			// Without a length the body may only grow to the limit while its NUL is awaited, which
			// bounds the buffer.
			if (BodyAvail > MaxFrameSize)
				return Fail(OutError, "frame too large");
			return EResult::NeedMore;
		}
		BodyLength = size_t(static_cast<const char*>(Nul) - (Avail.data() + BodyStart));
		if (BodyLength > MaxFrameSize)
			return Fail(OutError, "frame too large");
	}
	Frame.Body.assign(Avail.data() + BodyStart, BodyLength);
	// Steps over the body and its NUL, so the next call starts at the following frame or
	// heart-beat.
	Pos += BodyStart + BodyLength + 1;
	OutFrame = std::move(Frame);
	return EResult::Frame;
}
