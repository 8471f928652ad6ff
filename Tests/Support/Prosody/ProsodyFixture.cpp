/*
 * Runs a private Prosody server for tests out of a temporary directory, driving it through a shell
 * script and signals. Start creates the directory, writes the friends group, picks a port,
 * registers the accounts and launches the process; Destroy stops it and deletes the directory.
 * Registration also remembers each main-domain password, because changing a friendship logs both
 * accounts in as real XMPP clients. Most failures leave their text in LastError.
 */
#include "ProsodyFixture.h"
#include "ShellCommand.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strophe.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef JIX_PROSODY_SCRIPT
#error "JIX_PROSODY_SCRIPT must name tools/prosody.sh"
#endif

// Lets the kernel pick an IPv4 loopback port, then accepts it only if the same number also binds
// on IPv6 loopback. Both sockets are closed before returning, so the port is found free but not
// reserved. Returns 0 after 50 failed attempts.
int32 JixTest::FindFreeLoopbackPort()
{
	for (int Attempt = 0; Attempt < 50; ++Attempt)
	{
		const int V4 = socket(AF_INET, SOCK_STREAM, 0);
		const int V6 = socket(AF_INET6, SOCK_STREAM, 0);
		sockaddr_in Addr{};
		Addr.sin_family = AF_INET;
		Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Len = sizeof(Addr);
		int32 Port = 0;
		// The port in Addr is still zero here, which asks the kernel to choose; getsockname reads
		// the choice back.
		if (V4 >= 0 && bind(V4, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0 &&
		    getsockname(V4, reinterpret_cast<sockaddr*>(&Addr), &Len) == 0)
		{
			const int On = 1;
			setsockopt(V6, IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof(On));
			sockaddr_in6 Addr6{};
			Addr6.sin6_family = AF_INET6;
			Addr6.sin6_addr = in6addr_loopback;
			// Already in network byte order, so it is copied as it is; only the returned value is
			// converted.
			Addr6.sin6_port = Addr.sin_port;
			if (V6 >= 0 && bind(V6, reinterpret_cast<sockaddr*>(&Addr6), sizeof(Addr6)) == 0)
				Port = ntohs(Addr.sin_port);
		}
		if (V4 >= 0)
			close(V4);
		if (V6 >= 0)
			close(V6);
		if (Port > 0)
			return Port;
	}
	return 0;
}

namespace
{
// One account logged in on a private libstrophe context, keeping what the server says about its roster.
struct FRosterSession
{
	// Bare JID, the form Roster uses for its keys, so one session's User can be looked up in the
	// other's Roster.
	std::string User;
	xmpp_conn_t* Conn = nullptr;
	bool bUp = false;
	bool bClosed = false;
	bool bRosterLoaded = false;
	// Contact bare JID -> subscription.
	std::map<std::string, std::string> Roster;
};

// A disconnect does not clear bUp, so a live session is one with bUp set and bClosed not set.
void OnRosterConn(xmpp_conn_t*, xmpp_conn_event_t Event, int, xmpp_stream_error_t*, void* Data)
{
	FRosterSession& Session = *static_cast<FRosterSession*>(Data);
	if (Event == XMPP_CONN_CONNECT)
		Session.bUp = true;
	else if (Event == XMPP_CONN_DISCONNECT || Event == XMPP_CONN_FAIL)
		Session.bClosed = true;
}

// Merges both the full roster (a "result") and later pushes (a "set") into the session's map.
// Every path returns 1, since libstrophe removes a handler that returns 0.
int OnRosterStanza(xmpp_conn_t* Conn, xmpp_stanza_t* Stanza, void* Data)
{
	FRosterSession& Session = *static_cast<FRosterSession*>(Data);
	const char* Name = xmpp_stanza_get_name(Stanza);
	const char* Type = xmpp_stanza_get_type(Stanza);
	const std::string TypeText = Type ? Type : "";
	if (!Name || strcmp(Name, "iq") != 0)
		return 1;
	xmpp_stanza_t* Query = xmpp_stanza_get_child_by_name_and_ns(Stanza, "query", "jabber:iq:roster");
	if (!Query || (TypeText != "result" && TypeText != "set"))
		return 1;
	for (xmpp_stanza_t* Item = xmpp_stanza_get_children(Query); Item; Item = xmpp_stanza_get_next(Item))
	{
		const char* Jid = xmpp_stanza_get_attribute(Item, "jid");
		const char* Sub = xmpp_stanza_get_attribute(Item, "subscription");
		if (!Jid)
			continue;
		if (Sub && strcmp(Sub, "remove") == 0)
			Session.Roster.erase(Jid);
		else
			Session.Roster[Jid] = Sub ? Sub : "none";
	}
	// Only the full roster counts as loaded. A push is a request from the server, so it is
	// acknowledged under its own id.
	if (TypeText == "result")
		Session.bRosterLoaded = true;
	else if (const char* Id = xmpp_stanza_get_id(Stanza))
		xmpp_send_raw_string(Conn, "<iq type='result' id='%s'/>", Id);
	return 1;
}

bool IsFriend(const FRosterSession& Session, const std::string& Contact)
{
	auto Found = Session.Roster.find(Contact);
	return Found != Session.Roster.end() && Found->second == "both";
}
// A contact may be gone from the roster or still listed with "none"; both count as parted.
bool IsStranger(const FRosterSession& Session, const std::string& Contact)
{
	auto Found = Session.Roster.find(Contact);
	return Found == Session.Roster.end() || Found->second == "none";
}
} // namespace

namespace JixTest
{
FProsodyServer::~FProsodyServer()
{
	Destroy();
}

// Stop comes first because the script needs the directory to find the server. Emptying Dir makes a
// second call do nothing and a later Start create a new directory.
void FProsodyServer::Destroy()
{
	Stop();
	if (!Dir.IsEmpty())
		RunShellCommand("rm -rf " + ShellQuote(Dir));
	Dir.Empty();
}

bool FProsodyServer::IsInstalled()
{
	return RunShellCommand("command -v prosody >/dev/null && command -v prosodyctl >/dev/null") == 0;
}

bool FProsodyServer::Start(const TArray<TPair<FString, FString>>& Accounts, const TArray<FString>& Friends, bool bTls)
{
	if (Dir.IsEmpty())
	{
		// mkdtemp overwrites the X characters in place, so this has to be a writable array.
		char Template[] = "/tmp/jix-prosody-XXXXXX";
		if (!mkdtemp(Template))
		{
			LastError = TEXT("mkdtemp failed");
			return false;
		}
		Dir = FString(Template);
	}
	{
		// The block closes the stream, so the file is fully written before the script runs.
		std::ofstream Groups((Dir + TEXT("/groups.txt")).ToStdString());
		Groups << "[Friends]\n";
		for (const FString& Friend : Friends)
			Groups << *Friend << "@localhost\n";
	}
	// Only Start picks a port; Restart reuses it, so clients can reconnect to the same address.
	Port = FindFreeLoopbackPort();
	std::string Out;
	if (bTls && RunShellCommand(std::string(JIX_PROSODY_SCRIPT) + " cert " + ShellQuote(Dir), &Out) != 0)
	{
		LastError = FString(Out);
		return false;
	}
	if (!RegisterMany(Accounts))
		return false;
	return StartProcess();
}

bool FProsodyServer::StartProcess()
{
	std::string Out;
	const int Rc = RunShellCommand(
	    std::string(JIX_PROSODY_SCRIPT) + " start " + ShellQuote(Dir) + " " + std::to_string(Port), &Out);
	if (Rc != 0)
	{
		LastError = FString(Out);
		Pid = 0;
		return false;
	}
	// The script's success is not enough: without a positive pid the server counts as not started.
	Pid = ReadPid();
	return Pid > 0;
}

// Gives 0 when the file is absent or holds no number, which callers treat as not running.
int32 FProsodyServer::ReadPid() const
{
	std::ifstream In((Dir + TEXT("/prosody.pid.run")).ToStdString());
	int32 Value = 0;
	In >> Value;
	return Value;
}

void FProsodyServer::Stop()
{
	if (Pid <= 0)
		return;
	// A process halted by SIGSTOP does not act on an ordinary termination signal until it is
	// continued.
	Thaw();
	RunShellCommand(std::string(JIX_PROSODY_SCRIPT) + " stop " + ShellQuote(Dir));
	Pid = 0;
}

bool FProsodyServer::Restart()
{
	Stop();
	return StartProcess();
}

bool FProsodyServer::Register(const FString& User, const FString& Password, const FString& Domain)
{
	std::string Out;
	if (RunShellCommand(std::string(JIX_PROSODY_SCRIPT) + " register " + ShellQuote(Dir) + " " + ShellQuote(User) +
	                        " " + ShellQuote(Password) + (Domain.IsEmpty() ? std::string() : " " + ShellQuote(Domain)),
	                    &Out) != 0)
	{
		LastError = FString(Out);
		return false;
	}
	if (!Domain.IsEmpty())
	{
		// The friendship helpers work on the main domain only.
		return true;
	}
	Passwords.Add(User, Password);
	return true;
}

bool FProsodyServer::RegisterMany(const TArray<TPair<FString, FString>>& Accounts)
{
	if (Accounts.Num() == 0)
		return true;
	// The first registration writes the config; the rest run eight at a time.
	if (!Register(Accounts[0].Key, Accounts[0].Value))
		return false;
	// With 20 accounts, index 0 is registered alone above, then 1 to 8, 9 to 16 and 17 to 19 run
	// as three batches, each ended by a "wait".
	std::string Script;
	for (int32 I = 1; I < Accounts.Num(); ++I)
	{
		Script += std::string(JIX_PROSODY_SCRIPT) + " register " + ShellQuote(Dir) + " " + ShellQuote(Accounts[I].Key) +
		          " " + ShellQuote(Accounts[I].Value) + " &\n";
		if (I % 8 == 0)
			Script += "wait\n";
		Passwords.Add(Accounts[I].Key, Accounts[I].Value);
	}
	Script += "wait\n";
	std::string Out;
	RunShellCommand("bash -c " + ShellQuote(FString(Script)), &Out);
	return true;
}

bool FProsodyServer::AddFriends(const FString& UserA, const FString& UserB)
{
	return SetFriendship(UserA, UserB, true);
}

bool FProsodyServer::RemoveFriends(const FString& UserA, const FString& UserB)
{
	return SetFriendship(UserA, UserB, false);
}

// Logs both accounts in on one libstrophe context, changes the relation from both sides and waits
// until both rosters show it. It blocks the calling thread, and works only for accounts whose
// passwords were remembered by this object.
bool FProsodyServer::SetFriendship(const FString& UserA, const FString& UserB, bool bFriends)
{
	const FString* PasswordA = Passwords.Find(UserA);
	const FString* PasswordB = Passwords.Find(UserB);
	if (!IsRunning() || !PasswordA || !PasswordB)
	{
		LastError = TEXT("server not running or account not registered here");
		return false;
	}
	xmpp_initialize();
	xmpp_ctx_t* Ctx = xmpp_ctx_new(nullptr, nullptr);
	const std::string Domain = GetDomain().ToStdString();
	FRosterSession Sessions[2];
	Sessions[0].User = UserA.ToStdString() + "@" + Domain;
	Sessions[1].User = UserB.ToStdString() + "@" + Domain;
	const FString* PasswordsOf[2] = {PasswordA, PasswordB};
	for (int I = 0; I < 2; ++I)
	{
		FRosterSession& Session = Sessions[I];
		Session.Conn = xmpp_conn_new(Ctx);
		xmpp_conn_set_flags(Session.Conn, XMPP_CONN_FLAG_DISABLE_TLS | XMPP_CONN_FLAG_DISABLE_SM);
		xmpp_conn_set_jid(Session.Conn, (Session.User + "/fixture").c_str());
		xmpp_conn_set_pass(Session.Conn, *(*PasswordsOf[I]));
		// No name, type or namespace filter is given, so OnRosterStanza sees every stanza and
		// sorts them itself. The handler keeps a pointer into Sessions, which outlives the
		// connections.
		xmpp_handler_add(Session.Conn, OnRosterStanza, nullptr, nullptr, nullptr, &Session);
		xmpp_connect_client(Session.Conn, *GetAddress(), uint16(Port), OnRosterConn, &Session);
	}
	// One deadline covers all the waits below: if logging in takes 4 seconds, 6 are left for the
	// rest.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// The callbacks run inside xmpp_run_once on this thread, so Done can read the sessions without
	// a lock. Done is tested first, so a condition that already holds succeeds without another
	// step.
	auto RunUntil = [&](const std::function<bool()>& Done)
	{
		while (!Done())
		{
			if (std::chrono::steady_clock::now() > Deadline || Sessions[0].bClosed || Sessions[1].bClosed)
				return false;
			xmpp_run_once(Ctx, 5);
		}
		return true;
	};
	bool bOk = RunUntil([&]() { return Sessions[0].bUp && Sessions[1].bUp; });
	// A server pushes roster changes only to clients that have asked for the roster, so the later
	// waits depend on this request.
	for (FRosterSession& Session : Sessions)
		xmpp_send_raw_string(Session.Conn, "<iq type='get' id='roster'><query xmlns='jabber:iq:roster'/></iq>");
	bOk = bOk && RunUntil([&]() { return Sessions[0].bRosterLoaded && Sessions[1].bRosterLoaded; });
	for (int I = 0; bOk && I < 2; ++I)
	{
		const std::string& Other = Sessions[1 - I].User;
		if (bFriends)
			xmpp_send_raw_string(Sessions[I].Conn, "<presence type='subscribe' to='%s'/>", Other.c_str());
		else
			xmpp_send_raw_string(Sessions[I].Conn,
			                     "<iq type='set' id='unfriend'><query xmlns='jabber:iq:roster'><item jid='%s' "
			                     "subscription='remove'/></query></iq>",
			                     Other.c_str());
	}
	if (bFriends)
	{
		// Each request shows in the other's roster (pending): approving it then makes the subscription mutual.
		bOk = bOk &&
		      RunUntil(
		          [&]()
		          { return Sessions[0].Roster.count(Sessions[1].User) && Sessions[1].Roster.count(Sessions[0].User); });
		for (int I = 0; bOk && I < 2; ++I)
			xmpp_send_raw_string(Sessions[I].Conn, "<presence type='subscribed' to='%s'/>",
			                     Sessions[1 - I].User.c_str());
		bOk = bOk &&
		      RunUntil([&]()
		               { return IsFriend(Sessions[0], Sessions[1].User) && IsFriend(Sessions[1], Sessions[0].User); });
	}
	else
	{
		// Two accounts that were already apart pass at once.
		bOk = bOk &&
		      RunUntil(
		          [&]()
		          { return IsStranger(Sessions[0], Sessions[1].User) && IsStranger(Sessions[1], Sessions[0].User); });
	}
	for (FRosterSession& Session : Sessions)
	{
		if (Session.bUp && !Session.bClosed)
			xmpp_disconnect(Session.Conn);
	}
	// Closing has its own 2 seconds, as the deadline above may be used up; the limit also ends the
	// loop for a session that never reports a close.
	const auto CloseBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	while ((!Sessions[0].bClosed || !Sessions[1].bClosed) && std::chrono::steady_clock::now() < CloseBy)
		xmpp_run_once(Ctx, 5);
	// Connections belong to the context, so they are released before it is freed.
	for (FRosterSession& Session : Sessions)
		xmpp_conn_release(Session.Conn);
	xmpp_ctx_free(Ctx);
	if (!bOk)
	{
		std::string State;
		for (FRosterSession& Session : Sessions)
		{
			// Gives text such as " ann@localhost up roster: bob@localhost=none", showing how far
			// each side got.
			State += " " + Session.User + (Session.bUp ? " up" : " down") + (Session.bRosterLoaded ? " roster:" : ":");
			for (const auto& [Jid, Sub] : Session.Roster)
				State += " " + Jid + "=" + Sub;
		}
		LastError = FString::Printf(TEXT("could not %s %s and %s;%s"), bFriends ? TEXT("befriend") : TEXT("part"),
		                            *UserA, *UserB, State.c_str());
	}
	return bOk;
}

// The halted process keeps its sockets open, so clients meet silence and not a disconnect.
void FProsodyServer::Freeze()
{
	if (Pid > 0)
		kill(Pid, SIGSTOP);
}

void FProsodyServer::Thaw()
{
	if (Pid > 0)
		kill(Pid, SIGCONT);
}
} // namespace JixTest
