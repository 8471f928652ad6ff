// A scriptable XMPP connection for the presence service's receiving side: its own JID, a roster the test fills
// resource by resource (in the order the server would have reported them) and presence events the test delivers.
// It sends nothing anywhere. Game thread only.
#pragma once

#include "XmppConnection.h"

namespace JixTest
{
class FFakeXmppConnection : public IXmppConnection, public IXmppPresence, public TSharedFromThis<FFakeXmppConnection>
{
public:
	explicit FFakeXmppConnection(const FXmppUserJid& InOwnJid) : OwnJid(InOwnJid) {}

	// One resource's presence, replacing the earlier one of that resource, kept in first-seen order.
	TSharedRef<FXmppUserPresence> SetRoster(const FXmppUserJid& From, EXmppPresenceStatus::Type Status,
	                                        const FString& StatusStr, const FDateTime& SentTime, bool bAvailable = true,
	                                        const FString& AppId = TEXT("Game"))
	{
		TSharedRef<FXmppUserPresence> Presence = MakeShared<FXmppUserPresence>();
		Presence->UserJid = From;
		Presence->Status = Status;
		Presence->StatusStr = StatusStr;
		Presence->SentTime = SentTime;
		Presence->bIsAvailable = bAvailable;
		Presence->AppId = AppId;
		Presence->Platform = TEXT("Linux");
		TArray<TSharedPtr<FXmppUserPresence>>& Entries = Roster.FindOrAdd(From.Id);
		for (TSharedPtr<FXmppUserPresence>& Entry : Entries)
		{
			if (Entry->UserJid.Resource.Equals(From.Resource, ESearchCase::CaseSensitive))
			{
				Entry = Presence;
				return Presence;
			}
		}
		Entries.Add(Presence);
		return Presence;
	}
	// Delivers a presence as the module does: the roster already holds it.
	void Deliver(const TSharedRef<FXmppUserPresence>& Presence)
	{
		ReceivePresence.Broadcast(AsShared(), Presence->UserJid, Presence);
	}

	// IXmppPresence
	bool UpdatePresence(const FXmppUserPresence& Presence) override
	{
		Current = Presence;
		++NumUpdates;
		return true;
	}
	const FXmppUserPresence& GetPresence() const override { return Current; }
	bool QueryPresence(const FString& UserId) override
	{
		Queried.Add(UserId);
		return true;
	}
	void GetRosterPresences(const FString& UserId, TArray<TSharedPtr<FXmppUserPresence>>& OutPresences) override
	{
		OutPresences.Empty();
		if (const TArray<TSharedPtr<FXmppUserPresence>>* Entries = Roster.Find(UserId))
		{
			OutPresences = *Entries;
		}
	}
	FOnXmppPresenceReceived& OnReceivePresence() override { return ReceivePresence; }

	// IXmppConnection
	void SetServer(const FXmppServer& InServer) override { Server = InServer; }
	const FXmppServer& GetServer() const override { return Server; }
	bool Login(const FString&, const FString&) override { return false; }
	bool Logout() override { return false; }
	EXmppLoginStatus::Type GetLoginStatus() const override { return LoginStatus; }
	const FXmppUserJid& GetUserJid() const override { return OwnJid; }
	FOnXmppLoginComplete& OnLoginComplete() override { return LoginComplete; }
	FOnXmppLoginChanged& OnLoginChanged() override { return LoginChanged; }
	FOnXmppLogoutComplete& OnLogoutComplete() override { return LogoutComplete; }
	TSharedPtr<IXmppPresence> Presence() override { return StaticCastSharedRef<IXmppPresence>(AsShared()); }
	TSharedPtr<IXmppMessages> Messages() override { return nullptr; }
	TSharedPtr<IXmppMultiUserChat> MultiUserChat() override { return nullptr; }
	TSharedPtr<IXmppChat> PrivateChat() override { return nullptr; }
	void DumpState() const override {}

	FXmppUserJid OwnJid;
	FXmppServer Server;
	EXmppLoginStatus::Type LoginStatus = EXmppLoginStatus::LoggedIn;
	FXmppUserPresence Current;
	int32 NumUpdates = 0;
	TArray<FString> Queried;
	TMap<FString, TArray<TSharedPtr<FXmppUserPresence>>> Roster;
	FOnXmppPresenceReceived ReceivePresence;
	FOnXmppLoginComplete LoginComplete;
	FOnXmppLoginChanged LoginChanged;
	FOnXmppLogoutComplete LogoutComplete;
};
} // namespace JixTest
