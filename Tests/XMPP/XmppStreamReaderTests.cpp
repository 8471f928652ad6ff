// The inbound stream reader on its own: stanzas of every shape read whole, and each bound drops only the stanza
// that passes it while the stream goes on; what cannot be framed ends the stream.
#include "XmppStreamReader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The stream element is left open, as on a live connection, so tests can append stanzas to it
// directly.
const std::string Opening = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                            "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' version='1.0'>";

std::string Repeat(const std::string& Piece, size_t Times)
{
	std::string Out;
	Out.reserve(Piece.size() * Times);
	for (size_t I = 0; I < Times; ++I)
		Out += Piece;
	return Out;
}

// Bounds low enough for small inputs to pass: 64 KiB, 1000 elements and 8 levels, against test
// content of 200 KiB, 2000 elements and 20 levels.
FXmppStreamLimits SmallLimits()
{
	FXmppStreamLimits Limits;
	Limits.MaxStanzaBytes = 64 * 1024;
	Limits.MaxStanzaElements = 1000;
	Limits.MaxDepth = 8;
	return Limits;
}

// Feeds Bytes in slices of Slice and returns the events, or the error.
std::vector<FXmppStreamEvent> ReadAll(FXmppStreamReader& Reader, const std::string& Bytes, size_t Slice,
                                      std::string* OutError = nullptr)
{
	std::vector<FXmppStreamEvent> All;
	for (size_t At = 0; At < Bytes.size(); At += Slice)
	{
		// The last slice is cut to what is left: 10 bytes in slices of 4 are fed as 4, 4 and 2.
		const bool bOk = Reader.Feed(Bytes.data() + At, std::min(Slice, Bytes.size() - At));
		// Events are taken before the result is looked at, so those read ahead of an error in the
		// same slice are kept.
		for (FXmppStreamEvent& Event : Reader.GetEvents())
			All.push_back(std::move(Event));
		// The events were moved from, so they must be cleared or the next round would collect
		// their emptied remains again.
		Reader.GetEvents().clear();
		if (!bOk)
		{
			if (OutError)
				*OutError = Reader.GetError();
			break;
		}
	}
	return All;
}
} // namespace

TEST(XmppStreamReader, StanzasOfEveryShapeAreReadWholeWithTheirTextInOnePiece)
{
	struct FCase
	{
		const char* Name;
		std::string Body;
		std::string Text;
	};
	const FCase Cases[] = {
	    {"plain text", Repeat("ab", 20000), Repeat("ab", 20000)},
	    {"short lines", Repeat("a\n", 20000), Repeat("a\n", 20000)},
	    {"character references", Repeat("&#10;&amp;", 10000), Repeat("\n&", 10000)},
	};
	for (const FCase& Case : Cases)
	{
		// One byte at a time splits every tag and character reference across feeds, while 1 MiB
		// takes the longest input, about 100 KB, in a single feed.
		for (size_t Slice : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20})
		{
			FXmppStreamReader Reader;
			const std::vector<FXmppStreamEvent> Events =
			    ReadAll(Reader, Opening + "<message from='a@b/c'><body>" + Case.Body + "</body></message>", Slice);
			ASSERT_EQ(Events.size(), 2u) << Case.Name;
			EXPECT_EQ(Events[0].Type, FXmppStreamEvent::EType::StreamOpened);
			ASSERT_EQ(Events[1].Type, FXmppStreamEvent::EType::Stanza) << Case.Name;
			const FXmppStanza* Body = Events[1].Stanza->FindChild("body");
			ASSERT_TRUE(Body) << Case.Name;
			// Text that arrived in many pieces must be joined into a single child, whatever the
			// slice size.
			ASSERT_EQ(Body->Children.size(), 1u) << Case.Name << ", slice " << Slice;
			EXPECT_EQ(Body->Children[0]->Text, Case.Text) << Case.Name;
		}
	}
	FXmppStreamReader Reader;
	const std::vector<FXmppStreamEvent> Events =
	    ReadAll(Reader, Opening + "<iq>" + Repeat("<item jid='x@y'/>", 5000) + "</iq>", 1000);
	ASSERT_EQ(Events.size(), 2u);
	EXPECT_EQ(Events[1].Stanza->Children.size(), 5000u);
	EXPECT_STREQ(Events[1].Stanza->Children[4999]->GetAttribute("jid"), "x@y");
}

TEST(XmppStreamReader, AStanzaPastABoundIsDroppedAndTheNextOneIsRead)
{
	struct FCase
	{
		const char* Name;
		std::string Content;
	};
	// Each row passes one bound and stays within the others: 2000 empty elements take only 8000
	// bytes, and 20 nested ones only 140.
	const FCase Cases[] = {
	    {"bytes", "<body>" + Repeat("y", 200 * 1024) + "</body>"},
	    {"elements", Repeat("<a/>", 2000)},
	    {"depth", Repeat("<a>", 20) + Repeat("</a>", 20)},
	};
	for (const FCase& Case : Cases)
	{
		FXmppStreamReader Reader(SmallLimits());
		const std::string Stream = Opening + "<message from='mallory@localhost/r'>" + Case.Content +
		                           "</message><message from='alice@localhost/r'><body>next</body></message>";
		const std::vector<FXmppStreamEvent> Events = ReadAll(Reader, Stream, 4096);
		// The stream opening, the dropped stanza and the one after it.
		ASSERT_EQ(Events.size(), 3u) << Case.Name << ": " << Reader.GetError();
		EXPECT_EQ(Events[1].Type, FXmppStreamEvent::EType::Dropped) << Case.Name;
		// The sender is still reported, as the start tag was read before the content passed the
		// bound.
		EXPECT_EQ(Events[1].From, "mallory@localhost/r") << Case.Name;
		EXPECT_FALSE(Events[1].Stanza) << Case.Name;
		ASSERT_EQ(Events[2].Type, FXmppStreamEvent::EType::Stanza) << Case.Name;
		EXPECT_EQ(Events[2].Stanza->FindChild("body")->GetText(), "next") << Case.Name;
	}
}

TEST(XmppStreamReader, WhatCannotBeFramedEndsTheStream)
{
	struct FCase
	{
		const char* Name;
		std::string Stream;
	};
	// The DTD row cuts the XML declaration off Opening so that the DOCTYPE comes first. The last
	// row puts 200 KiB inside one attribute, so the start tag itself never completes within the
	// bound, unlike long body text, which is merely dropped.
	const FCase Cases[] = {
	    {"a DTD", "<!DOCTYPE stream:stream [<!ENTITY a 'b'>]>" + Opening.substr(Opening.find("<stream"))},
	    {"not well-formed", Opening + "<message><body></message>"},
	    {"one token larger than a stanza may be", Opening + "<message from='" + Repeat("z", 200 * 1024) + "'/>"},
	};
	for (const FCase& Case : Cases)
	{
		FXmppStreamReader Reader(SmallLimits());
		std::string Error;
		const std::vector<FXmppStreamEvent> Events = ReadAll(Reader, Case.Stream, 4096, &Error);
		EXPECT_FALSE(Error.empty()) << Case.Name;
		EXPECT_TRUE(Reader.IsFailed()) << Case.Name;
		// Failure is final: even a well-formed element of 4 bytes is refused.
		EXPECT_FALSE(Reader.Feed("<a/>", 4)) << Case.Name << ": no input is taken after that";
	}
}
