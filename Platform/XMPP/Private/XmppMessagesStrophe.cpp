/*
 * Turns application messages and private chat lines into message stanzas and back. Both senders
 * need a logged-in connection, fill in the recipient through ResolveRecipient and return false if
 * no user id results. On the way in, the connection's OnStanza picks the handler: a stanza with a
 * jix child goes to the messages class, a plain "chat" one to the chat class. The handlers copy
 * the stanza into a shared object and queue the broadcast, since the stanza does not outlive the
 * call.
 */
#include "XmppStrophe.h"

namespace
{
FDateTime StanzaTime(FXmppStanza* Stanza)
{
	FDateTime Stamp;
	// A message the server stored carries a delay stamp with its original time; without one, the
	// time of receipt is used.
	return XmppText::DelayStamp(Stanza, Stamp) ? Stamp : FDateTime::UtcNow();
}
} // namespace

bool FXmppMessagesStrophe::SendMessage(const FString& RecipientId, const FXmppMessage& Message)
{
	if (!Conn.IsLoggedIn())
		return false;
	const FXmppUserJid To = Conn.ResolveRecipient(RecipientId, Message.ToJid);
	if (To.Id.IsEmpty())
		return false;
	// The payload travels as the body and the application's type as an attribute of the jix child,
	// where OnMessage reads them back.
	const FString Xml = FString::Printf(TEXT("<message type='normal' to='%s' id='%s'><body>%s</body><jix "
	                                         "xmlns='urn:jix:message:0' type='%s'/></message>"),
	                                    *XmppText::Escape(To.GetFullPath()), *Conn.NewStanzaId(),
	                                    *XmppText::EscapeText(Message.Payload), *XmppText::Escape(Message.Type));
	return Conn.SendXml(Xml);
}

void FXmppMessagesStrophe::OnMessage(FXmppStanza* Stanza, FXmppStanza* Data)
{
	TSharedRef<FXmppMessage> Message = MakeShared<FXmppMessage>();
	Message->FromJid = FXmppUserJid::FromFullJid(XmppText::Attr(Stanza, "from"));
	Message->ToJid = FXmppUserJid::FromFullJid(XmppText::Attr(Stanza, "to"));
	Message->Type = XmppText::Attr(Data, "type");
	Message->Payload = XmppText::ChildText(Stanza, "body");
	Message->Timestamp = StanzaTime(Stanza);
	// A bounce comes from the address that could not be reached, so FromJid is the original
	// recipient here. It is logged and not broadcast as a new message.
	if (XmppText::Attr(Stanza, "type") == TEXT("error"))
	{
		UE_LOG(LogXmpp, Warning, TEXT("%s: message of type %s to %s bounced: %s"), *Conn.GetUserKey(), *Message->Type,
		       *Message->FromJid.GetFullPath(), *XmppText::ErrorCondition(Stanza));
		return;
	}
	const FXmppUserJid From = Message->FromJid;
	// The handlers receive the same message object, not a copy each.
	Conn.QueueEvent([this, From, Message]() { MessageReceived.Broadcast(Conn.AsConnection(), From, Message); });
}

bool FXmppChatStrophe::SendChat(const FString& RecipientId, const FXmppChatMessage& Chat)
{
	if (!Conn.IsLoggedIn())
		return false;
	const FXmppUserJid To = Conn.ResolveRecipient(RecipientId, Chat.ToJid);
	if (To.Id.IsEmpty())
		return false;
	const FString Xml =
	    FString::Printf(TEXT("<message type='chat' to='%s' id='%s'><body>%s</body></message>"),
	                    *XmppText::Escape(To.GetFullPath()), *Conn.NewStanzaId(), *XmppText::EscapeText(Chat.Body));
	return Conn.SendXml(Xml);
}

void FXmppChatStrophe::OnMessage(FXmppStanza* Stanza)
{
	if (!Stanza->FindChild("body"))
		return; // chat states and receipts carry no line
	TSharedRef<FXmppChatMessage> Chat = MakeShared<FXmppChatMessage>();
	Chat->FromJid = FXmppUserJid::FromFullJid(XmppText::Attr(Stanza, "from"));
	Chat->ToJid = FXmppUserJid::FromFullJid(XmppText::Attr(Stanza, "to"));
	Chat->Body = XmppText::ChildText(Stanza, "body");
	Chat->Timestamp = StanzaTime(Stanza);
	if (Conn.GetServer().bPrivateChatFriendsOnly && !Conn.IsFriend(Chat->FromJid.GetBareId()))
	{
		UE_LOG(LogXmpp, Verbose, TEXT("%s: private chat from %s dropped (not a friend)"), *Conn.GetUserKey(),
		       *Chat->FromJid.GetFullPath());
		return;
	}
	const FXmppUserJid From = Chat->FromJid;
	Conn.QueueEvent([this, From, Chat]() { ChatReceived.Broadcast(Conn.AsConnection(), From, Chat); });
}
