// A private prosody for tests: started from a temporary directory on a free loopback port, with the MUC component
// "conference.localhost", through tools/prosody.sh; stopped by its PID (TERM, wait, KILL).
#pragma once

#include "CoreMinimal.h"

namespace JixTest
{
class FProsodyServer
{
public:
	~FProsodyServer();

	static bool IsInstalled();

	// Accounts in Friends see each other's presence (one shared roster group). Creates every account given in
	// Accounts (user name and password) before the server starts. With bTls the server also offers STARTTLS with a
	// self-signed certificate for "localhost" (GetCertificatePath); plain logins keep working.
	bool Start(const TArray<TPair<FString, FString>>& Accounts, const TArray<FString>& Friends, bool bTls = false);
	FString GetCertificatePath() const { return Dir + TEXT("/tls/localhost.crt"); }
	void Stop();
	// Stops the server and deletes its directory.
	void Destroy();
	// Stops and starts again on the same port with the same accounts.
	bool Restart();
	// Creates or resets one account (works while the server runs).
	bool Register(const FString& User, const FString& Password);
	// Many accounts at once, several registrations in parallel.
	bool RegisterMany(const TArray<TPair<FString, FString>>& Accounts);
	// SIGSTOP / SIGCONT: a server that holds the socket open but answers nothing.
	void Freeze();
	void Thaw();

	bool IsRunning() const { return Pid > 0; }
	int32 GetPort() const { return Port; }
	FString GetAddress() const { return TEXT("127.0.0.1"); }
	FString GetDomain() const { return TEXT("localhost"); }
	FString GetMucDomain() const { return TEXT("conference.localhost"); }
	const FString& GetDirectory() const { return Dir; }
	const FString& GetLastError() const { return LastError; }

private:
	bool StartProcess();
	int32 ReadPid() const;

	FString Dir;
	int32 Port = 0;
	int32 Pid = 0;
	FString LastError;
};

// A free TCP port on 127.0.0.1 (bound, read and released).
int32 FindFreeLoopbackPort();
} // namespace JixTest
