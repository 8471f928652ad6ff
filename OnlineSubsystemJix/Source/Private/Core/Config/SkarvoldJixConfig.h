// The game's environment table: splits the environment override ("SkarvoldDevLatest") into the game backend and
// the backend environment and fills every service's configuration (hosts, application, credentials) and the XMPP
// server settings for it. The module's global instance binds both configuration delegates at load, only when the
// engine's internal game name is "Skarvold".
//
// Contract: game thread only; static operations; the only state is the flag that logs the selection once.
#pragma once

#include "CoreMinimal.h"
#include "Core/ServiceConfigJix.h"
#include "XmppConnection.h"

class QZJixServiceConfig
{
public:
	QZJixServiceConfig();

	static void GetQZJixConfiguration(const FString& InConfigOverride, FString& OutGameBackend,
	                                  FString& OutJixEnvironment);
	static void UpdateJixConfig(const FString& ConfigSection, const FString& InConfigOverride, FName InstanceName,
	                            FServiceConfigJix& OutConfigJix);
	static void UpdateXmppConfig(const FString& InConfigOverride, FXmppServer& OutXmppServer);

	// Whether the selection line has been logged in this process.
	static bool DidLogConfigSelection() { return bDidLogConfigSelection; }
	// Tests: lets the next split log the selection line again.
	static void ResetConfigSelectionLogForTests() { bDidLogConfigSelection = false; }

private:
	static bool bDidLogConfigSelection;
};

extern QZJixServiceConfig QZJixConfig;
