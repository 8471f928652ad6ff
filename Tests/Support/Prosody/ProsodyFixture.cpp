#include "ProsodyFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#ifndef JIX_PROSODY_SCRIPT
#error "JIX_PROSODY_SCRIPT must name tools/prosody.sh"
#endif

namespace
{
int RunCommand(const std::string& Command, std::string* Output = nullptr)
{
	FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
	if (!Pipe)
		return -1;
	char Buf[512];
	std::string Out;
	while (fgets(Buf, sizeof(Buf), Pipe))
		Out += Buf;
	const int Status = pclose(Pipe);
	if (Output)
		*Output = Out;
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string Quote(const FString& S)
{
	return "'" + S.Replace(TEXT("'"), TEXT("'\\''")).ToStdString() + "'";
}
} // namespace

int32 JixTest::FindFreeLoopbackPort()
{
	int Fd = socket(AF_INET, SOCK_STREAM, 0);
	if (Fd < 0)
		return 0;
	sockaddr_in Addr{};
	Addr.sin_family = AF_INET;
	Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	Addr.sin_port = 0;
	socklen_t Len = sizeof(Addr);
	int32 Result = 0;
	if (bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0 &&
	    getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len) == 0)
		Result = ntohs(Addr.sin_port);
	close(Fd);
	return Result;
}

namespace JixTest
{
FProsodyServer::~FProsodyServer()
{
	Destroy();
}

void FProsodyServer::Destroy()
{
	Stop();
	if (!Dir.IsEmpty())
		RunCommand("rm -rf " + Quote(Dir));
	Dir.Empty();
}

bool FProsodyServer::IsInstalled()
{
	return RunCommand("command -v prosody >/dev/null && command -v prosodyctl >/dev/null") == 0;
}

bool FProsodyServer::Start(const TArray<TPair<FString, FString>>& Accounts, const TArray<FString>& Friends, bool bTls)
{
	if (Dir.IsEmpty())
	{
		char Template[] = "/tmp/jix-prosody-XXXXXX";
		if (!mkdtemp(Template))
		{
			LastError = TEXT("mkdtemp failed");
			return false;
		}
		Dir = FString(Template);
	}
	{
		std::ofstream Groups((Dir + TEXT("/groups.txt")).ToStdString());
		Groups << "[Friends]\n";
		for (const FString& Friend : Friends)
			Groups << *Friend << "@localhost\n";
	}
	Port = FindFreeLoopbackPort();
	std::string Out;
	if (bTls && RunCommand(std::string(JIX_PROSODY_SCRIPT) + " cert " + Quote(Dir), &Out) != 0)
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
	const int Rc =
	    RunCommand(std::string(JIX_PROSODY_SCRIPT) + " start " + Quote(Dir) + " " + std::to_string(Port), &Out);
	if (Rc != 0)
	{
		LastError = FString(Out);
		Pid = 0;
		return false;
	}
	Pid = ReadPid();
	return Pid > 0;
}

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
	Thaw();
	RunCommand(std::string(JIX_PROSODY_SCRIPT) + " stop " + Quote(Dir));
	Pid = 0;
}

bool FProsodyServer::Restart()
{
	Stop();
	return StartProcess();
}

bool FProsodyServer::Register(const FString& User, const FString& Password)
{
	std::string Out;
	if (RunCommand(std::string(JIX_PROSODY_SCRIPT) + " register " + Quote(Dir) + " " + Quote(User) + " " +
	                   Quote(Password),
	               &Out) != 0)
	{
		LastError = FString(Out);
		return false;
	}
	return true;
}

bool FProsodyServer::RegisterMany(const TArray<TPair<FString, FString>>& Accounts)
{
	if (Accounts.Num() == 0)
		return true;
	// The first registration writes the config; the rest run eight at a time.
	if (!Register(Accounts[0].Key, Accounts[0].Value))
		return false;
	std::string Script;
	for (int32 I = 1; I < Accounts.Num(); ++I)
	{
		Script += std::string(JIX_PROSODY_SCRIPT) + " register " + Quote(Dir) + " " + Quote(Accounts[I].Key) + " " +
		          Quote(Accounts[I].Value) + " &\n";
		if (I % 8 == 0)
			Script += "wait\n";
	}
	Script += "wait\n";
	std::string Out;
	RunCommand("bash -c " + Quote(FString(Script)), &Out);
	return true;
}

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
