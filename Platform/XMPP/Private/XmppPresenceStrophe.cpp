/*
 * Holds our own presence and the last known presences of other users, and converts both to and
 * from XML. UpdatePresence and OnLoggedIn fill in CurrentPresence and send it through
 * SendPresence. Incoming stanzas reach OnPresence, which reads them with ReadPresence, updates the
 * roster and queues an event. The roster maps a user id to one entry per resource and is emptied
 * at each login and logout.
 */
#include "XmppStrophe.h"
#include "XmppThread.h"

namespace
{
// Null means that no show element is written. Online is such a case, and ReadPresence turns a
// missing show back into Online.
const char* ShowFor(EXmppPresenceStatus::Type Status)
{
	switch (Status)
	{
	case EXmppPresenceStatus::Away:
		return "away";
	case EXmppPresenceStatus::ExtendedAway:
		return "xa";
	case EXmppPresenceStatus::DoNotDisturb:
		return "dnd";
	case EXmppPresenceStatus::Chat:
		return "chat";
	default:
		return nullptr;
	}
}
} // namespace

// Gives only the children, without the presence element around them, so that the same text can
// also be placed in a presence addressed to a room.
FString FXmppPresenceStrophe::PresenceChildrenXml(const FXmppUserPresence& Presence)
{
	FString Xml;
	if (const char* Show = ShowFor(Presence.Status))
		Xml += FString::Printf(TEXT("<show>%s</show>"), Show);
	if (!Presence.StatusStr.IsEmpty())
		Xml += TEXT("<status>") + XmppText::EscapeText(Presence.StatusStr) + TEXT("</status>");
	Xml += FString::Printf(TEXT("<jix xmlns='urn:jix:presence:0' sent='%s'/>"), *Presence.SentTime.ToIso8601());
	return Xml;
}

void FXmppPresenceStrophe::ReadPresence(FXmppStanza* Stanza, const FXmppUserJid& FromJid, FXmppUserPresence& Out)
{
	Out.UserJid = FromJid;
	FXmppUserJid::ParseResource(FromJid.Resource, Out.AppId, Out.Platform);
	const FString Type = XmppText::Attr(Stanza, "type");
	if (Type == TEXT("unavailable"))
	{
		Out.Status = EXmppPresenceStatus::Offline;
		Out.bIsAvailable = false;
	}
	else
	{
		Out.bIsAvailable = true;
		const FString Show = XmppText::ChildText(Stanza, "show");
		if (Show == TEXT("away"))
			Out.Status = EXmppPresenceStatus::Away;
		else if (Show == TEXT("xa"))
			Out.Status = EXmppPresenceStatus::ExtendedAway;
		else if (Show == TEXT("dnd"))
			Out.Status = EXmppPresenceStatus::DoNotDisturb;
		else if (Show == TEXT("chat"))
			Out.Status = EXmppPresenceStatus::Chat;
		else
			Out.Status = EXmppPresenceStatus::Online;
	}
	Out.StatusStr = XmppText::ChildText(Stanza, "status");
	FDateTime Sent;
	FXmppStanza* Data = Stanza->FindChild("jix", "urn:jix:presence:0");
	// The sender's own time is preferred, then the server's delay stamp, and last the time of
	// receipt. A sent attribute that cannot be parsed falls through to the next choice.
	if (Data && FDateTime::ParseIso8601(*XmppText::Attr(Data, "sent"), Sent))
		Out.SentTime = Sent;
	else if (XmppText::DelayStamp(Stanza, Sent))
		Out.SentTime = Sent;
	else
		Out.SentTime = FDateTime::UtcNow();
}

// The 64 added to the length leaves room for the surrounding element, at most 40 characters in
// SendPresence; children of 1000 characters count as 1064. The user, application and platform are
// taken from the connection, whatever the caller filled in.
bool FXmppPresenceStrophe::UpdatePresence(const FXmppUserPresence& Presence)
{
	// A presence goes to every contact and is kept by each: one larger than the bound is refused and the current
	// one kept.
	if (uint64(PresenceChildrenXml(Presence).Len()) + 64 > MaxPresenceBytes)
	{
		UE_LOG(LogXmpp, Warning, TEXT("%s: presence refused, its status text is too large (%d bytes)"),
		       *Conn.GetUserKey(), Presence.StatusStr.Len());
		return false;
	}
	CurrentPresence = Presence;
	CurrentPresence.UserJid = Conn.GetUserJid();
	CurrentPresence.AppId = Conn.GetServer().AppId;
	CurrentPresence.Platform = Conn.GetServer().Platform;
	// The presence has been stored by now although the result is false. OnLoggedIn resets the
	// status to Online and available but leaves StatusStr, so a text set before the login goes out
	// with the first presence.
	if (!Conn.IsLoggedIn())
		return false;
	CurrentPresence.SentTime = FDateTime::UtcNow();
	return SendPresence();
}

bool FXmppPresenceStrophe::SendPresence()
{
	FString Xml =
	    CurrentPresence.bIsAvailable ? FString(TEXT("<presence>")) : FString(TEXT("<presence type='unavailable'>"));
	const FString Children = PresenceChildrenXml(CurrentPresence);
	Xml += Children + TEXT("</presence>");
	if (!Conn.SendXml(Xml))
		return false;
	if (CurrentPresence.bIsAvailable)
		Conn.OnOwnPresenceSent(Children);
	return true;
}

// Returns only whether the probe was sent; an answer arrives as an ordinary presence in
// OnPresence.
bool FXmppPresenceStrophe::QueryPresence(const FString& UserId)
{
	if (!Conn.IsLoggedIn() || UserId.IsEmpty())
		return false;
	const FXmppUserJid To = Conn.ResolveRecipient(UserId, FXmppUserJid());
	return Conn.SendXml(FString::Printf(TEXT("<presence type='probe' to='%s'/>"), *XmppText::Escape(To.GetBareId())));
}

// The entries are shared, not copied. OnPresence replaces an entry instead of changing it, so a
// caller's pointer keeps the state it had when it was fetched.
void FXmppPresenceStrophe::GetRosterPresences(const FString& UserId,
                                              TArray<TSharedPtr<FXmppUserPresence>>& OutPresences)
{
	OutPresences.Empty();
	if (const TArray<TSharedRef<FXmppUserPresence>>* Entries = Roster.Find(UserId))
	{
		for (const TSharedRef<FXmppUserPresence>& Entry : *Entries)
			OutPresences.Add(TSharedPtr<FXmppUserPresence>(Entry));
	}
}

void FXmppPresenceStrophe::OnLoggedIn()
{
	Roster.Empty();
	CurrentPresence.Status = EXmppPresenceStatus::Online;
	CurrentPresence.bIsAvailable = true;
	CurrentPresence.UserJid = Conn.GetUserJid();
	CurrentPresence.AppId = Conn.GetServer().AppId;
	CurrentPresence.Platform = Conn.GetServer().Platform;
	CurrentPresence.SentTime = FDateTime::UtcNow();
	SendPresence();
}

void FXmppPresenceStrophe::OnLoggedOut()
{
	Roster.Empty();
}

void FXmppPresenceStrophe::OnPresence(FXmppStanza* Stanza)
{
	const FString Type = XmppText::Attr(Stanza, "type");
	if (!Type.IsEmpty() && Type != TEXT("unavailable"))
	{
		// Subscription requests, probes and errors are the server's and the roster's business.
		UE_LOG(LogXmpp, Verbose, TEXT("%s: presence of type '%s' ignored"), *Conn.GetUserKey(), *Type);
		return;
	}
	const FXmppUserJid From = FXmppUserJid::FromFullJid(XmppText::Attr(Stanza, "from"));
	if (From.Id.IsEmpty())
		return;
	TSharedRef<FXmppUserPresence> Received = MakeShared<FXmppUserPresence>();
	ReadPresence(Stanza, From, *Received);

	// FindOrAdd creates an empty list even for an unavailable presence from an unknown user; the
	// removal below clears it again. After that removal Entries refers to nothing and must not be
	// used.
	TArray<TSharedRef<FXmppUserPresence>>& Entries = Roster.FindOrAdd(From.Id);
	int32 Index =
	    Entries.IndexOfByPredicate([&](const TSharedRef<FXmppUserPresence>& E)
	                               { return E->UserJid.Resource.Equals(From.Resource, ESearchCase::CaseSensitive); });
	if (!Received->bIsAvailable)
	{
		if (Index != INDEX_NONE)
			Entries.RemoveAt(Index);
		if (Entries.Num() == 0)
			Roster.Remove(From.Id);
	}
	else if (Index != INDEX_NONE)
	{
		Entries[Index] = MakeShared<FXmppUserPresence>(*Received);
	}
	else
	{
		Entries.Add(MakeShared<FXmppUserPresence>(*Received));
	}

	UE_LOG(LogXmpp, VeryVerbose, TEXT("%s: presence %s"), *Conn.GetUserKey(), *Received->ToDebugString());
	Conn.QueueEvent([this, From, Received]() { PresenceReceived.Broadcast(Conn.AsConnection(), From, Received); });
}

void FXmppPresenceStrophe::DumpState() const
{
	UE_LOG(LogXmpp, Display, TEXT(" Presence: %s"), *CurrentPresence.ToDebugString());
	for (const auto& Pair : Roster)
	{
		for (const TSharedRef<FXmppUserPresence>& Entry : Pair.Value)
			UE_LOG(LogXmpp, Display, TEXT("  Roster %s: %s"), *Pair.Key, *Entry->ToDebugString());
	}
}
