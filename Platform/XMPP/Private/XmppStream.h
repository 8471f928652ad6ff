// One client stream of the XMPP thread, on our own socket, OpenSSL and stream reader: TCP connect, STARTTLS with a
// checked certificate, SASL (SCRAM-SHA-1, else PLAIN), resource binding, then stanzas both ways. Every inbound byte
// goes through FXmppStreamReader, so a stanza costs time linear in its size and an oversized one is dropped without
// ending the stream. XMPP thread only; nothing here blocks (the thread polls GetFd with GetPollEvents).
#pragma once

#include "CoreMinimal.h"
#include "XmppStreamReader.h"

#include <memory>
#include <string>
#include <vector>

struct FXmppStreamSettings
{
	std::string Address;
	int32 Port = 5222;
	// The JID's parts.
	std::string Node;
	std::string Domain;
	std::string Resource;
	std::string Password;
	bool bUseSSL = true;
	FXmppStreamLimits Limits;
};

class FXmppStream
{
public:
	enum class EState : uint8
	{
		TcpConnecting,
		Negotiating,
		LoggedIn,
		Closing,
		Closed,
	};

	FXmppStream();
	~FXmppStream();

	// Now: a monotonic clock in seconds, the same for every call.
	// Starts the TCP connect; false (with GetCloseReason) when it cannot even start.
	bool Start(FXmppStreamSettings InSettings, double Now);
	// Connects, negotiates, reads and writes as far as the socket allows without waiting.
	void Pump(double Now);
	// Queues raw XML (logged in only).
	void Send(const std::string& Xml);
	// Logged in: sends the stream's end and waits a moment for the server's; otherwise closes at once.
	void Close(double Now);
	// Ends the stream at once from this side.
	void Abort(const FString& Reason);

	EState GetState() const { return State; }
	int GetFd() const { return Fd; }
	// What poll should wait for: always input, output while connecting or while bytes wait to go.
	short GetPollEvents() const;
	// TLS holds decrypted input that poll cannot see, or the read budget of the last pump ran out.
	bool HasBufferedInput() const;
	// The TCP connect itself failed (refused, unreachable, timed out): the next address may be tried.
	bool IsConnectFailure() const { return bConnectFailure; }
	const FString& GetCloseReason() const { return CloseReason; }
	const FString& GetBoundJid() const { return BoundJid; }

	// Taken by the thread after each pump.
	std::vector<std::unique_ptr<FXmppStanza>> Stanzas;
	struct FDropped
	{
		std::string From;
		uint64 Bytes = 0;
	};
	std::vector<FDropped> Dropped;
	// Set once when the login completed during the last pump.
	bool bJustLoggedIn = false;
	// Bytes went either way during the last pump.
	bool bHadTraffic = false;

private:
	enum class EStep : uint8
	{
		WaitFeatures,
		WaitProceed,
		TlsHandshake,
		WaitSasl,
		WaitBind,
		WaitSession,
	};

	void SetClosed(const FString& Reason, bool bConnectFailed = false);
	void OnTcpConnected();
	void OpenStream();
	void ContinueTls();
	bool ReadSome();
	void Flush();
	void Queue(const std::string& Xml);
	void HandleEvents();
	void HandleNegotiation(FXmppStanza& Stanza);
	void OnFeatures(FXmppStanza& Features);
	bool StartSasl(FXmppStanza& Mechanisms);
	void OnSaslChallenge(const std::string& Data);
	void OnSaslSuccess(const std::string& Data);
	void OnStreamError(FXmppStanza& Error);

	FXmppStreamSettings Settings;
	EState State = EState::Closed;
	EStep Step = EStep::WaitFeatures;
	int Fd = -1;
	bool bConnectFailure = false;
	FString CloseReason;
	FString BoundJid;
	// Connect, login and close deadlines run on real time (a test's manual clock must not cut a login short).
	double Deadline = 0.0;
	double Clock = 0.0;
	bool bTls = false;
	bool bAuthenticated = false;
	bool bSessionNeeded = false;
	bool bWantWrite = false;
	bool bBudgetSpent = false;
	bool bCloseSent = false;
	std::string Out;
	size_t OutOffset = 0;
	std::unique_ptr<FXmppStreamReader> Reader;
	struct FTls;
	std::unique_ptr<FTls> Tls;
	struct FScram;
	std::unique_ptr<FScram> Scram;
};
