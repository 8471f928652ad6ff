#include "XmppStrophe.h"

namespace XmppText
{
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

static FString StanzaText(xmpp_stanza_t* Stanza)
{
	std::string Out;
	for (xmpp_stanza_t* Child = xmpp_stanza_get_children(Stanza); Child; Child = xmpp_stanza_get_next(Child))
	{
		if (xmpp_stanza_is_text(Child))
		{
			if (const char* Text = xmpp_stanza_get_text_ptr(Child))
				Out += Text;
		}
	}
	return FString(std::move(Out));
}

FString ChildText(xmpp_stanza_t* Stanza, const char* Name, const char* Ns)
{
	xmpp_stanza_t* Child =
	    Ns ? xmpp_stanza_get_child_by_name_and_ns(Stanza, Name, Ns) : xmpp_stanza_get_child_by_name(Stanza, Name);
	return Child ? StanzaText(Child) : FString();
}

FString Attr(xmpp_stanza_t* Stanza, const char* Name)
{
	const char* Value = Stanza ? xmpp_stanza_get_attribute(Stanza, Name) : nullptr;
	return Value ? FString(Value) : FString();
}

bool DelayStamp(xmpp_stanza_t* Stanza, FDateTime& OutTime)
{
	xmpp_stanza_t* Delay = xmpp_stanza_get_child_by_name_and_ns(Stanza, "delay", "urn:xmpp:delay");
	if (!Delay)
		return false;
	return FDateTime::ParseIso8601(*Attr(Delay, "stamp"), OutTime);
}

FString ErrorCondition(xmpp_stanza_t* Stanza)
{
	xmpp_stanza_t* Error = xmpp_stanza_get_child_by_name(Stanza, "error");
	if (!Error)
		return TEXT("error");
	for (xmpp_stanza_t* Child = xmpp_stanza_get_children(Error); Child; Child = xmpp_stanza_get_next(Child))
	{
		const char* Name = xmpp_stanza_get_name(Child);
		if (xmpp_stanza_is_tag(Child) && Name && strcmp(Name, "text") != 0)
			return FString(Name);
	}
	return TEXT("error");
}
} // namespace XmppText
