/*
 * Drives a RabbitMQ broker through rabbitmq.sh. StartAsync creates the directory, writes the
 * accounts file, chooses six ports and launches; WaitReady then blocks until the script reports
 * the broker up. Directory, ports and accounts file outlive Stop, which is what lets Restart
 * launch the same broker again, while Destroy gives the directory up.
 */
#include "RabbitMqFixture.h"
#include "ShellCommand.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#ifndef JIX_RABBITMQ_SCRIPT
#error "JIX_RABBITMQ_SCRIPT must name rabbitmq.sh"
#endif

namespace
{

// Free loopback ports, kept bound until all are chosen so no two coincide.
TArray<int32> FreePorts(int32 Count)
{
	// A socket that cannot be opened or bound adds no port, so the result can be shorter than
	// Count; callers compare its size before using it.
	TArray<int32> Ports;
	TArray<int> Fds;
	for (int32 I = 0; I < Count; ++I)
	{
		const int Fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in Addr{};
		Addr.sin_family = AF_INET;
		Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Len = sizeof(Addr);
		if (Fd >= 0 && bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0 &&
		    getsockname(Fd, reinterpret_cast<sockaddr*>(&Addr), &Len) == 0)
			Ports.Add(ntohs(Addr.sin_port));
		Fds.Add(Fd);
	}
	for (int Fd : Fds)
	{
		if (Fd >= 0)
			close(Fd);
	}
	return Ports;
}
} // namespace

namespace JixTest
{
int32 FindUnusedLoopbackPort()
{
	const TArray<int32> Ports = FreePorts(1);
	return Ports.Num() == 1 ? Ports[0] : 0;
}

FRabbitMqServer::~FRabbitMqServer()
{
	Destroy();
}

bool FRabbitMqServer::IsInstalled()
{
	return RunShellCommand("test -x /usr/lib/rabbitmq/bin/rabbitmq-server && command -v epmd >/dev/null") == 0;
}

bool FRabbitMqServer::StartAsync(const TArray<TPair<FString, FString>>& Accounts)
{
	// A later StartAsync reuses the directory but rewrites the accounts and picks new ports.
	if (Dir.IsEmpty())
	{
		char Template[] = "/tmp/jix-rabbitmq-XXXXXX";
		if (!mkdtemp(Template))
		{
			LastError = TEXT("mkdtemp failed");
			return false;
		}
		Dir = FString(Template);
	}
	{
		std::ofstream Out((Dir + TEXT("/accounts")).ToStdString());
		for (const TPair<FString, FString>& Account : Accounts)
			Out << Account.Key.ToStdString() << ' ' << Account.Value.ToStdString() << '\n';
	}
	const TArray<int32> Ports = FreePorts(6);
	if (Ports.Num() != 6)
	{
		LastError = TEXT("no free ports");
		return false;
	}
	StompPort = Ports[0];
	WebStompPort = Ports[1];
	AmqpPort = Ports[2];
	DistPort = Ports[3];
	EpmdPort = Ports[4];
	SecureWebStompPort = Ports[5];
	return Launch();
}

bool FRabbitMqServer::Launch()
{
	std::string Out;
	// The script takes its arguments by position: the secure Web-STOMP port comes last, after the
	// accounts file, not beside the plain one.
	const std::string Command =
	    std::string(JIX_RABBITMQ_SCRIPT) + " start " + ShellQuote(Dir) + " " + std::to_string(StompPort) + " " +
	    std::to_string(WebStompPort) + " " + std::to_string(AmqpPort) + " " + std::to_string(DistPort) + " " +
	    std::to_string(EpmdPort) + " " + ShellQuote(Dir + TEXT("/accounts")) + " " + std::to_string(SecureWebStompPort);
	if (RunShellCommand(Command, &Out) != 0)
	{
		LastError = FString(Out);
		return false;
	}
	// Running means only that the start command succeeded. Clearing bReady makes the next
	// WaitReady ask the script again, also after a restart.
	bRunning = true;
	bReady = false;
	return true;
}

bool FRabbitMqServer::WaitReady(double)
{
	if (!bRunning)
		return false;
	if (bReady)
		return true;
	std::string Out;
	if (RunShellCommand(std::string(JIX_RABBITMQ_SCRIPT) + " wait " + ShellQuote(Dir), &Out) != 0)
	{
		LastError = FString(Out);
		return false;
	}
	// Remembered so that further calls return at once without running the script.
	bReady = true;
	return true;
}

bool FRabbitMqServer::Start(const TArray<TPair<FString, FString>>& Accounts)
{
	return StartAsync(Accounts) && WaitReady();
}

void FRabbitMqServer::Stop()
{
	if (Dir.IsEmpty() || !bRunning)
		return;
	RunShellCommand(std::string(JIX_RABBITMQ_SCRIPT) + " stop " + ShellQuote(Dir));
	bRunning = false;
	bReady = false;
}

bool FRabbitMqServer::Restart()
{
	Stop();
	// Goes straight to Launch, since StartAsync would choose new ports and break the URLs tests
	// already hold.
	return Launch() && WaitReady();
}

void FRabbitMqServer::Destroy()
{
	Stop();
	if (!Dir.IsEmpty())
		RunShellCommand("rm -rf " + ShellQuote(Dir));
	// With no directory left, a second Destroy, such as the destructor's, does nothing, and a new
	// StartAsync makes a fresh one.
	Dir.Empty();
}
} // namespace JixTest
