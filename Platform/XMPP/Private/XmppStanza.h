// An inbound stanza as the stream reader builds it: elements with their attributes in document order, the text of
// an element joined into one piece per run of character data. Standard library only (the fuzz target compiles it
// in). Names are the qualified names as written; an element's namespace is its own xmlns attribute.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct FXmppStanza
{
	// Empty for a text node.
	std::string Name;
	// A text node's text.
	std::string Text;
	std::vector<std::pair<std::string, std::string>> Attributes;
	std::vector<std::unique_ptr<FXmppStanza>> Children;

	~FXmppStanza();

	bool IsText() const { return Name.empty(); }
	bool IsTag() const { return !Name.empty(); }
	// Null when absent.
	const char* GetAttribute(const char* AttrName) const
	{
		for (const auto& [Key, Value] : Attributes)
		{
			if (Key == AttrName)
				return Value.c_str();
		}
		return nullptr;
	}
	const char* GetNs() const { return GetAttribute("xmlns"); }
	const char* GetId() const { return GetAttribute("id"); }
	// The first child element of that name (and namespace, when given).
	FXmppStanza* FindChild(const char* ChildName, const char* Ns = nullptr) const
	{
		for (const std::unique_ptr<FXmppStanza>& Child : Children)
		{
			if (Child->Name == ChildName)
			{
				const char* ChildNs = Child->GetNs();
				if (!Ns || (ChildNs && strcmp(ChildNs, Ns) == 0))
					return Child.get();
			}
		}
		return nullptr;
	}
	// The element's own text (its text children joined).
	std::string GetText() const
	{
		std::string Out;
		for (const std::unique_ptr<FXmppStanza>& Child : Children)
		{
			if (Child->IsText())
				Out += Child->Text;
		}
		return Out;
	}
};
