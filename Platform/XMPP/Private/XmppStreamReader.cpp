#include "XmppStreamReader.h"

#include <expat.h>

#include <algorithm>

namespace
{
// Input is parsed in slices of this size, so the bounds are checked between them even when expat reports nothing.
constexpr size_t SliceBytes = 64 * 1024;
// Longest sender name kept for a dropped stanza (a JID is at most 3071 bytes).
constexpr size_t MaxFromBytes = 3071;
} // namespace

struct FXmppStreamReader::FImpl
{
	FXmppStreamReader& Owner;
	FXmppStreamLimits Limits;
	XML_Parser Parser = nullptr;
	// Open elements, the stream's root included.
	uint32_t Depth = 0;
	uint64_t Fed = 0;
	// End of what expat last reported: what lies beyond is held in its buffer, unparsed.
	uint64_t Reported = 0;

	// The stanza being read.
	std::unique_ptr<FXmppStanza> Root;
	std::vector<FXmppStanza*> Open;
	uint64_t StanzaStart = 0;
	uint64_t StanzaElements = 0;
	bool bDropping = false;
	std::string From;

	FImpl(FXmppStreamReader& InOwner, const FXmppStreamLimits& InLimits) : Owner(InOwner), Limits(InLimits)
	{
		Parser = XML_ParserCreate("UTF-8");
		Install();
	}
	~FImpl()
	{
		if (Parser)
			XML_ParserFree(Parser);
	}

	void Install()
	{
		XML_SetUserData(Parser, this);
		XML_SetElementHandler(Parser, &FImpl::OnStart, &FImpl::OnEnd);
		XML_SetCharacterDataHandler(Parser, &FImpl::OnText);
		XML_SetStartDoctypeDeclHandler(Parser, &FImpl::OnDoctype);
		XML_SetEntityDeclHandler(Parser, &FImpl::OnEntityDecl);
		// Comments and processing instructions carry nothing for us; they only move the reported position.
		XML_SetDefaultHandlerExpand(Parser, &FImpl::OnOther);
	}

	void Reset()
	{
		XML_ParserReset(Parser, "UTF-8");
		Install();
		Depth = 0;
		Fed = 0;
		Reported = 0;
		ClearStanza();
	}

	void ClearStanza()
	{
		Root.reset();
		Open.clear();
		StanzaElements = 0;
		bDropping = false;
		From.clear();
	}

	void Fail(const std::string& Why)
	{
		if (Owner.Error.empty())
			Owner.Error = Why;
		XML_StopParser(Parser, XML_FALSE);
	}

	uint64_t Position() const
	{
		return uint64_t(XML_GetCurrentByteIndex(Parser)) + uint64_t(std::max(0, XML_GetCurrentByteCount(Parser)));
	}

	// A stanza grown past its byte bound is dropped at once: nothing more of it is kept.
	void CheckBytes(uint64_t At)
	{
		if (Root && !bDropping && At > StanzaStart && At - StanzaStart > Limits.MaxStanzaBytes)
			Drop();
	}

	void Drop()
	{
		bDropping = true;
		Root.reset();
		Open.clear();
	}

	static void OnStart(void* Data, const XML_Char* Name, const XML_Char** Attrs)
	{
		FImpl& Self = *static_cast<FImpl*>(Data);
		const uint64_t At = Self.Position();
		Self.Reported = At;
		++Self.Depth;
		if (Self.Depth == 1)
		{
			FXmppStreamEvent Event;
			Event.Type = FXmppStreamEvent::EType::StreamOpened;
			Event.Stanza = MakeElement(Name, Attrs);
			Self.Owner.Events.push_back(std::move(Event));
			return;
		}
		if (Self.Depth == 2)
		{
			Self.ClearStanza();
			Self.StanzaStart = uint64_t(XML_GetCurrentByteIndex(Self.Parser));
			Self.StanzaElements = 1;
			Self.Root = MakeElement(Name, Attrs);
			if (const char* FromAttr = Self.Root->GetAttribute("from"))
				Self.From.assign(FromAttr, std::min(strlen(FromAttr), MaxFromBytes));
			Self.Open.push_back(Self.Root.get());
			Self.CheckBytes(At);
			return;
		}
		if (Self.bDropping)
			return;
		if (++Self.StanzaElements > Self.Limits.MaxStanzaElements || Self.Depth - 2 > Self.Limits.MaxDepth)
		{
			Self.Drop();
			return;
		}
		std::unique_ptr<FXmppStanza> Child = MakeElement(Name, Attrs);
		FXmppStanza* Raw = Child.get();
		Self.Open.back()->Children.push_back(std::move(Child));
		Self.Open.push_back(Raw);
		Self.CheckBytes(At);
	}

	static void OnEnd(void* Data, const XML_Char*)
	{
		FImpl& Self = *static_cast<FImpl*>(Data);
		const uint64_t At = Self.Position();
		Self.Reported = At;
		const uint32_t Level = Self.Depth--;
		if (Level == 1)
		{
			FXmppStreamEvent Event;
			Event.Type = FXmppStreamEvent::EType::StreamClosed;
			Self.Owner.Events.push_back(std::move(Event));
			return;
		}
		if (Level > 2)
		{
			if (!Self.bDropping)
				Self.Open.pop_back();
			return;
		}
		Self.CheckBytes(At);
		FXmppStreamEvent Event;
		Event.Bytes = At - Self.StanzaStart;
		if (Self.bDropping)
		{
			Event.Type = FXmppStreamEvent::EType::Dropped;
			Event.From = std::move(Self.From);
		}
		else
		{
			Event.Type = FXmppStreamEvent::EType::Stanza;
			Event.Stanza = std::move(Self.Root);
		}
		Self.Owner.Events.push_back(std::move(Event));
		Self.ClearStanza();
	}

	static void OnText(void* Data, const XML_Char* Text, int Len)
	{
		FImpl& Self = *static_cast<FImpl*>(Data);
		const uint64_t At = Self.Position();
		Self.Reported = At;
		if (Self.Depth < 2 || Self.bDropping || !Self.Root)
			return;
		// Expat hands text over line by line and per reference: each piece joins the element's last text node.
		std::vector<std::unique_ptr<FXmppStanza>>& Children = Self.Open.back()->Children;
		if (Children.empty() || !Children.back()->IsText())
		{
			if (++Self.StanzaElements > Self.Limits.MaxStanzaElements)
			{
				Self.Drop();
				return;
			}
			Children.push_back(std::make_unique<FXmppStanza>());
		}
		Children.back()->Text.append(Text, size_t(Len));
		Self.CheckBytes(At);
	}

	static void OnOther(void* Data, const XML_Char*, int)
	{
		FImpl& Self = *static_cast<FImpl*>(Data);
		Self.Reported = Self.Position();
	}

	static void OnDoctype(void* Data, const XML_Char*, const XML_Char*, const XML_Char*, int)
	{
		static_cast<FImpl*>(Data)->Fail("a DTD in the stream");
	}

	static void OnEntityDecl(void* Data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
	                         const XML_Char*, const XML_Char*)
	{
		static_cast<FImpl*>(Data)->Fail("an entity declaration in the stream");
	}

	static std::unique_ptr<FXmppStanza> MakeElement(const XML_Char* Name, const XML_Char** Attrs)
	{
		std::unique_ptr<FXmppStanza> Element = std::make_unique<FXmppStanza>();
		Element->Name = Name;
		for (const XML_Char** A = Attrs; A && A[0]; A += 2)
			Element->Attributes.emplace_back(A[0], A[1]);
		return Element;
	}
};

FXmppStreamReader::FXmppStreamReader(const FXmppStreamLimits& InLimits) : Impl(std::make_unique<FImpl>(*this, InLimits))
{
	if (!Impl->Parser)
		Error = "out of memory";
}

FXmppStreamReader::~FXmppStreamReader() = default;

void FXmppStreamReader::Reset()
{
	Events.clear();
	Error.clear();
	Impl->Reset();
}

bool FXmppStreamReader::Feed(const char* Data, size_t Size)
{
	if (!Error.empty())
		return false;
	while (Size > 0)
	{
		const size_t Slice = std::min(Size, SliceBytes);
		if (XML_Parse(Impl->Parser, Data, int(Slice), XML_FALSE) != XML_STATUS_OK)
		{
			if (Error.empty())
				Error = std::string("not well-formed: ") + XML_ErrorString(XML_GetErrorCode(Impl->Parser));
			return false;
		}
		Impl->Fed += Slice;
		Data += Slice;
		Size -= Slice;
		Impl->CheckBytes(Impl->Fed);
		// What expat holds unparsed is one token still open: larger than any stanza may be, it cannot be framed
		// with bounded memory.
		if (Impl->Fed - Impl->Reported > Impl->Limits.MaxStanzaBytes)
		{
			Error = "a single XML token larger than a stanza may be";
			return false;
		}
	}
	return true;
}
