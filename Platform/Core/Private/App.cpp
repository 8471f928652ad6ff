/*
 * Holds the process-wide application settings in one FAppState that the FApp accessors read and
 * write. The strings and the build id override share a mutex, while the installed flag and the
 * role are independent atomics. The build id is not stored unless overridden: it is derived on
 * each call, so it follows a changed build version.
 */
#include "App.h"

#include "CommandLine.h"

#include <atomic>
#include <mutex>

namespace
{
struct FAppState
{
	std::mutex Mutex;
	std::string BuildVersion = "++Jix+Main-CL-0";
	std::string ProjectName = "Skarvold";
	bool bHasBuildIdOverride = false;
	int32 BuildIdOverride = 0;
	std::atomic<bool> bEngineInstalled{false};
	std::atomic<uint8> Role{uint8(EJixProcessRole::DedicatedServer)};
};

FAppState& GetAppState()
{
	// Built on first use, so code running during static initialization can already call the
	// accessors.
	static FAppState State;
	return State;
}
} // namespace

const TCHAR* LexToString(EJixProcessRole Role)
{
	switch (Role)
	{
	case EJixProcessRole::DedicatedServer:
		return TEXT("dedicated");
	case EJixProcessRole::Server:
		return TEXT("server");
	case EJixProcessRole::Client:
		return TEXT("client");
	}
	return TEXT("dedicated");
}

bool LexFromString(EJixProcessRole& OutRole, const TCHAR* Text)
{
	if (!Text)
		return false;
	for (EJixProcessRole Role : {EJixProcessRole::DedicatedServer, EJixProcessRole::Server, EJixProcessRole::Client})
	{
		// The match ignores case, so "Client" and "CLIENT" both give Client. OutRole stays
		// untouched when nothing matches.
		if (FCString::Stricmp(Text, LexToString(Role)) == 0)
		{
			OutRole = Role;
			return true;
		}
	}
	return false;
}

FString FApp::GetBuildVersion()
{
	FAppState& S = GetAppState();
	std::lock_guard<std::mutex> Lock(S.Mutex);
	return FString(S.BuildVersion);
}

void FApp::SetBuildVersion(const FString& Version)
{
	FAppState& S = GetAppState();
	std::lock_guard<std::mutex> Lock(S.Mutex);
	S.BuildVersion = Version.ToStdString();
}

int32 FApp::GetBuildUniqueId()
{
	FAppState& S = GetAppState();
	{
		// The lock must end with this block, because GetBuildVersion below takes the same
		// non-recursive mutex.
		std::lock_guard<std::mutex> Lock(S.Mutex);
		if (S.bHasBuildIdOverride)
			return S.BuildIdOverride;
	}
	int32 FromCommandLine = 0;
	// A 0 on the command line counts as not given, whereas an override of 0 set in code is
	// honoured through its flag. The mask clears the sign bit, so -1 becomes 2147483647.
	if (FParse::Value(FCommandLine::Get(), TEXT("BuildIdOverride="), FromCommandLine) && FromCommandLine != 0)
		return FromCommandLine & 0x7fffffff;
	// FNV-1a of the version text.
	uint32 Hash = 2166136261u;
	// The uint8 cast keeps bytes above 127 from being sign-extended, which would change the hash
	// on platforms where char is signed.
	for (char C : GetBuildVersion())
		Hash = (Hash ^ uint8(C)) * 16777619u;
	return int32(Hash & 0x7fffffff);
}

void FApp::SetBuildUniqueIdOverride(int32 BuildId)
{
	FAppState& S = GetAppState();
	std::lock_guard<std::mutex> Lock(S.Mutex);
	S.bHasBuildIdOverride = true;
	S.BuildIdOverride = BuildId & 0x7fffffff;
}

void FApp::ClearBuildUniqueIdOverride()
{
	FAppState& S = GetAppState();
	std::lock_guard<std::mutex> Lock(S.Mutex);
	S.bHasBuildIdOverride = false;
}

FString FApp::GetProjectName()
{
	FAppState& S = GetAppState();
	std::lock_guard<std::mutex> Lock(S.Mutex);
	return FString(S.ProjectName);
}

void FApp::SetProjectName(const FString& Name)
{
	FAppState& S = GetAppState();
	std::lock_guard<std::mutex> Lock(S.Mutex);
	S.ProjectName = Name.ToStdString();
}

bool FApp::IsEngineInstalled()
{
	return GetAppState().bEngineInstalled.load();
}

void FApp::SetEngineInstalled(bool bInstalled)
{
	GetAppState().bEngineInstalled.store(bInstalled);
}

EJixProcessRole FApp::GetProcessRole()
{
	return EJixProcessRole(GetAppState().Role.load());
}

void FApp::SetProcessRole(EJixProcessRole Role)
{
	GetAppState().Role.store(uint8(Role));
}

void FApp::ResetForTests()
{
	// Each setter takes the mutex itself, so none may be held here. These values must match the
	// FAppState initializers.
	SetBuildVersion(FString("++Jix+Main-CL-0"));
	SetProjectName(FString("Skarvold"));
	ClearBuildUniqueIdOverride();
	SetEngineInstalled(false);
	SetProcessRole(EJixProcessRole::DedicatedServer);
}
