// A small scripted STOMP broker on a loopback TCP port, for what a real broker will not do on demand: refuse a
// CONNECT, send no receipts, deliver a message before its receipt, drop a connection, send a frame that is too
// large. By default it acts as a tiny broker: CONNECT gives CONNECTED, SUBSCRIBE/UNSUBSCRIBE/SEND give receipts,
// and a SEND reaches every subscription of its destination on every connection. It runs on its own thread.
#pragma once

#include "StompFrame.h"

#include "CoreMinimal.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace JixTest
{
class FFakeStompBroker
{
public:
	struct FOptions
	{
		bool bRefuseConnect = false;
		bool bSendReceipts = true;
		// Receipts for UNSUBSCRIBE (when receipts are on).
		bool bSendUnsubscribeReceipts = true;
		// A SUBSCRIBE is first answered with a MESSAGE on it, then (when receipts are on) its receipt.
		bool bMessageBeforeReceipt = false;
		// Answer CONNECT with CONNECTED and then close the connection.
		bool bDropAfterConnected = false;
		// Read CONNECT and answer nothing (a half-open broker, a hung load balancer).
		bool bSilentConnect = false;
		std::string Session = "fake-session";
		std::string HeartBeat = "0,0";
	};

	FFakeStompBroker();
	~FFakeStompBroker();

	bool Start();
	void Stop();
	int32 GetPort() const { return Port; }
	FString GetUrl() const { return FString::Printf(TEXT("tcp://127.0.0.1:%d"), Port); }

	void SetOptions(const FOptions& InOptions);
	// Closes every open connection; the listener stays.
	void DropAll();
	// Writes raw bytes to every open connection.
	void SendRawToAll(const std::string& Bytes);

	// Every frame received so far, in arrival order, and how many connections were accepted.
	std::vector<FStompFrame> GetReceived() const;
	int32 CountReceived(const std::string& Command) const;
	int32 GetNumAccepted() const { return NumAccepted.load(); }
	int32 GetNumOpen() const;

private:
	struct FSession;
	void Run();
	void HandleFrame(FSession& Session, const FStompFrame& Frame);
	void Deliver(const std::string& Destination, const std::string& Body);

	int ListenFd = -1;
	int32 Port = 0;
	std::thread Thread;
	std::atomic<bool> bStop{false};
	std::atomic<int32> NumAccepted{0};
	mutable std::mutex Mutex;
	FOptions Options;
	std::vector<std::unique_ptr<FSession>> Sessions;
	std::vector<FStompFrame> Received;
	bool bDropRequested = false;
	std::string RawToAll;
	uint64 MessageCounter = 0;
};
} // namespace JixTest
