/*
 * Runs one XMPP account's session from login to logout as a state machine, while the socket work
 * belongs to the module's thread. Login goes straight to StartConnect for a numeric address, or
 * through a detached resolver thread that PreTick polls. From then on OnLinkEvent feeds in what
 * the link reports: it moves the state, answers IQs and passes presence and messages to the helper
 * objects. Results for the application are queued and broadcast later by FireQueuedEvents, so no
 * delegate runs inside Login or Logout.
 */
#include "XmppStrophe.h"

#include "Guid.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include <thread>

namespace
{
// Every address of Host, in the order getaddrinfo gives them (its preference order), each once.
TArray<FString> ResolveAll(const FString& Host, FString& OutError)
{
	// Login calls this on its resolver thread, so it must work on its arguments and locals alone.
	TArray<FString> Result;
	addrinfo Hints{};
	Hints.ai_family = AF_UNSPEC;
	// Without a socket type getaddrinfo may list the same address several times, once per type.
	Hints.ai_socktype = SOCK_STREAM;
	addrinfo* List = nullptr;
	const int Rc = getaddrinfo(*Host, nullptr, &Hints, &List);
	// On failure there is no list to free, so returning early leaks nothing.
	if (Rc != 0)
	{
		OutError = FString(gai_strerror(Rc));
		return Result;
	}
	for (addrinfo* Entry = List; Entry; Entry = Entry->ai_next)
	{
		// INET6_ADDRSTRLEN also covers the shorter IPv4 text. An entry of another family leaves
		// Addr null and is skipped.
		char Buf[INET6_ADDRSTRLEN] = {};
		const void* Addr = nullptr;
		if (Entry->ai_family == AF_INET)
			Addr = &reinterpret_cast<sockaddr_in*>(Entry->ai_addr)->sin_addr;
		else if (Entry->ai_family == AF_INET6)
			Addr = &reinterpret_cast<sockaddr_in6*>(Entry->ai_addr)->sin6_addr;
		if (Addr && inet_ntop(Entry->ai_family, Addr, Buf, sizeof(Buf)))
			Result.AddUnique(FString(Buf));
	}
	freeaddrinfo(List);
	if (Result.IsEmpty())
		OutError = TEXT("no address");
	return Result;
}

bool IsNumericAddress(const FString& Addr)
{
	unsigned char Buf[sizeof(struct in6_addr)];
	return inet_pton(AF_INET, *Addr, Buf) == 1 || inet_pton(AF_INET6, *Addr, Buf) == 1;
}
} // namespace

const TCHAR* FXmppConnectionStrophe::ToString(EState InState)
{
	switch (InState)
	{
	case EState::NotConnected:
		return TEXT("NotConnected");
	case EState::Resolving:
		return TEXT("Resolving");
	case EState::Connecting:
		return TEXT("Connecting");
	case EState::LoggedIn:
		return TEXT("LoggedIn");
	case EState::LoggingOut:
		return TEXT("LoggingOut");
	}
	// Reached only by a value outside the enum. Having no default label lets a compiler warn when
	// a new state is not named here.
	return TEXT("Unknown");
}

FXmppConnectionStrophe::FXmppConnectionStrophe(FXmppModuleImpl& InModule, const FString& InUserKey)
    : Module(InModule), UserKey(InUserKey)
{
	// The helpers keep a reference to a connection that has no shared owner yet, so their
	// constructors must not call AsShared.
	PresenceImpl = MakeUnique<FXmppPresenceStrophe>(*this);
	MessagesImpl = MakeUnique<FXmppMessagesStrophe>(*this);
	ChatImpl = MakeUnique<FXmppChatStrophe>(*this);
	MucImpl = MakeUnique<FXmppMultiUserChatStrophe>(*this);
}

FXmppConnectionStrophe::~FXmppConnectionStrophe()
{
	// LinkOwners holds a raw pointer to this object, and Detach takes it out. After an earlier
	// Detach this changes nothing more.
	Detach();
}

TSharedPtr<IXmppPresence> FXmppConnectionStrophe::Presence()
{
	// Shares the connection's reference count while pointing at the helper, so a caller who keeps
	// the result keeps the whole connection alive. The three accessors below do the same.
	return TSharedPtr<IXmppPresence>(std::shared_ptr<IXmppPresence>(AsShared().GetStd(), PresenceImpl.get()));
}
TSharedPtr<IXmppMessages> FXmppConnectionStrophe::Messages()
{
	return TSharedPtr<IXmppMessages>(std::shared_ptr<IXmppMessages>(AsShared().GetStd(), MessagesImpl.get()));
}
TSharedPtr<IXmppMultiUserChat> FXmppConnectionStrophe::MultiUserChat()
{
	return TSharedPtr<IXmppMultiUserChat>(std::shared_ptr<IXmppMultiUserChat>(AsShared().GetStd(), MucImpl.get()));
}
TSharedPtr<IXmppChat> FXmppConnectionStrophe::PrivateChat()
{
	return TSharedPtr<IXmppChat>(std::shared_ptr<IXmppChat>(AsShared().GetStd(), ChatImpl.get()));
}

EXmppLoginStatus::Type FXmppConnectionStrophe::GetLoginStatus() const
{
	return State == EState::LoggedIn ? EXmppLoginStatus::LoggedIn : EXmppLoginStatus::LoggedOut;
}

void FXmppConnectionStrophe::SetState(EState NewState, const FString& Reason)
{
	if (NewState == State)
		return;
	UE_LOG(LogXmpp, Log, TEXT("%s: %s -> %s (%s)"), *UserKey, ToString(State), ToString(NewState), *Reason);
	State = NewState;
}

// Events may capture this: the queue is a member, and FireQueuedEvents holds a reference while it
// runs them. After Detach new events are dropped.
void FXmppConnectionStrophe::QueueEvent(TFunction<void()>&& Event)
{
	if (!bDetached)
		QueuedEvents.Add(std::move(Event));
}

void FXmppConnectionStrophe::FireQueuedEvents()
{
	if (QueuedEvents.IsEmpty())
		return;
	// Handlers may queue more (they fire next tick) or remove this connection (the rest are dropped).
	TArray<TFunction<void()>> Events = std::move(QueuedEvents);
	// A moved-from array has no promised content, so it is emptied before handlers can add to it.
	QueuedEvents.Empty();
	// A handler may release the last other reference to this connection; the loop still reads
	// bDetached afterwards.
	TSharedRef<FXmppConnectionStrophe> KeepAlive = AsShared();
	for (TFunction<void()>& Event : Events)
	{
		if (bDetached)
			break;
		Event();
	}
}

// True means the attempt was taken on, not that it worked: missing settings also return true, and
// the failure arrives through LoginCompleteDelegates. A refused second login returns false and
// queues a failure too. Only a detached connection stays silent.
bool FXmppConnectionStrophe::Login(const FString& UserId, const FString& Password)
{
	if (bDetached)
		return false;
	if (State != EState::NotConnected)
	{
		const FString Error = State == EState::LoggedIn ? TEXT("Already logged in") : TEXT("Login already in progress");
		UE_LOG(LogXmpp, Warning, TEXT("%s: login refused: %s"), *UserKey, *Error);
		const FXmppUserJid Jid = UserJid;
		QueueEvent([this, Jid, Error]() { LoginCompleteDelegates.Broadcast(Jid, false, Error); });
		return false;
	}
	FString ClientResource = Server.ClientResource;
	// A random 12-character resource makes a clash with another session of the same account
	// unlikely.
	if (ClientResource.IsEmpty())
		ClientResource = FGuid::NewGuid().ToString().Left(12);
	// Set before the settings are checked, because FailLogin reports UserJid in its event.
	UserJid = FXmppUserJid(UserId, Server.Domain,
	                       FXmppUserJid::CreateResource(Server.AppId, Server.Platform, ClientResource));
	bLogoutRequested = false;
	if (UserId.IsEmpty() || Server.Domain.IsEmpty() || Server.ServerAddr.IsEmpty() || Server.ServerPort <= 0)
	{
		FailLogin(TEXT("Missing user id or server settings"));
		return true;
	}
	// Kept only until StartConnect moves it into the request, or until the attempt fails or the
	// connection is detached.
	PendingPassword = Password;
	if (IsNumericAddress(Server.ServerAddr))
	{
		StartConnect({Server.ServerAddr});
		return true;
	}
	// getaddrinfo blocks; the game thread only polls the result.
	Resolve = std::make_shared<FResolve>();
	SetState(EState::Resolving, FString::Printf(TEXT("resolving %s"), *Server.ServerAddr));
	// The thread captures copies and a shared FResolve, never this, so the connection may cancel
	// or go away during the lookup. Each login makes its own FResolve, so a late answer to a
	// canceled lookup cannot be taken for the new one.
	std::thread(
	    [R = Resolve, Host = Server.ServerAddr, Lookup = Module.AddressLookup]()
	    {
		    if (Lookup)
			    R->Addresses = Lookup(Host);
		    else
			    R->Addresses = ResolveAll(Host, R->Error);
		    // The release store pairs with the acquire load in PreTick: once bDone reads true,
		    // Addresses and Error are visible there too.
		    R->bDone.store(true, std::memory_order_release);
	    })
	    .detach();
	return true;
}

void FXmppConnectionStrophe::StartConnect(const TArray<FString>& Addresses)
{
	FXmppConnectRequest Request;
	Request.UserKey = UserKey;
	Request.Host = Server.ServerAddr;
	Request.Addresses = Addresses;
	Request.Port = Server.ServerPort;
	Request.Jid = UserJid.GetFullPath();
	Request.Password = PendingPassword;
	PendingPassword.Empty();
	Request.bUseSSL = Server.bUseSSL;
	// Raises unusable settings to a working minimum: an interval of 0.2 becomes 1.0 second, and -1
	// retries become 0.
	Request.PingInterval = FMath::Max(1.0, double(Server.PingInterval));
	Request.PingTimeout = FMath::Max(1.0, double(Server.PingTimeout));
	Request.MaxPingRetries = FMath::Max(0, Server.MaxPingRetries);
	LinkId = Module.GetThread().Connect(std::move(Request));
	// Registering after Connect loses no event, because link events are handed out only in the
	// module's Tick, on this same thread.
	Module.LinkOwners[LinkId] = this;
	SetState(EState::Connecting, FString::Printf(TEXT("connecting to %s port %d"),
	                                             *FString::Join(Addresses, TEXT(", ")), Server.ServerPort));
}

// Gives up the link without waiting for its close. The owner entry goes first, so whatever the
// link still reports reaches no one; LinkId 0 means there is no link.
void FXmppConnectionStrophe::DropLink()
{
	if (LinkId == 0)
		return;
	Module.LinkOwners.erase(LinkId);
	// Checks Thread instead of calling GetThread, which would start a new thread during teardown.
	if (Module.Thread)
		Module.Thread->Disconnect(LinkId);
	LinkId = 0;
}

void FXmppConnectionStrophe::FailLogin(const FString& Error)
{
	PendingPassword.Empty();
	// Abandons a running lookup; the resolver thread still holds its own reference and finishes
	// into it unseen.
	Resolve.reset();
	SetState(EState::NotConnected, Error);
	UE_LOG(LogXmpp, Warning, TEXT("%s: login failed: %s"), *UserKey, *Error);
	// Copied because a new Login may replace UserJid before the event fires.
	const FXmppUserJid Jid = UserJid;
	QueueEvent([this, Jid, Error]() { LoginCompleteDelegates.Broadcast(Jid, false, Error); });
}

bool FXmppConnectionStrophe::Logout()
{
	if (bDetached)
		return false;
	switch (State)
	{
	case EState::LoggedIn:
	{
		// Unlike DropLink, this path keeps LinkId and the owner entry, so the Closed event still
		// arrives and OnStreamClosed can report the finished logout.
		bLogoutRequested = true;
		SendXml(TEXT("<presence type='unavailable'/>"));
		SetState(EState::LoggingOut, TEXT("logout requested"));
		// The close is reported once the server has seen it.
		Module.GetThread().Disconnect(LinkId);
		return true;
	}
	case EState::Resolving:
	case EState::Connecting:
	{
		// Does nothing while Resolving, when no link exists yet. The application then gets two
		// events in order: the login failed, and the logout succeeded.
		DropLink();
		FailLogin(TEXT("Login canceled by logout"));
		const FXmppUserJid Jid = UserJid;
		QueueEvent([this, Jid]() { LogoutCompleteDelegates.Broadcast(Jid, true, FString()); });
		return true;
	}
	case EState::LoggingOut:
		// The logout already under way will report its completion, so no second event is queued.
		return true;
	case EState::NotConnected:
		break;
	}
	const FXmppUserJid Jid = UserJid;
	QueueEvent([this, Jid]() { LogoutCompleteDelegates.Broadcast(Jid, false, TEXT("Not logged in")); });
	return false;
}

void FXmppConnectionStrophe::Detach()
{
	// Set first so that nothing can be queued from here on. It also stops a FireQueuedEvents loop
	// in progress, whose events were moved out of QueuedEvents and are not reached by the Empty
	// below.
	bDetached = true;
	QueuedEvents.Empty();
	// Waiting reply callbacks are discarded without being called.
	PendingIqs.Empty();
	Resolve.reset();
	PendingPassword.Empty();
	DropLink();
	if (State != EState::NotConnected)
		SetState(EState::NotConnected, TEXT("connection removed"));
}

void FXmppConnectionStrophe::PreTick()
{
	if (State == EState::Resolving && Resolve && Resolve->bDone.load(std::memory_order_acquire))
	{
		// Taking the result out of Resolve keeps the next tick from handling it again, and Done
		// keeps it alive while FailLogin resets the member.
		std::shared_ptr<FResolve> Done = std::move(Resolve);
		if (Done->Addresses.IsEmpty())
			FailLogin(FString::Printf(TEXT("Could not resolve %s: %s"), *Server.ServerAddr, *Done->Error));
		else
			StartConnect(Done->Addresses);
	}
}

void FXmppConnectionStrophe::OnLinkEvent(const FXmppLinkEvent& Event)
{
	switch (Event.Type)
	{
	case FXmppLinkEvent::EType::LoggedIn:
		OnLoggedIn(Event.Text);
		break;
	case FXmppLinkEvent::EType::Closed:
		// The link is forgotten before the close is handled, so SendXml refuses anything the
		// helpers try to send meanwhile.
		Module.LinkOwners.erase(LinkId);
		LinkId = 0;
		OnStreamClosed(Event.Text);
		break;
	case FXmppLinkEvent::EType::Stanza:
		// The event keeps ownership of the stanza, so handlers must copy what they need before
		// returning.
		OnStanza(Event.Stanza.get());
		break;
	}
}

// True means the text was handed to the I/O thread, not that it was delivered. LoggingOut is
// accepted as well, so IQs that arrive before the close can still be answered.
bool FXmppConnectionStrophe::SendXml(const FString& Xml)
{
	if (LinkId == 0 || (State != EState::LoggedIn && State != EState::LoggingOut))
		return false;
	Module.GetThread().Send(LinkId, Xml.ToStdString());
	return true;
}

FString FXmppConnectionStrophe::NewStanzaId()
{
	// With NextId at 7 this gives "jx7" and leaves 8 for the next stanza.
	return FString::Printf(TEXT("jx%llu"), (unsigned long long)NextId++);
}

// Type and ChildXml go in as they are, so the caller must pass well-formed, escaped XML; only To
// is escaped here. OnReply runs for a result and for an error, and not at all if the stream closes
// first.
bool FXmppConnectionStrophe::SendIq(const FString& Type, const FString& To, const FString& ChildXml,
                                    TFunction<void(FXmppStanza*)>&& OnReply)
{
	if (!IsLoggedIn())
		return false;
	const FString Id = NewStanzaId();
	FString Xml = FString::Printf(TEXT("<iq type='%s' id='%s'"), *Type, *Id);
	if (!To.IsEmpty())
		Xml += FString::Printf(TEXT(" to='%s'"), *XmppText::Escape(To));
	Xml += TEXT(">") + ChildXml + TEXT("</iq>");
	PendingIqs.Add(Id, std::move(OnReply));
	return SendXml(Xml);
}

FXmppUserJid FXmppConnectionStrophe::ResolveRecipient(const FString& RecipientId, const FXmppUserJid& ToJid) const
{
	FXmppUserJid Result = ToJid;
	if (Result.Id.IsEmpty())
		Result.Id = RecipientId;
	if (Result.Domain.IsEmpty())
		Result.Domain = Server.Domain;
	return Result;
}

void FXmppConnectionStrophe::OnOwnPresenceSent(const FString& ChildrenXml)
{
	// Rooms need their own addressed copy, since a general presence goes to roster contacts.
	MucImpl->SendPresenceToRooms(ChildrenXml);
}

FString FXmppConnectionStrophe::GetOwnPresenceXml() const
{
	return FXmppPresenceStrophe::PresenceChildrenXml(PresenceImpl->GetPresence());
}

bool FXmppConnectionStrophe::IsFriend(const FString& BareJid) const
{
	return Friends.Contains(BareJid);
}

void FXmppConnectionStrophe::OnLoggedIn(const FString& BoundJid)
{
	PendingPassword.Empty();
	const FXmppUserJid Bound = FXmppUserJid::FromFullJid(BoundJid);
	// The server has the last word on the resource and may bind another than the one requested.
	if (!Bound.Resource.IsEmpty())
		UserJid.Resource = Bound.Resource;
	// Must come before SendIq, since nothing can be sent while the state is Connecting.
	SetState(EState::LoggedIn, TEXT("session established"));
	Friends.Empty();
	SendIq(TEXT("get"), FString(), TEXT("<query xmlns='jabber:iq:roster'/>"),
	       [this](FXmppStanza* Reply)
	       {
		       if (FXmppStanza* Query = Reply->FindChild("query", "jabber:iq:roster"))
			       HandleRosterItems(Query);
	       });
	PresenceImpl->OnLoggedIn();
	const FXmppUserJid Jid = UserJid;
	QueueEvent(
	    [this, Jid]()
	    {
		    LoginCompleteDelegates.Broadcast(Jid, true, FString());
		    // A handler of the first broadcast may have removed this connection.
		    if (!bDetached)
			    LoginChangedDelegates.Broadcast(Jid, EXmppLoginStatus::LoggedIn);
	    });
}

void FXmppConnectionStrophe::OnStreamClosed(const FString& Reason)
{
	PendingIqs.Empty();
	const EState Old = State;
	// A close before the session was established is a failed login and fires
	// LoginCompleteDelegates alone. After login, a lost stream fires only LoginChangedDelegates; a
	// requested logout fires LogoutCompleteDelegates first.
	if (Old == EState::Connecting || Old == EState::Resolving)
	{
		FailLogin(Reason);
		return;
	}
	if (Old != EState::LoggedIn && Old != EState::LoggingOut)
	{
		SetState(EState::NotConnected, Reason);
		return;
	}
	Friends.Empty();
	SetState(EState::NotConnected, Old == EState::LoggingOut ? FString(TEXT("logged out")) : Reason);
	PresenceImpl->OnLoggedOut();
	MucImpl->OnLoggedOut();
	const FXmppUserJid Jid = UserJid;
	const bool bWasLogout = Old == EState::LoggingOut;
	QueueEvent(
	    [this, Jid, bWasLogout]()
	    {
		    if (bWasLogout)
			    LogoutCompleteDelegates.Broadcast(Jid, true, FString());
		    if (!bDetached)
			    LoginChangedDelegates.Broadcast(Jid, EXmppLoginStatus::LoggedOut);
	    });
}

// Applies items on top of the present list, because a roster push carries just the changes.
// OnLoggedIn empties Friends first, so the full reply starts afresh.
void FXmppConnectionStrophe::HandleRosterItems(FXmppStanza* Query)
{
	for (const std::unique_ptr<FXmppStanza>& ItemPtr : Query->Children)
	{
		FXmppStanza* Item = ItemPtr.get();
		const char* Name = Item->Name.c_str();
		if (!Item->IsTag() || !Name || strcmp(Name, "item") != 0)
			continue;
		const FString Jid = XmppText::Attr(Item, "jid");
		const FString Sub = XmppText::Attr(Item, "subscription");
		// Any other value, such as "none" or "remove", takes the contact off the list.
		if (Sub == TEXT("both") || Sub == TEXT("to") || Sub == TEXT("from"))
			Friends.Add(Jid, true);
		else
			Friends.Remove(Jid);
	}
}

void FXmppConnectionStrophe::HandleIq(FXmppStanza* Stanza)
{
	const FString Type = XmppText::Attr(Stanza, "type");
	const FString Id = XmppText::Attr(Stanza, "id");
	if (Type == TEXT("result") || Type == TEXT("error"))
	{
		TFunction<void(FXmppStanza*)> Reply;
		// The entry is removed before the callback runs, so a repeated reply finds nothing.
		// Replies with unknown ids are ignored and never answered, as XMPP requires.
		if (PendingIqs.RemoveAndCopyValue(Id, Reply) && Reply)
			Reply(Stanza);
		return;
	}
	const FString From = XmppText::Attr(Stanza, "from");
	const FString To = From.IsEmpty() ? FString() : FString::Printf(TEXT(" to='%s'"), *XmppText::Escape(From));
	if (Type == TEXT("get") && Stanza->FindChild("ping", "urn:xmpp:ping"))
	{
		SendXml(FString::Printf(TEXT("<iq type='result' id='%s'%s/>"), *XmppText::Escape(Id), *To));
		return;
	}
	FXmppStanza* Roster = Stanza->FindChild("query", "jabber:iq:roster");
	const FXmppUserJid FromJid = FXmppUserJid::FromFullJid(From);
	// A roster push counts only from the server itself (no sender) or the user's own bare JID. One
	// from another contact falls through to the error below.
	if (Type == TEXT("set") && Roster && (From.IsEmpty() || FromJid.GetBareId() == UserJid.GetBareId()))
	{
		HandleRosterItems(Roster);
		SendXml(FString::Printf(TEXT("<iq type='result' id='%s'%s/>"), *XmppText::Escape(Id), *To));
		return;
	}
	// XMPP wants an answer to every get or set, so requests not handled here are refused instead
	// of left waiting.
	SendXml(FString::Printf(TEXT("<iq type='error' id='%s'%s><error type='cancel'><service-unavailable "
	                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"),
	                        *XmppText::Escape(Id), *To));
}

void FXmppConnectionStrophe::OnStanza(FXmppStanza* Stanza)
{
	if (bDetached)
		return;
	const char* NameC = Stanza->Name.c_str();
	if (!NameC)
		return;
	const FXmppUserJid From = FXmppUserJid::FromFullJid(XmppText::Attr(Stanza, "from"));
	if (strcmp(NameC, "iq") == 0)
	{
		HandleIq(Stanza);
	}
	else if (strcmp(NameC, "presence") == 0)
	{
		if (MucImpl->IsRoomJid(From))
			MucImpl->OnPresence(Stanza, From);
		else
			PresenceImpl->OnPresence(Stanza);
	}
	else if (strcmp(NameC, "message") == 0)
	{
		const FString Type = XmppText::Attr(Stanza, "type");
		// The order of these tests decides the route. A "chat" message from a room's JID is not
		// taken by the room and goes on to the private chat, and a jix child wins over the type.
		if (MucImpl->IsRoomJid(From) && (Type == TEXT("groupchat") || Type == TEXT("error")))
			MucImpl->OnGroupchat(Stanza, From);
		else if (FXmppStanza* Data = Stanza->FindChild("jix", "urn:jix:message:0"))
			MessagesImpl->OnMessage(Stanza, Data);
		else if (Type == TEXT("chat"))
			ChatImpl->OnMessage(Stanza);
		else
			UE_LOG(LogXmpp, Verbose, TEXT("%s: message of type '%s' from %s ignored"), *UserKey, *Type,
			       *From.GetFullPath());
	}
}

void FXmppConnectionStrophe::DumpState() const
{
	// Prints the ping settings as configured, before the minimums of StartConnect: an interval of
	// 0 shows as 0.0.
	UE_LOG(LogXmpp, Display, TEXT("Connection %s: %s jid=%s server=%s port %d domain=%s ssl=%s ping=%.1f/%.1f x%d"),
	       *UserKey, ToString(State), *UserJid.GetFullPath(), *Server.ServerAddr, Server.ServerPort, *Server.Domain,
	       Server.bUseSSL ? TEXT("true") : TEXT("false"), Server.PingInterval, Server.PingTimeout,
	       Server.MaxPingRetries);
	PresenceImpl->DumpState();
	MucImpl->DumpMultiUserChatState();
}
