// The per-user STOMP push connections: one client per user id, or one for the whole process on a dedicated
// server, created when the game first asks for it and logged in and out as that user's login changes. The STOMP
// endpoint is the service's base URL (section "OnlineSubsystemJix.StompServiceJix").
// Game thread only; held by the subsystem through a thread-safe shared pointer. Nothing here logs a token.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Messaging/OnlineStompClientJix.h"

class IStompClient;

class FOnlineStompConnectionManagerJix : public FBaseServiceJix,
                                         public TSharedFromThis<FOnlineStompConnectionManagerJix>
{
public:
	// The connection key and "login" value of the dedicated server.
	static constexpr const TCHAR* DedicatedServerUserString = TEXT("dedicated-server");

	using FClientRef = TSharedRef<FOnlineStompClientJix, ESPMode::NotThreadSafe>;

	explicit FOnlineStompConnectionManagerJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineStompConnectionManagerJix() override;

	// The user's client (the process's one on a dedicated server), made on first use; always a client, connected
	// or waiting for a log-in.
	TSharedRef<IStompClient> GetConnection(const FUniqueNetId& UserId);
	void HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus) override;

	// The client under a key (a user id text or DedicatedServerUserString), or null.
	TSharedPtr<FOnlineStompClientJix, ESPMode::NotThreadSafe> FindConnection(const FString& Key) const;
	bool IsWaitingForClientAuth() const { return AutoCompleteHandle.IsValid(); }

private:
	void InitConnection(FOnlineStompClientJix& Connection, const FUniqueNetId& UserId);
	void InitDedicatedServerConnection(FOnlineStompClientJix& Connection);
	void LogInDedicatedServer(FOnlineStompClientJix& Connection, const FString& ServerClientId, const FString& BaseUrl);

	FDelegateHandle AutoCompleteHandle;
	TMap<FString, FClientRef> Connections;
};
