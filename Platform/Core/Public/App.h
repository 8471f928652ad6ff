// Facts about the running application: build version, build id, project (internal game) name, installed-engine
// flag, and the process role (dedicated server, server or client; dedicated unless the host says otherwise).
// The host sets them at start-up from the game thread; any thread may read them.
#pragma once

#include "CoreTypes.h"
#include "String.h"

enum class EJixProcessRole : uint8
{
	DedicatedServer,
	Server,
	Client,
};

const TCHAR* LexToString(EJixProcessRole Role);
// "dedicated", "server" or "client", ignoring case; false and OutRole untouched otherwise.
bool LexFromString(EJixProcessRole& OutRole, const TCHAR* Text);

class FApp
{
public:
	// The build version text ("++Jix+Main-CL-0" unless set).
	static FString GetBuildVersion();
	static void SetBuildVersion(const FString& Version);

	// A number identifying the build for matchmaking: the override when one is set (SetBuildUniqueIdOverride, or the
	// command-line value "BuildIdOverride="), else a hash of the build version. Never negative.
	static int32 GetBuildUniqueId();
	static void SetBuildUniqueIdOverride(int32 BuildId);
	static void ClearBuildUniqueIdOverride();

	// The internal game name ("Skarvold" unless set).
	static FString GetProjectName();
	static FString GetGameName() { return GetProjectName(); }
	static void SetProjectName(const FString& Name);

	// False unless set: this is a development build of the engine, not an installed one.
	static bool IsEngineInstalled();
	static void SetEngineInstalled(bool bInstalled);

	static EJixProcessRole GetProcessRole();
	static void SetProcessRole(EJixProcessRole Role);

	// Puts every setting back to its default (for tests).
	static void ResetForTests();
};

inline bool IsRunningDedicatedServer()
{
	return FApp::GetProcessRole() == EJixProcessRole::DedicatedServer;
}
// A dedicated or a listen server.
inline bool IsRunningServer()
{
	return FApp::GetProcessRole() != EJixProcessRole::Client;
}
inline bool IsRunningClientOnly()
{
	return FApp::GetProcessRole() == EJixProcessRole::Client;
}
