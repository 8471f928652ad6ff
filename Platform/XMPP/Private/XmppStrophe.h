// Inner classes of the XMPP module: one connection per user on the game thread, its stream on the XMPP thread.
#pragma once

#include "XmppConnection.h"
#include "XmppModule.h"

#include "MathUtility.h"

#include "XmppThread.h"

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class FXmppConnectionStrophe;
class FXmppPresenceStrophe;
class FXmppMessagesStrophe;
class FXmppChatStrophe;
class FXmppMultiUserChatStrophe;

namespace XmppText
{
// Escapes text for XML attribute values (quoted with either quote).
FString Escape(const FString& In);
// Escapes character data; quotes stay as they are (JSON payloads are full of them).
FString EscapeText(const FString& In);
// The concatenated text of a child element (empty when absent).
FString ChildText(FXmppStanza* Stanza, const char* Name, const char* Ns = nullptr);
FString Attr(FXmppStanza* Stanza, const char* Name);
// XEP-0203 delay stamp of a stanza; false when it has none.
bool DelayStamp(FXmppStanza* Stanza, FDateTime& OutTime);
// A stanza's error condition ("item-not-found"), or "error" when none is named.
FString ErrorCondition(FXmppStanza* Stanza);
} // namespace XmppText

// The module's shared state: the XMPP thread (one for all connections) and the connections.
struct FXmppModuleImpl
{
	std::unique_ptr<FXmppThread> Thread;
	TMap<FString, TSharedRef<FXmppConnectionStrophe>> Connections;
	TArray<TSharedRef<FXmppConnectionStrophe>> PendingRemovals;
	// The connection each open stream reports to.
	std::unordered_map<uint64, FXmppConnectionStrophe*> LinkOwners;
	std::vector<FXmppLinkEvent> TickEvents;
	std::vector<std::unique_ptr<FXmppStanza>> TickReleases;
	TArray<TSharedRef<FXmppConnectionStrophe>> TickSnapshot;
	FDelegateHandle TickerHandle;
	bool bTicking = false;
	// Tests: replaces the host-name lookup.
	TFunction<TArray<FString>(const FString&)> AddressLookup;

	FXmppThread& GetThread();
};

class FXmppConnectionStrophe : public IXmppConnection, public TSharedFromThis<FXmppConnectionStrophe>
{
public:
	enum class EState : uint8
	{
		NotConnected,
		Resolving,
		Connecting,
		LoggedIn,
		LoggingOut,
	};
	static const TCHAR* ToString(EState State);

	FXmppConnectionStrophe(FXmppModuleImpl& InModule, const FString& InUserKey);
	virtual ~FXmppConnectionStrophe() override;

	// IXmppConnection
	virtual void SetServer(const FXmppServer& InServer) override { Server = InServer; }
	virtual const FXmppServer& GetServer() const override { return Server; }
	virtual bool Login(const FString& UserId, const FString& Password) override;
	virtual bool Logout() override;
	virtual EXmppLoginStatus::Type GetLoginStatus() const override;
	virtual const FXmppUserJid& GetUserJid() const override { return UserJid; }
	virtual FOnXmppLoginComplete& OnLoginComplete() override { return LoginCompleteDelegates; }
	virtual FOnXmppLoginChanged& OnLoginChanged() override { return LoginChangedDelegates; }
	virtual FOnXmppLogoutComplete& OnLogoutComplete() override { return LogoutCompleteDelegates; }
	virtual TSharedPtr<IXmppPresence> Presence() override;
	virtual TSharedPtr<IXmppMessages> Messages() override;
	virtual TSharedPtr<IXmppMultiUserChat> MultiUserChat() override;
	virtual TSharedPtr<IXmppChat> PrivateChat() override;
	virtual void DumpState() const override;

	// ---- module side ----
	// Before the stream events are handled: finished DNS lookups.
	void PreTick();
	// An event of this connection's stream, from the XMPP thread.
	void OnLinkEvent(const FXmppLinkEvent& Event);
	// Fires the events collected since the last tick.
	void FireQueuedEvents();
	// Removed from the module: no more events from now on.
	void MarkRemoved()
	{
		bDetached = true;
		QueuedEvents.Empty();
	}
	bool IsRemoved() const { return bDetached; }
	// Destroyed by the module: the stream is closed.
	void Detach();
	const FString& GetUserKey() const { return UserKey; }
	EState GetState() const { return State; }

	// ---- for the interfaces ----
	bool IsLoggedIn() const { return State == EState::LoggedIn; }
	bool IsLoggingOut() const { return State == EState::LoggingOut; }
	// Own presence sent: the joined rooms get it too (the server does not forward it to them).
	void OnOwnPresenceSent(const FString& ChildrenXml);
	FString GetOwnPresenceXml() const;
	// Queues an event to fire from the module's tick.
	void QueueEvent(TFunction<void()>&& Event);
	// Sends raw XML when logged in.
	bool SendXml(const FString& Xml);
	FString NewStanzaId();
	// Sends an iq and calls OnReply with the result or error stanza (never after a logout).
	bool SendIq(const FString& Type, const FString& To, const FString& ChildXml,
	            TFunction<void(FXmppStanza*)>&& OnReply);
	// Fills an empty domain (own domain) and, when ToJid has no id, takes RecipientId.
	FXmppUserJid ResolveRecipient(const FString& RecipientId, const FXmppUserJid& ToJid) const;
	FString GetMucDomain() const { return TEXT("conference.") + Server.Domain; }
	bool IsFriend(const FString& BareJid) const;
	TSharedRef<IXmppConnection> AsConnection() { return StaticCastSharedRef<IXmppConnection>(AsShared()); }

private:
	void SetState(EState NewState, const FString& Reason);
	// Hands the stream to the XMPP thread, which tries the addresses in order until one connects.
	void StartConnect(const TArray<FString>& Addresses);
	// Forgets the stream (its later events are dropped) and has the XMPP thread close it.
	void DropLink();
	void FailLogin(const FString& Error);
	void OnLoggedIn(const FString& BoundJid);
	void OnStreamClosed(const FString& Reason);
	void OnStanza(FXmppStanza* Stanza);
	void HandleIq(FXmppStanza* Stanza);
	void HandleRosterItems(FXmppStanza* Query);

	FXmppModuleImpl& Module;
	FString UserKey;
	FXmppServer Server;
	FXmppUserJid UserJid;
	EState State = EState::NotConnected;
	// The stream on the XMPP thread; 0 when none.
	uint64 LinkId = 0;
	FString PendingPassword;
	bool bDetached = false;
	bool bLogoutRequested = false;

	struct FResolve
	{
		std::atomic<bool> bDone{false};
		TArray<FString> Addresses;
		FString Error;
	};
	std::shared_ptr<FResolve> Resolve;

	TArray<TFunction<void()>> QueuedEvents;
	TMap<FString, TFunction<void(FXmppStanza*)>> PendingIqs;
	uint64 NextId = 1;
	// Roster contacts (bare JIDs) with a subscription.
	TMap<FString, bool> Friends;

	FOnXmppLoginComplete LoginCompleteDelegates;
	FOnXmppLoginChanged LoginChangedDelegates;
	FOnXmppLogoutComplete LogoutCompleteDelegates;

	// Handed out through aliasing shared pointers that keep the connection alive.
	TUniquePtr<FXmppPresenceStrophe> PresenceImpl;
	TUniquePtr<FXmppMessagesStrophe> MessagesImpl;
	TUniquePtr<FXmppChatStrophe> ChatImpl;
	TUniquePtr<FXmppMultiUserChatStrophe> MucImpl;
};

class FXmppPresenceStrophe : public IXmppPresence
{
public:
	// The largest presence stanza published.
	static constexpr uint64 MaxPresenceBytes = 512 * 1024;

	explicit FXmppPresenceStrophe(FXmppConnectionStrophe& InConn) : Conn(InConn) {}
	virtual bool UpdatePresence(const FXmppUserPresence& Presence) override;
	virtual const FXmppUserPresence& GetPresence() const override { return CurrentPresence; }
	virtual bool QueryPresence(const FString& UserId) override;
	virtual void GetRosterPresences(const FString& UserId,
	                                TArray<TSharedPtr<FXmppUserPresence>>& OutPresences) override;
	virtual FOnXmppPresenceReceived& OnReceivePresence() override { return PresenceReceived; }

	void OnLoggedIn();
	void OnLoggedOut();
	void OnPresence(FXmppStanza* Stanza);
	// Reads show/status/sent time of a presence stanza into Out (UserJid, AppId and Platform from FromJid).
	static void ReadPresence(FXmppStanza* Stanza, const FXmppUserJid& FromJid, FXmppUserPresence& Out);
	static FString PresenceChildrenXml(const FXmppUserPresence& Presence);
	void DumpState() const;

private:
	bool SendPresence();

	FXmppConnectionStrophe& Conn;
	FXmppUserPresence CurrentPresence;
	// Bare id -> one presence per resource, first seen first.
	TMap<FString, TArray<TSharedRef<FXmppUserPresence>>> Roster;
	FOnXmppPresenceReceived PresenceReceived;
};

class FXmppMessagesStrophe : public IXmppMessages
{
public:
	explicit FXmppMessagesStrophe(FXmppConnectionStrophe& InConn) : Conn(InConn) {}
	virtual bool SendMessage(const FString& RecipientId, const FXmppMessage& Message) override;
	virtual FOnXmppMessageReceived& OnReceiveMessage() override { return MessageReceived; }
	void OnMessage(FXmppStanza* Stanza, FXmppStanza* Data);

private:
	FXmppConnectionStrophe& Conn;
	FOnXmppMessageReceived MessageReceived;
};

class FXmppChatStrophe : public IXmppChat
{
public:
	explicit FXmppChatStrophe(FXmppConnectionStrophe& InConn) : Conn(InConn) {}
	virtual bool SendChat(const FString& RecipientId, const FXmppChatMessage& Chat) override;
	virtual FOnXmppChatReceived& OnChatReceived() override { return ChatReceived; }
	void OnMessage(FXmppStanza* Stanza);

private:
	FXmppConnectionStrophe& Conn;
	FOnXmppChatReceived ChatReceived;
};

class FXmppMultiUserChatStrophe : public IXmppMultiUserChat
{
public:
	explicit FXmppMultiUserChatStrophe(FXmppConnectionStrophe& InConn) : Conn(InConn) {}
	virtual bool CreateRoom(const FXmppRoomId& RoomId, const FString& Nickname,
	                        const FXmppRoomConfig& RoomConfig) override;
	virtual bool ConfigureRoom(const FXmppRoomId& RoomId, const FXmppRoomConfig& RoomConfig) override;
	virtual bool JoinPublicRoom(const FXmppRoomId& RoomId, const FString& Nickname) override;
	virtual bool JoinPrivateRoom(const FXmppRoomId& RoomId, const FString& Nickname, const FString& Password) override;
	virtual bool ExitRoom(const FXmppRoomId& RoomId) override;
	virtual bool SendChat(const FXmppRoomId& RoomId, const FString& MsgBody) override;
	virtual bool GetRoomInfo(const FXmppRoomId& RoomId, FXmppRoomInfo& OutRoomInfo) override;
	virtual bool GetMembers(const FXmppRoomId& RoomId, TArray<TSharedRef<FXmppChatMember>>& OutMembers) override;
	virtual TSharedPtr<FXmppChatMember> GetMember(const FXmppRoomId& RoomId, const FXmppUserJid& MemberJid) override;
	virtual bool GetLastMessages(const FXmppRoomId& RoomId, int32 NumMessages,
	                             TArray<TSharedRef<FXmppChatMessage>>& OutMessages) override;
	virtual void DumpMultiUserChatState() const override;
	virtual FOnXmppRoomResult& OnRoomCreated() override { return RoomCreated; }
	virtual FOnXmppRoomResult& OnRoomConfigured() override { return RoomConfigured; }
	virtual FOnXmppRoomResult& OnJoinPublicRoom() override { return JoinPublic; }
	virtual FOnXmppRoomResult& OnJoinPrivateRoom() override { return JoinPrivate; }
	virtual FOnXmppRoomResult& OnExitRoom() override { return ExitRoomDelegates; }
	virtual FOnXmppRoomMemberEvent& OnRoomMemberJoin() override { return MemberJoin; }
	virtual FOnXmppRoomMemberEvent& OnRoomMemberExit() override { return MemberExit; }
	virtual FOnXmppRoomMemberEvent& OnRoomMemberChanged() override { return MemberChanged; }
	virtual FOnXmppRoomChatReceived& OnRoomChatReceived() override { return RoomChat; }

	bool IsRoomJid(const FXmppUserJid& Jid) const;
	void OnPresence(FXmppStanza* Stanza, const FXmppUserJid& From);
	void OnGroupchat(FXmppStanza* Stanza, const FXmppUserJid& From);
	void OnLoggedOut();
	void SendPresenceToRooms(const FString& ChildrenXml);

	// Lines kept per room.
	static constexpr int32 MaxRoomHistory = 50;

private:
	enum class EOp : uint8
	{
		None,
		Create,
		JoinPublic,
		JoinPrivate,
	};
	struct FRoom
	{
		FXmppRoomId Id;
		FString Nickname;
		FXmppRoomInfo Info;
		FXmppRoomConfig Config;
		EOp PendingOp = EOp::None;
		bool bJoined = false;
		bool bExiting = false;
		bool bSelfPresent = false;
		bool bSubjectSeen = false;
		bool bConfigPending = false;
		TArray<TSharedRef<FXmppChatMember>> Members;
		TArray<TSharedRef<FXmppChatMessage>> History;
	};

	bool StartJoin(EOp Op, const FXmppRoomId& RoomId, const FString& Nickname, const FString& Password,
	               const FXmppRoomConfig& Config);
	TSharedPtr<FRoom> FindRoom(const FString& RoomId) const;
	FString RoomJid(const FXmppRoomId& RoomId) const { return RoomId + TEXT("@") + Conn.GetMucDomain(); }
	bool SendConfigForm(const TSharedRef<FRoom>& Room, const FXmppRoomConfig& Config,
	                    TFunction<void(bool, const FString&)>&& Done);
	void TryCompleteJoin(const TSharedRef<FRoom>& Room);
	void FinishOp(const TSharedRef<FRoom>& Room, bool bSuccess, const FString& Error);
	void RemoveRoom(const TSharedRef<FRoom>& Room);
	void QueueResult(FOnXmppRoomResult& Delegate, bool bSuccess, const FXmppRoomId& RoomId, const FString& Error);
	void QueueMemberEvent(FOnXmppRoomMemberEvent& Delegate, const FXmppRoomId& RoomId, const FXmppUserJid& MemberJid);

	FXmppConnectionStrophe& Conn;
	TArray<TSharedRef<FRoom>> Rooms;
	int32 PendingConfigures = 0;
	FOnXmppRoomResult RoomCreated;
	FOnXmppRoomResult RoomConfigured;
	FOnXmppRoomResult JoinPublic;
	FOnXmppRoomResult JoinPrivate;
	FOnXmppRoomResult ExitRoomDelegates;
	FOnXmppRoomMemberEvent MemberJoin;
	FOnXmppRoomMemberEvent MemberExit;
	FOnXmppRoomMemberEvent MemberChanged;
	FOnXmppRoomChatReceived RoomChat;
};
