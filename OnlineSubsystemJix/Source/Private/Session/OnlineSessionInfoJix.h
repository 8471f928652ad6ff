// Where a matchmaking session can be reached: its host address and port, the backend's session id and the backend's
// last-update time. A plain value, held by its session; no threading rules beyond those of its owner.
#pragma once

#include "CoreMinimal.h"
#include "IPAddress.h"
#include "OnlineSessionSettings.h"

class FOnlineSessionInfoJix : public FOnlineSessionInfo
{
public:
	FOnlineSessionInfoJix() = default;
	explicit FOnlineSessionInfoJix(const TSharedPtr<const FUniqueNetIdString>& InSessionId) : SessionId(InSessionId) {}
	~FOnlineSessionInfoJix() override = default;

	void Init() {}
	// A LAN session's information: this machine's address with the given game port and a new GUID as session id.
	void InitLAN(int32 DefaultPort);

	// No flat byte form.
	const uint8* GetBytes() const override { return nullptr; }
	int32 GetSize() const override { return 40; }
	// A valid session id and a valid host address.
	bool IsValid() const override;
	// The session id's text, or "INVALID".
	FString ToString() const override;
	FString ToDebugString() const override;
	// The session id, or a process-wide id whose text is "Invalid".
	const FUniqueNetId& GetSessionId() const override;

	TSharedPtr<FInternetAddr> HostAddr;
	// The backend's last update of the session, as the document gives it.
	FString LastUpdated;
	TSharedPtr<const FUniqueNetIdString> SessionId;
};
