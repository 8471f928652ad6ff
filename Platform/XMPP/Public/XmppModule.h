// The XMPP module: per-user connections to the backend's XMPP server, on our own stream layer (expat, OpenSSL).
//
// Contract
// - Game thread only. Every call and every event of this module MUST happen on the game thread.
// - The module's own thread drives every connection and reads each socket as data
//   comes; what it receives is handed to the game thread and fires from the module's tick (a core-ticker callback),
//   NEVER inside the call that started the work. Calls are queued to that thread; the state the game reads
//   (login status, presences, rooms) is the game thread's own copy. A call that cannot start returns false, and a
//   request that was started gives exactly one result event.
// - Another user's traffic never ends a connection: an inbound stanza costs time linear in its size whatever its
//   shape, and one larger than 8 MB (or of more than 300,000 elements, or nested deeper than 64) is dropped whole
//   with a Warning naming its sender, while the stream goes on; memory stays bounded while it streams by.
// - The module owns the connections. CreateConnection/GetConnection/RemoveConnection are keyed by the user id text,
//   ignoring case. A removed connection stops sending events at once and is destroyed by the next
//   ProcessPendingRemovals (the caller's own references keep the object alive, inert).
// - The game thread never blocks: a ServerAddr that is not a numeric address is resolved on a worker thread. Each
//   address it resolves to is tried in order until one connects; a server none of them reaches fails the login with
//   the cause of each ("Connection refused").
// - Keep-alive: an XEP-0199 ping every PingInterval seconds; any inbound stanza counts as an answer. An answer
//   missing for PingTimeout seconds more than MaxPingRetries times ends the connection, which reports LoggedOut. A
//   closed stream reports LoggedOut too.
// - TLS (STARTTLS, certificate checked) when bUseSSL; plain otherwise. The password (an access token) and the
//   stanzas that carry it are never logged; SASL is SCRAM-SHA-1 (the server's
//   signature checked), PLAIN only where the server offers nothing else.
//
// Wire format (chosen once; other clients and the backend use the same)
// - Resource: "V2:<AppId>:<Platform>:<ClientResource>" (FXmppUserJid::CreateResource / ParseResource).
// - Presence: standard <presence/>; unavailable when !bIsAvailable (Status Offline); <show> away, xa, dnd or chat
//   for Away, ExtendedAway, DoNotDisturb and Chat (none for Online); <status> holds StatusStr (the status JSON);
//   <jix xmlns="urn:jix:presence:0" sent="ISO-8601 UTC"/> holds SentTime. AppId and Platform are read from the
//   sender's resource. QueryPresence sends a presence probe (answered for subscribed contacts). Own presence goes
//   to the contacts and to every joined room. A connection starts Online with an initial presence at login.
// - Typed direct message: <message type="normal"><body>Payload</body><jix xmlns="urn:jix:message:0" type="Type"/>
//   </message>, addressed to the bare id (every resource) or one full JID; an empty domain is the own domain.
//   Timestamp is the XEP-0203 delay stamp when present, else the time of arrival. The backend's notifications
//   (from "xmpp-admin" of the domain) use this form too.
// - Private chat: <message type="chat"><body>…</body></message>; with bPrivateChatFriendsOnly only lines from
//   roster contacts with a subscription are delivered.
// - Rooms: XEP-0045 on "<RoomId>@conference.<Domain>"; the owner configuration form always sets
//   muc#roomconfig_whois=anyone (non-anonymous: every member's real JID is visible), the name, description,
//   persistence, public listing (!bIsPrivate), history length and, for a private room, muc#roomconfig_roomsecret.
//   A join asks for the room history; lines that arrive before the join completes (the room subject ends it) are
//   kept as history and not announced one by one. Member events name the occupant JID (room@service/nickname).
#pragma once

#include "CoreMinimal.h"
#include "XmppConnection.h"

class UWorld;
class FOutputDevice;
class FXmppConnectionStrophe;
struct FXmppModuleImpl;

DECLARE_LOG_CATEGORY_EXTERN(LogXmpp, Log, All);

class FXmppModule
{
public:
	static FXmppModule& Get();
	// Loaded and able to make connections.
	static bool IsAvailable();

	// A new connection for UserId (an existing one under that key is removed first).
	TSharedRef<IXmppConnection> CreateConnection(const FString& UserId);
	TSharedPtr<IXmppConnection> GetConnection(const FString& UserId) const;
	// The connection stops reporting at once; ProcessPendingRemovals closes its stream and lets it go.
	void RemoveConnection(const FString& UserId);
	void RemoveConnection(const TSharedRef<IXmppConnection>& Connection);
	// Destroys the connections removed since the last call; the others are untouched.
	void ProcessPendingRemovals();
	int32 GetNumConnections() const;
	int32 GetNumPendingRemovals() const;

	// Console: "xmpp dump" writes every connection's state; "xmpp logout <user>" logs one out.
	bool Exec(UWorld* World, const TCHAR* Cmd, FOutputDevice& Ar);

	// Fires what the XMPP thread received for every connection; the core ticker calls it once a frame.
	bool Tick(float DeltaTime);

	// Tests: looks host names up with Lookup (numeric addresses, in the order to try) instead of getaddrinfo; an
	// empty function restores getaddrinfo. Lookup runs on a worker thread.
	void SetAddressLookupForTests(TFunction<TArray<FString>(const FString& Host)> Lookup);

	// Drops every connection, the XMPP thread and the module's core-ticker entry (tests,
	// shutdown); the next CreateConnection starts again. Call it before resetting the core ticker.
	void Shutdown();

	~FXmppModule();

private:
	FXmppModule();
	FXmppModuleImpl* Impl;
};
