// The frame reader and writer on their own: the format, its escapes, heart-beats and the limits on hostile input.
#include "StompFrame.h"
#include "StompIo.h"

#include <gtest/gtest.h>

namespace
{
using namespace std::string_literals;
using EResult = FStompFrameReader::EResult;

// Feeds Bytes in pieces of Chunk bytes, or in one piece when Chunk is 0, and collects the finished
// frames. OutLast ends as NeedMore when the input was used up without complaint, or as Error,
// which stops the feeding.
std::vector<FStompFrame> ReadAll(const std::string& Bytes, EResult& OutLast, std::string& OutError, size_t Chunk = 0,
                                 size_t MaxFrame = 1024, size_t MaxHeader = 256)
{
	// The last argument allows 8 headers per frame, which the "too many headers" case exceeds with
	// 9.
	FStompFrameReader Reader(MaxFrame, MaxHeader, 8);
	std::vector<FStompFrame> Frames;
	OutLast = EResult::NeedMore;
	const size_t Step = Chunk ? Chunk : Bytes.size();
	for (size_t At = 0; At < Bytes.size() && OutLast != EResult::Error; At += Step)
	{
		// The last piece may be shorter: 16 bytes in steps of 7 go in as 7, 7 and 2.
		Reader.Feed(Bytes.data() + At, std::min(Step, Bytes.size() - At));
		FStompFrame Frame;
		// One piece can complete several frames, so the reader is drained before the next one is
		// fed. The result that ends the loop stays in OutLast.
		while ((OutLast = Reader.Next(Frame, OutError)) == EResult::Frame)
			Frames.push_back(Frame);
	}
	return Frames;
}

TEST(StompFrameTest, ReadsFramesWholeAndByteByByte)
{
	// Line ends before a frame are skipped, CRLF and LF both end a line, and "\c" stands for a
	// colon. The s suffix keeps the NUL bytes in the string; without it the text would stop at the
	// first. The last frame has NULs in its body, which only its content-length of 5 makes
	// readable.
	const std::string Wire = "\n\r\nMESSAGE\r\nsubscription:sub-1\ndestination:/topic/a\\cb\n"
	                         "x:first\nx:second\n\nhello\0\n"s +
	                         "RECEIPT\nreceipt-id:r-1\n\n\0"s +
	                         "MESSAGE\ncontent-length:5\nsubscription:s\n\na\0b\0c\0"s;
	// Pieces of one byte split everything that can be split, such as CR from LF and a backslash
	// from its letter. The result must not depend on where the cuts fall.
	for (size_t Chunk : {size_t(0), size_t(1), size_t(7)})
	{
		EResult Last;
		std::string Error;
		const std::vector<FStompFrame> Frames = ReadAll(Wire, Last, Error, Chunk);
		EXPECT_EQ(Last, EResult::NeedMore) << Error;
		ASSERT_EQ(Frames.size(), 3u) << "chunk " << Chunk;
		EXPECT_EQ(Frames[0].Command, "MESSAGE");
		EXPECT_EQ(*Frames[0].FindHeader("destination"), "/topic/a:b");
		// When a header is repeated, the first entry counts.
		EXPECT_EQ(*Frames[0].FindHeader("x"), "first");
		EXPECT_EQ(Frames[0].Body, "hello");
		EXPECT_EQ(*Frames[1].FindHeader("receipt-id"), "r-1");
		EXPECT_EQ(Frames[2].Body, "a\0b\0c"s);
	}
}

TEST(StompFrameTest, CountsHeartBeatsBetweenFrames)
{
	FStompFrameReader Reader(1024, 256);
	const std::string Wire = "\n\n\r\nRECEIPT\nreceipt-id:1\n\n\0\n"s;
	Reader.Feed(Wire.data(), Wire.size());
	FStompFrame Frame;
	std::string Error;
	EXPECT_EQ(Reader.Next(Frame, Error), EResult::Frame);
	EXPECT_EQ(Reader.Next(Frame, Error), EResult::NeedMore);
	// Three line ends before the frame, with CRLF counting once, and one after its NUL make 4.
	// Line ends inside the frame do not count. Taking the number resets it, so the next call gives
	// 0.
	EXPECT_EQ(Reader.TakeHeartBeats(), 4u);
	EXPECT_EQ(Reader.TakeHeartBeats(), 0u);
}

TEST(StompFrameTest, RefusesBrokenOrOversizedInput)
{
	struct FCase
	{
		const char* Name;
		std::string Wire;
		const char* Error;
	};
	const std::string Big(300, 'a');
	// ReadAll's defaults apply: 1024 bytes a frame, 256 of header, 8 headers. The unfinished
	// header of 300 and the body of 2000 bytes are refused without their end having been seen, so
	// a peer cannot make the reader buffer without bound. With content-length 2 and the body
	// "abc", the reader finds "c" where the NUL has to be.
	const FCase Cases[] = {
	    {"lower-case command", "message\n\n\0"s, "bad frame command"},
	    {"header without colon", "MESSAGE\nnocolon\n\n\0"s, "bad frame header line"},
	    {"empty header name", "MESSAGE\n:v\n\n\0"s, "bad frame header line"},
	    {"undefined escape", "MESSAGE\na:\\t\n\n\0"s, "bad escape in a frame header"},
	    {"escape at the end", "MESSAGE\na:\\\n\n\0"s, "bad escape in a frame header"},
	    {"NUL in the header", "MESSAGE\na:b\0c\n\n\0"s, "NUL inside a frame header"},
	    {"lone CR in a header line", "MESSAGE\na:b\rc\n\n\0"s, "carriage return inside a header line"},
	    {"header block over the limit", "MESSAGE\nh:" + Big + "\n\n", "frame header too large"},
	    {"header block over the limit, unfinished", "MESSAGE\nh:" + Big, "frame header too large"},
	    {"too many headers", "MESSAGE\na:1\na:1\na:1\na:1\na:1\na:1\na:1\na:1\na:1\n\n" + std::string(1, '\0'),
	     "too many frame headers"},
	    {"content-length not a number", "MESSAGE\ncontent-length:12x\n\n\0"s, "bad or too large content-length"},
	    {"negative content-length", "MESSAGE\ncontent-length:-1\n\n\0"s, "bad or too large content-length"},
	    {"content-length over the limit", "MESSAGE\ncontent-length:99999999999\n\n"s,
	     "bad or too large content-length"},
	    {"body not ended by NUL", "MESSAGE\ncontent-length:2\n\nabc\0"s, "frame body not ended by NUL"},
	    {"body over the limit without length", "MESSAGE\n\n" + std::string(2000, 'b'), "frame too large"},
	    {"stray CR between frames", "\rX"s, "stray carriage return between frames"},
	};
	for (const FCase& Case : Cases)
	{
		EResult Last;
		std::string Error;
		ReadAll(Case.Wire, Last, Error);
		EXPECT_EQ(Last, EResult::Error) << Case.Name;
		EXPECT_EQ(Error, Case.Error) << Case.Name;
	}
}

TEST(StompFrameTest, ReaderStaysFailedAfterAnError)
{
	FStompFrameReader Reader(1024, 256);
	// The lengths are given by hand, because a plain literal would lose its closing NUL: 3
	// letters, 2 line ends and the NUL make 6.
	const std::string Bad("bad\n\n\0", 6);
	const std::string Good("RECEIPT\n\n\0", 10);
	Reader.Feed(Bad.data(), Bad.size());
	FStompFrame Frame;
	std::string Error;
	EXPECT_EQ(Reader.Next(Frame, Error), EResult::Error);
	// After a broken frame there is no telling where the next one begins, so even a well-formed
	// frame is refused, with the first reason.
	Reader.Feed(Good.data(), Good.size());
	EXPECT_EQ(Reader.Next(Frame, Error), EResult::Error);
	EXPECT_EQ(Error, "bad frame command");
}

TEST(StompFrameTest, EncodesWithEscapesExceptInConnect)
{
	FStompFrame Send;
	Send.Command = "SEND";
	Send.AddHeader("destination", "/queue/a:b");
	Send.AddHeader("note", "line\nnext\r\\end");
	Send.Body = "x\0y"s;
	// Colon, line feed, carriage return and backslash are escaped in the header. The body goes out
	// as it is, and its length of 3 tells the reader that the NUL in the middle is not the end.
	EXPECT_EQ(StompFrame::Encode(Send),
	          "SEND\ndestination:/queue/a\\cb\nnote:line\\nnext\\r\\\\end\ncontent-length:3\n\nx\0y\0"s);

	FStompFrame Connect;
	Connect.Command = "CONNECT";
	Connect.AddHeader("host", "a:b\\c");
	// CONNECT goes out unescaped, as STOMP demands for older servers. The empty body gets no
	// content-length.
	EXPECT_EQ(StompFrame::Encode(Connect), "CONNECT\nhost:a:b\\c\n\n\0"s);

	// What the writer escapes, the reader gives back.
	const std::string Wire = StompFrame::Encode(Send);
	EResult Last;
	std::string Error;
	const std::vector<FStompFrame> Frames = ReadAll(Wire, Last, Error);
	ASSERT_EQ(Frames.size(), 1u);
	EXPECT_EQ(*Frames[0].FindHeader("note"), "line\nnext\r\\end");
	EXPECT_EQ(Frames[0].Body, Send.Body);
}

TEST(StompFrameTest, HeaderTextRules)
{
	struct FCase
	{
		const char* Command;
		std::string Name;
		std::string Value;
		bool bNameOk;
		bool bValueOk;
	};
	// In CONNECT nothing is escaped, so a line break in a value or a colon in a name would change
	// how the frame reads and is refused. A colon in a value is fine, as the first one ends the
	// name. SEND can escape all of these. NUL has no escape and is refused in both.
	const FCase Cases[] = {
	    {"CONNECT", "login", "user", true, true},
	    {"CONNECT", "passcode", "tok\nen", true, false},
	    {"CONNECT", "passcode", "tok\ren", true, false},
	    {"CONNECT", "passcode", "tok\0en"s, true, false},
	    {"CONNECT", "pass:code", "a:b", false, true},
	    {"CONNECT", "", "x", false, true},
	    {"SEND", "a:b", "line\nbreak", true, true},
	    {"SEND", "x", "nul\0"s, true, false},
	    {"SEND", "n\0"s, "x", false, true},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(StompFrame::IsValidHeaderName(Case.Command, Case.Name), Case.bNameOk)
		    << Case.Command << " " << Case.Name;
		EXPECT_EQ(StompFrame::IsValidHeaderValue(Case.Command, Case.Value), Case.bValueOk)
		    << Case.Command << " " << Case.Name;
	}
}

TEST(StompFrameTest, EndpointSchemes)
{
	struct FCase
	{
		const char* Url;
		bool bOk;
		bool bWebSocket;
		bool bTls;
		const char* Host;
		int Port;
		const char* Path;
	};
	// The scheme is matched in any case, the query stays part of the path, and an IPv6 host loses
	// its brackets. Without a port wss gets 443 and stomp 61613, without a path "/" is used. Port
	// 99999 is above 65535. The blank fields of refused rows are never compared.
	const FCase Cases[] = {
	    {"ws://127.0.0.1:15674/ws", true, true, false, "127.0.0.1", 15674, "/ws"},
	    {"WSS://stomp.example.com/ws?x=1", true, true, true, "stomp.example.com", 443, "/ws?x=1"},
	    {"tcp://127.0.0.1:61613", true, false, false, "127.0.0.1", 61613, "/"},
	    {"stomp://broker", true, false, false, "broker", 61613, "/"},
	    {"ws://[::1]:8080/ws", true, true, false, "::1", 8080, "/ws"},
	    {"http://127.0.0.1/ws", false, false, false, "", 0, ""},
	    {"ws://user:secret@host/ws", false, false, false, "", 0, ""},
	    {"ws://host:99999/ws", false, false, false, "", 0, ""},
	    {"ws://host:12a/ws", false, false, false, "", 0, ""},
	    {"ws:///ws", false, false, false, "", 0, ""},
	    {"ws://host/a b", false, false, false, "", 0, ""},
	    {"not a url", false, false, false, "", 0, ""},
	};
	for (const FCase& Case : Cases)
	{
		FStompEndpoint Endpoint;
		std::string Error;
		ASSERT_EQ(FStompEndpoint::Parse(Case.Url, Endpoint, Error), Case.bOk) << Case.Url << " " << Error;
		if (!Case.bOk)
		{
			EXPECT_FALSE(Error.empty());
			// The reason for a refusal may be shown or logged, so it must not repeat the password
			// from the URL.
			EXPECT_EQ(Error.find("secret"), std::string::npos);
			continue;
		}
		EXPECT_EQ(Endpoint.bWebSocket, Case.bWebSocket) << Case.Url;
		EXPECT_EQ(Endpoint.bTls, Case.bTls) << Case.Url;
		EXPECT_EQ(Endpoint.Host, Case.Host) << Case.Url;
		EXPECT_EQ(Endpoint.Port, Case.Port) << Case.Url;
		EXPECT_EQ(Endpoint.Path, Case.Path) << Case.Url;
	}
}
} // namespace
