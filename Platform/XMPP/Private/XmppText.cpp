/*
 * Escapes text for XML and reads common pieces out of parsed stanzas: a child's text, an
 * attribute, a delay stamp, an error condition. Nothing here keeps state. Absent children or
 * attributes come back as empty strings, false or a fallback word, so callers need no null checks
 * on results.
 */
#include "XmppStrophe.h"

namespace XmppText
{
// Text with nothing to escape is returned without building a second string. With bQuotes false,
// quotes stay as they are: a<"b" becomes a&lt;"b".
static FString EscapeImpl(const FString& In, bool bQuotes)
{
	const std::string& S = In.ToStdString();
	if (S.find_first_of(bQuotes ? "&<>\"'" : "&<>") == std::string::npos)
		return In;
	std::string Out;
	Out.reserve(S.size() + 16);
	for (char C : S)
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
			Out += bQuotes ? "&quot;" : "\"";
			break;
		case '\'':
			Out += bQuotes ? "&apos;" : "'";
			break;
		default:
			Out += C;
		}
	}
	return FString(std::move(Out));
}

FString Escape(const FString& In)
{
	return EscapeImpl(In, true);
}
FString EscapeText(const FString& In)
{
	return EscapeImpl(In, false);
}

// Joins the direct text children; text nested inside child tags is left out.
static FString StanzaText(FXmppStanza* Stanza)
{
	std::string Out;
	for (const std::unique_ptr<FXmppStanza>& ChildPtr : Stanza->Children)
	{
		FXmppStanza* Child = ChildPtr.get();
		if (Child->IsText())
			Out += Child->Text;
	}
	return FString(std::move(Out));
}

FString ChildText(FXmppStanza* Stanza, const char* Name, const char* Ns)
{
	FXmppStanza* Child = Ns ? Stanza->FindChild(Name, Ns) : Stanza->FindChild(Name);
	return Child ? StanzaText(Child) : FString();
}

FString Attr(FXmppStanza* Stanza, const char* Name)
{
	const char* Value = Stanza ? Stanza->GetAttribute(Name) : nullptr;
	return Value ? FString(Value) : FString();
}

bool DelayStamp(FXmppStanza* Stanza, FDateTime& OutTime)
{
	FXmppStanza* Delay = Stanza->FindChild("delay", "urn:xmpp:delay");
	if (!Delay)
		return false;
	return FDateTime::ParseIso8601(*Attr(Delay, "stamp"), OutTime);
}

FString ErrorCondition(FXmppStanza* Stanza)
{
	FXmppStanza* Error = Stanza->FindChild("error");
	if (!Error)
		return TEXT("error");
	// The first tag other than text names the condition, so an error holding text and then
	// item-not-found gives "item-not-found".
	for (const std::unique_ptr<FXmppStanza>& ChildPtr : Error->Children)
	{
		FXmppStanza* Child = ChildPtr.get();
		const char* Name = Child->Name.c_str();
		if (Child->IsTag() && Name && strcmp(Name, "text") != 0)
			return FString(Name);
	}
	return TEXT("error");
}
} // namespace XmppText
