// A private prosody for tests: started from a temporary directory on a loopback port free on 127.0.0.1 and ::1
// (it listens on both), with the MUC component "conference.localhost", through tools/prosody.sh; stopped by its PID
// (TERM, wait, KILL).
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
	// Creates or resets one account (works while the server runs), of the main domain or of GetOtherDomain().
	bool Register(const FString& User, const FString& Password, const FString& Domain = FString());
	// Many accounts at once, several registrations in parallel.
	bool RegisterMany(const TArray<TPair<FString, FString>>& Accounts);
	// Makes two registered accounts contacts of each other with a "both" subscription, or ends that (each removes
	// the other from its roster), while the server runs: the accounts log in on their own (without presence, so
	// nobody sees them online) and exchange the subscription stanzas. Their online resources get the roster pushes.
	bool AddFriends(const FString& UserA, const FString& UserB);
	bool RemoveFriends(const FString& UserA, const FString& UserB);
	// SIGSTOP / SIGCONT: a server that holds the socket open but answers nothing.
	void Freeze();
	void Thaw();

	bool IsRunning() const { return Pid > 0; }
	int32 GetPort() const { return Port; }
	FString GetAddress() const { return TEXT("127.0.0.1"); }
	FString GetDomain() const { return TEXT("localhost"); }
	FString GetMucDomain() const { return TEXT("conference.localhost"); }
	// A second virtual host of the same server.
	FString GetOtherDomain() const { return TEXT("other.localhost"); }
	const FString& GetDirectory() const { return Dir; }
	const FString& GetLastError() const { return LastError; }

private:
	bool StartProcess();
	int32 ReadPid() const;
	bool SetFriendship(const FString& UserA, const FString& UserB, bool bFriends);

	FString Dir;
	int32 Port = 0;
	int32 Pid = 0;
	FString LastError;
	// Account -> password, for the logins of AddFriends and RemoveFriends.
	TMap<FString, FString> Passwords;
};

// A TCP port free on both 127.0.0.1 and ::1 (bound, read and released).
int32 FindFreeLoopbackPort();
} // namespace JixTest
