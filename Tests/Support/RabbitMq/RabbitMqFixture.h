// A private RabbitMQ for tests, with the STOMP and Web-STOMP plugins: its own node name, epmd, ports and data
// folder under a temporary directory, on 127.0.0.1 only, through rabbitmq.sh; stopped by its PIDs. The broker
// boots in several seconds, so a suite starts it early (StartAsync) and waits only when a test needs it.
// Accounts are created at boot from a definitions file: every account's password is its test token, so a wrong
// token is refused. Every account may use the virtual host "127.0.0.1", the host the endpoints name.
#pragma once

#include "CoreMinimal.h"
#include "TestSupport.h"

namespace JixTest
{
class FRabbitMqServer
{
public:
	~FRabbitMqServer();

	static bool IsInstalled();

	// Picks free ports, writes the configuration and starts the broker without waiting for it.
	bool StartAsync(const TArray<TPair<FString, FString>>& Accounts);
	// Waits until both STOMP listeners accept connections (at most MaxSeconds of real time).
	bool WaitReady(double MaxSeconds = 60.0);
	// StartAsync and WaitReady.
	bool Start(const TArray<TPair<FString, FString>>& Accounts);
	// Stops the broker and its epmd (TERM, wait, KILL); the data folder stays for a restart.
	void Stop();
	// Starts again on the same ports with the same data and waits for it.
	bool Restart();
	// Stops and deletes the directory.
	void Destroy();

	bool IsRunning() const { return bRunning; }
	int32 GetStompPort() const { return StompPort; }
	int32 GetWebStompPort() const { return WebStompPort; }
	FString GetTcpUrl() const { return FString::Printf(TEXT("tcp://127.0.0.1:%d"), StompPort); }
	FString GetWebSocketUrl() const { return FString::Printf(TEXT("ws://127.0.0.1:%d/ws"), WebStompPort); }
	// WebSocket over TLS; the certificate names "localhost" only and is signed by GetCaFile().
	int32 GetSecureWebStompPort() const { return SecureWebStompPort; }
	FString GetSecureWebSocketUrl(const TCHAR* Host = TEXT("localhost")) const
	{
		return FString::Printf(TEXT("wss://%s:%d/ws"), Host, SecureWebStompPort);
	}
	FString GetCaFile() const { return Dir + TEXT("/tls/ca.crt"); }
	const FString& GetDirectory() const { return Dir; }
	const FString& GetLastError() const { return LastError; }

private:
	bool Launch();

	FString Dir;
	int32 StompPort = 0;
	int32 WebStompPort = 0;
	int32 SecureWebStompPort = 0;
	int32 AmqpPort = 0;
	int32 DistPort = 0;
	int32 EpmdPort = 0;
	bool bRunning = false;
	bool bReady = false;
	FString LastError;
};

// One broker for a whole test program: Register (at static-initialisation time) names its accounts and adds a
// global test environment that starts the broker before the first test and stops it after the last; Require
// waits for it.
class FSharedRabbitMq
{
public:
	static bool Register(const TArray<TPair<FString, FString>>& Accounts);
	static FRabbitMqServer& Get();
	// True when the broker runs.
	static bool Require();
};

// A loopback TCP port nothing listens on (bound, read and released).
int32 FindUnusedLoopbackPort();
} // namespace JixTest

// Tests start with this: fails under CI when RabbitMQ is missing, skips elsewhere.
#define REQUIRE_RABBITMQ()                                                                                             \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!JixTest::FSharedRabbitMq::Require())                                                                      \
		{                                                                                                              \
			if (JixTest::IsCI())                                                                                       \
				FAIL() << "RabbitMQ is not available: " << *JixTest::FSharedRabbitMq::Get().GetLastError();            \
			GTEST_SKIP() << "RabbitMQ is not installed";                                                               \
		}                                                                                                              \
	} while (0)
