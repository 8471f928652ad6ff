// libFuzzer target: the XMPP stream reader on hostile input, fed in slices whose size comes from the input's first
// bytes so token boundaries fall everywhere. Every stanza handed out stays within the bounds; written out again and
// read by a fresh reader it gives the same tree. Build: Platform/XMPP/Private on the include path, its
// XmppStreamReader.cpp and XmppStanza.cpp compiled in, expat linked.
#include "XmppStreamReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
FXmppStreamLimits Limits()
{
	FXmppStreamLimits L;
	L.MaxStanzaBytes = 4096;
	L.MaxStanzaElements = 64;
	L.MaxDepth = 8;
	return L;
}

void Escape(const std::string& In, std::string& Out)
{
	for (char C : In)
	{
		switch (C)
		{
		case '&':
			Out += "&amp;";
			break;
		case '<':
			Out += "&lt;";
			break;
		case '>':
			Out += "&gt;";
			break;
		case '"':
			Out += "&quot;";
			break;
		case '\r':
			Out += "&#13;";
			break;
		case '\n':
			Out += "&#10;";
			break;
		case '\t':
			Out += "&#9;";
			break;
		default:
			Out += C;
		}
	}
}

void Write(const FXmppStanza& Node, std::string& Out)
{
	if (Node.IsText())
	{
		Escape(Node.Text, Out);
		return;
	}
	Out += '<' + Node.Name;
	for (const auto& [Key, Value] : Node.Attributes)
	{
		Out += ' ' + Key + "=\"";
		Escape(Value, Out);
		Out += '"';
	}
	Out += '>';
	for (const std::unique_ptr<FXmppStanza>& Child : Node.Children)
		Write(*Child, Out);
	Out += "</" + Node.Name + '>';
}

bool Same(const FXmppStanza& A, const FXmppStanza& B)
{
	if (A.Name != B.Name || A.Text != B.Text || A.Attributes != B.Attributes || A.Children.size() != B.Children.size())
		return false;
	for (size_t I = 0; I < A.Children.size(); ++I)
	{
		if (!Same(*A.Children[I], *B.Children[I]))
			return false;
	}
	return true;
}

// Nodes in the tree (text nodes count as elements do) and the nesting of its elements below the root.
void Measure(const FXmppStanza& Node, uint64_t Depth, uint64_t& Elements, uint64_t& MaxDepth)
{
	Elements += 1;
	if (Node.IsTag())
		MaxDepth = Depth > MaxDepth ? Depth : MaxDepth;
	for (const std::unique_ptr<FXmppStanza>& Child : Node.Children)
		Measure(*Child, Depth + 1, Elements, MaxDepth);
}

void CheckStanza(const FXmppStanza& Stanza)
{
	uint64_t Elements = 0, Depth = 0;
	Measure(Stanza, 0, Elements, Depth);
	if (Elements > Limits().MaxStanzaElements || Depth > Limits().MaxDepth)
		abort();
	std::string Wire = "<s:stream xmlns:s='x'>";
	Write(Stanza, Wire);
	FXmppStreamLimits Loose;
	FXmppStreamReader Again(Loose);
	if (!Again.Feed(Wire.data(), Wire.size()))
		abort();
	std::vector<FXmppStreamEvent>& Events = Again.GetEvents();
	if (Events.size() != 2 || Events[1].Type != FXmppStreamEvent::EType::Stanza || !Same(Stanza, *Events[1].Stanza))
		abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 2)
		return 0;
	const size_t Chunk = 1 + (size_t(Data[0]) | (size_t(Data[1]) << 8)) % 512;
	Data += 2;
	Size -= 2;
	FXmppStreamReader Reader(Limits());
	bool bOpened = false;
	for (size_t At = 0; At < Size; At += Chunk)
	{
		const bool bOk = Reader.Feed(reinterpret_cast<const char*>(Data + At), Chunk < Size - At ? Chunk : Size - At);
		for (FXmppStreamEvent& Event : Reader.GetEvents())
		{
			switch (Event.Type)
			{
			case FXmppStreamEvent::EType::StreamOpened:
				if (bOpened || !Event.Stanza)
					abort();
				bOpened = true;
				break;
			case FXmppStreamEvent::EType::Stanza:
				if (!bOpened || !Event.Stanza || Event.Bytes > Limits().MaxStanzaBytes)
					abort();
				CheckStanza(*Event.Stanza);
				break;
			case FXmppStreamEvent::EType::Dropped:
				if (!bOpened || Event.Stanza)
					abort();
				break;
			case FXmppStreamEvent::EType::StreamClosed:
				break;
			}
		}
		Reader.GetEvents().clear();
		if (!bOk)
		{
			if (Reader.GetError().empty())
				abort();
			break;
		}
	}
	return 0;
}
