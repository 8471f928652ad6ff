// Frames an inbound XMPP stream with expat: the stream's root, then one FXmppStanza per top-level element, built in
// time linear in its size whatever its shape (text in many pieces, character references, many small elements). A
// stanza over the bounds is dropped whole while it streams by (its partial tree freed, nothing more kept) and the
// stream goes on; only input that is not well-formed, holds a DTD, or one token larger than a stanza may be ends it.
// Standard library and expat only; not thread-safe (one reader per stream, on one thread).
#pragma once

#include "XmppStanza.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FXmppStreamLimits
{
	// Bytes from a stanza's start tag to its end tag.
	uint64_t MaxStanzaBytes = 8u * 1024 * 1024;
	// Elements and text nodes in one stanza, the stanza itself included: a tree node costs far more memory than the
	// four bytes of "<a/>", so this bounds the tree rather than the bytes do. A megabyte of the smallest elements
	// passes; real stanzas (rosters, forms, history) hold far fewer.
	uint64_t MaxStanzaElements = 300000;
	// Nesting below the stanza element.
	uint32_t MaxDepth = 64;
};

struct FXmppStreamEvent
{
	enum class EType : uint8_t
	{
		// The stream's root element opened: Stanza holds its name and attributes.
		StreamOpened,
		Stanza,
		// A stanza over the bounds went by: From is its sender as far as its start tag said (may be empty), Bytes
		// its size.
		Dropped,
		// The root element closed.
		StreamClosed,
	};
	EType Type = EType::Stanza;
	std::unique_ptr<FXmppStanza> Stanza;
	std::string From;
	uint64_t Bytes = 0;
};

class FXmppStreamReader
{
public:
	explicit FXmppStreamReader(const FXmppStreamLimits& InLimits = FXmppStreamLimits());
	~FXmppStreamReader();
	FXmppStreamReader(const FXmppStreamReader&) = delete;
	FXmppStreamReader& operator=(const FXmppStreamReader&) = delete;

	// Starts over on a new stream (after STARTTLS or authentication): nothing of the old one is kept.
	void Reset();
	// Parses more of the stream and appends what it finished to the events. False once the stream is broken
	// (GetError says why); no more input is taken after that.
	bool Feed(const char* Data, size_t Size);
	std::vector<FXmppStreamEvent>& GetEvents() { return Events; }
	const std::string& GetError() const { return Error; }
	bool IsFailed() const { return !Error.empty(); }

private:
	struct FImpl;
	std::unique_ptr<FImpl> Impl;
	std::vector<FXmppStreamEvent> Events;
	std::string Error;
};
