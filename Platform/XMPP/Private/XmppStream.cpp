/*
 * Runs one client connection to an XMPP server without blocking on the socket, from the TCP
 * connect through TLS, authentication and resource binding to the exchange of stanzas. Start opens
 * the socket and repeated calls of Pump do the rest: read, feed the reader, act on its events,
 * write, check the deadline. State gives the phase of the connection and Step the reply awaited
 * during login. Output collects in Out until Flush can write it, and received stanzas collect in
 * Stanzas. Errors end in SetClosed, which keeps the first reason and releases the socket.
 */
#include "XmppStream.h"

#include "XmppModule.h"
#include "XmppStrophe.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace
{
constexpr double ConnectTimeoutSeconds = 10.0;
constexpr double LoginTimeoutSeconds = 30.0;
constexpr double CloseGraceSeconds = 2.0;
// Read per pump and stream before the others get their turn.
constexpr size_t ReadBudget = 1024 * 1024;
// Iterations a server may ask of SCRAM's key derivation (it runs on the XMPP thread).
constexpr int MaxScramIterations = 500000;
const char* const NsTls = "urn:ietf:params:xml:ns:xmpp-tls";
const char* const NsSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
const char* const NsBind = "urn:ietf:params:xml:ns:xmpp-bind";
const char* const NsSession = "urn:ietf:params:xml:ns:xmpp-session";
const char* const BindId = "bind_1";
const char* const SessionId = "session_1";

std::string Escape(const std::string& In)
{
	return XmppText::Escape(FString(In)).ToStdString();
}

std::string Base64Encode(const std::string& In)
{
	// EVP_EncodeBlock also writes a closing zero byte, hence the extra one. For 18 bytes the
	// buffer is 4 * 6 + 1 = 25, and the resize cuts it to 24.
	std::string Out(4 * ((In.size() + 2) / 3) + 1, '\0');
	const int Len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
	                                reinterpret_cast<const unsigned char*>(In.data()), int(In.size()));
	Out.resize(size_t(std::max(0, Len)));
	return Out;
}

bool Base64Decode(std::string In, std::string& Out)
{
	In.erase(
	    std::remove_if(In.begin(), In.end(), [](char C) { return C == ' ' || C == '\n' || C == '\r' || C == '\t'; }),
	    In.end());
	// SASL writes empty data as a single "=".
	if (In == "=")
		In.clear();
	if (In.size() % 4 != 0)
		return false;
	Out.assign(In.size() / 4 * 3 + 1, '\0');
	const int Len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(Out.data()),
	                                reinterpret_cast<const unsigned char*>(In.data()), int(In.size()));
	if (Len < 0)
		return false;
	// EVP_DecodeBlock counts the padding as decoded bytes. "QQ==" gives Len 3 and Pad 2, which
	// leaves the one real byte.
	size_t Pad = 0;
	if (!In.empty() && In.back() == '=')
		Pad = In.size() >= 2 && In[In.size() - 2] == '=' ? 2 : 1;
	Out.resize(size_t(Len) - Pad);
	return true;
}

std::string Hmac(const std::string& Key, const std::string& Data)
{
	unsigned char Digest[EVP_MAX_MD_SIZE];
	unsigned int Len = 0;
	HMAC(EVP_sha1(), Key.data(), int(Key.size()), reinterpret_cast<const unsigned char*>(Data.data()), Data.size(),
	     Digest, &Len);
	return std::string(reinterpret_cast<char*>(Digest), Len);
}

std::string Sha1(const std::string& Data)
{
	unsigned char Digest[SHA_DIGEST_LENGTH];
	SHA1(reinterpret_cast<const unsigned char*>(Data.data()), Data.size(), Digest);
	return std::string(reinterpret_cast<char*>(Digest), sizeof(Digest));
}

// The name as SCRAM writes it: ',' and '=' escaped.
std::string SaslName(const std::string& In)
{
	std::string Out;
	for (char C : In)
	{
		if (C == ',')
			Out += "=2C";
		else if (C == '=')
			Out += "=3D";
		else
			Out += C;
	}
	return Out;
}

// Ignores the prefix, which the server may choose: "stream:features" and "features" both match
// "features".
bool HasLocalName(const FXmppStanza& Element, const char* Local)
{
	const std::string& Name = Element.Name;
	const size_t Colon = Name.find(':');
	return (Colon == std::string::npos ? Name : Name.substr(Colon + 1)) == Local;
}

// The first child element's name other than "text": a stream or SASL error's condition.
std::string Condition(const FXmppStanza& Error)
{
	for (const std::unique_ptr<FXmppStanza>& Child : Error.Children)
	{
		if (Child->IsTag() && Child->Name != "text")
			return Child->Name;
	}
	return "undefined-condition";
}

FString SslErrorText()
{
	// Takes the oldest error and clears the rest, so that a later failure is not explained by
	// something left over from this one.
	const unsigned long Code = ERR_get_error();
	ERR_clear_error();
	if (Code == 0)
		return TEXT("the connection ended");
	char Buffer[256];
	ERR_error_string_n(Code, Buffer, sizeof(Buffer));
	return FString(Buffer);
}
} // namespace

// Owns both OpenSSL objects. Either may be null when the setup failed partway. The socket is not
// owned here; the stream closes it itself.
struct FXmppStream::FTls
{
	SSL_CTX* Ctx = nullptr;
	SSL* Ssl = nullptr;
	bool bHandshakeDone = false;
	~FTls()
	{
		if (Ssl)
			SSL_free(Ssl);
		if (Ctx)
			SSL_CTX_free(Ctx);
	}
};

struct FXmppStream::FScram
{
	std::string ClientNonce;
	std::string ClientFirstBare;
	std::string ServerSignature;
	bool bPlain = false;
};

FXmppStream::FXmppStream() = default;

FXmppStream::~FXmppStream()
{
	Tls.reset();
	if (Fd >= 0)
		close(Fd);
}

// Settings.Address must already be a numeric IPv4 or IPv6 address, as no name is looked up here.
// True means only that the connect is under way: Pump finds out how it ended. On false the stream
// is closed with its reason set and marked as a failed connect.
bool FXmppStream::Start(FXmppStreamSettings InSettings, double Now)
{
	Settings = std::move(InSettings);
	Clock = Now;
	Reader = std::make_unique<FXmppStreamReader>(Settings.Limits);
	sockaddr_storage Addr{};
	socklen_t AddrLen = 0;
	sockaddr_in* V4 = reinterpret_cast<sockaddr_in*>(&Addr);
	sockaddr_in6* V6 = reinterpret_cast<sockaddr_in6*>(&Addr);
	if (inet_pton(AF_INET, Settings.Address.c_str(), &V4->sin_addr) == 1)
	{
		V4->sin_family = AF_INET;
		V4->sin_port = htons(uint16(Settings.Port));
		AddrLen = sizeof(sockaddr_in);
	}
	else if (inet_pton(AF_INET6, Settings.Address.c_str(), &V6->sin6_addr) == 1)
	{
		V6->sin6_family = AF_INET6;
		V6->sin6_port = htons(uint16(Settings.Port));
		AddrLen = sizeof(sockaddr_in6);
	}
	else
	{
		SetClosed(TEXT("not a numeric address"), true);
		return false;
	}
	Fd = socket(Addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (Fd < 0)
	{
		SetClosed(FString(strerror(errno)), true);
		return false;
	}
	const int One = 1;
	setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
	setsockopt(Fd, SOL_SOCKET, SO_KEEPALIVE, &One, sizeof(One));
	State = EState::TcpConnecting;
	Deadline = Now + ConnectTimeoutSeconds;
	if (connect(Fd, reinterpret_cast<sockaddr*>(&Addr), AddrLen) != 0 && errno != EINPROGRESS)
	{
		SetClosed(FString(strerror(errno)), true);
		return false;
	}
	return true;
}

void FXmppStream::SetClosed(const FString& Reason, bool bConnectFailed)
{
	// The first reason wins, so callers may close again after a step that could already have
	// closed the stream. A Closed state without a reason does not count, and the reason is still
	// recorded.
	if (State == EState::Closed && !CloseReason.IsEmpty())
		return;
	State = EState::Closed;
	CloseReason = Reason;
	bConnectFailure = bConnectFailed;
	// References to Tls or Scram end here, so callers have to return without touching them.
	Tls.reset();
	Scram.reset();
	// The token is not kept past the stream's end.
	std::fill(Settings.Password.begin(), Settings.Password.end(), '\0');
	Settings.Password.clear();
	if (Fd >= 0)
	{
		close(Fd);
		Fd = -1;
	}
}

short FXmppStream::GetPollEvents() const
{
	// Writability is asked for only while something waits for it: the pending connect, unsent
	// output or TLS. Otherwise an idle socket, nearly always writable, would wake the poll at
	// once.
	short Events = POLLIN;
	if (State == EState::TcpConnecting || OutOffset < Out.size() || bWantWrite)
		Events |= POLLOUT;
	return Events;
}

bool FXmppStream::HasBufferedInput() const
{
	if (State == EState::Closed)
		return false;
	// Data that OpenSSL has already taken from the socket does not show up in poll, so the caller
	// has to pump again without waiting. The same goes for a pass that stopped at the read budget.
	return bBudgetSpent || (Tls && Tls->Ssl && SSL_has_pending(Tls->Ssl));
}

void FXmppStream::Send(const std::string& Xml)
{
	if (State == EState::LoggedIn)
		Queue(Xml);
}

void FXmppStream::Queue(const std::string& Xml)
{
	if (OutOffset > 0 && OutOffset == Out.size())
	{
		Out.clear();
		OutOffset = 0;
	}
	Out += Xml;
}

// A logged-in stream is closed politely: the closing tag is sent and Pump waits up to
// CloseGraceSeconds for the server's. In any other open state, including a second call during that
// wait, the connection ends at once.
void FXmppStream::Close(double Now)
{
	if (State == EState::LoggedIn)
	{
		Queue("</stream:stream>");
		bCloseSent = true;
		State = EState::Closing;
		Deadline = Now + CloseGraceSeconds;
		Flush();
		return;
	}
	if (State != EState::Closed)
		SetClosed(TEXT("closed by the client"));
}

// Unlike Close, sends no closing tag and gives no grace period; output still queued is lost.
void FXmppStream::Abort(const FString& Reason)
{
	if (Fd >= 0)
		shutdown(Fd, SHUT_RDWR);
	SetClosed(Reason);
}

// Has to be called repeatedly, as deadlines are only noticed here. The traffic and login flags
// describe this one call and are reset at its start. Deadlines are tested after the reading, so a
// login completed in this call still counts even if the time has just run out.
void FXmppStream::Pump(double Now)
{
	Clock = Now;
	bHadTraffic = false;
	bJustLoggedIn = false;
	bBudgetSpent = false;
	if (State == EState::Closed)
		return;
	if (State == EState::TcpConnecting)
	{
		pollfd Poll{Fd, POLLOUT, 0};
		if (poll(&Poll, 1, 0) == 1 && (Poll.revents & (POLLOUT | POLLERR | POLLHUP)))
		{
			int Error = 0;
			socklen_t Len = sizeof(Error);
			if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Len) != 0)
				Error = errno;
			// An error or hangup without a socket error must not pass for a connection, so a
			// refusal is assumed.
			if (Error == 0 && (Poll.revents & (POLLERR | POLLHUP)))
				Error = ECONNREFUSED;
			if (Error != 0)
			{
				SetClosed(FString(strerror(Error)), true);
				return;
			}
			OnTcpConnected();
		}
		else if (Now >= Deadline)
		{
			SetClosed(TEXT("connection timed out"), true);
			return;
		}
		else
		{
			return;
		}
	}
	if (State == EState::Negotiating && Step == EStep::TlsHandshake)
		ContinueTls();
	if (State != EState::Closed && (State != EState::Negotiating || Step != EStep::TlsHandshake))
	{
		if (ReadSome())
			HandleEvents();
	}
	if (State == EState::Closed)
		return;
	Flush();
	if (State == EState::Negotiating && Now >= Deadline)
		SetClosed(TEXT("login timed out"));
	else if (State == EState::Closing && Now >= Deadline)
		SetClosed(TEXT("stream closed"));
}

void FXmppStream::OnTcpConnected()
{
	State = EState::Negotiating;
	Deadline = Clock + LoginTimeoutSeconds;
	OpenStream();
}

// Runs after the TCP connect, after the TLS handshake and after authentication, since each of them
// begins a new XML document. The reader must forget the old one, and the server answers with a
// fresh set of features, which OnFeatures takes as the next step.
void FXmppStream::OpenStream()
{
	Reader->Reset();
	Step = EStep::WaitFeatures;
	Queue("<?xml version='1.0'?><stream:stream to='" + Escape(Settings.Domain) +
	      "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
}

void FXmppStream::ContinueTls()
{
	FTls& T = *Tls;
	const int Result = SSL_connect(T.Ssl);
	bWantWrite = false;
	if (Result == 1)
	{
		// The handshake does not fail on a bad certificate, so this is the place where it is
		// refused. The result is also X509_V_OK when the server sent none, hence the second test.
		// OpenStream must come only after both.
		const long Verify = SSL_get_verify_result(T.Ssl);
		if (Verify != X509_V_OK || !SSL_get0_peer_certificate(T.Ssl))
		{
			SetClosed(TEXT("TLS certificate refused: ") +
			          FString(Verify != X509_V_OK ? X509_verify_cert_error_string(Verify) : "no certificate"));
			return;
		}
		T.bHandshakeDone = true;
		bTls = true;
		OpenStream();
		return;
	}
	const int Error = SSL_get_error(T.Ssl, Result);
	if (Error == SSL_ERROR_WANT_READ)
		return;
	if (Error == SSL_ERROR_WANT_WRITE)
	{
		bWantWrite = true;
		return;
	}
	SetClosed(TEXT("TLS negotiation failed: ") + SslErrorText());
}

bool FXmppStream::ReadSome()
{
	char Buffer[64 * 1024];
	size_t Total = 0;
	bool bAny = false;
	// During the TLS handshake only the handshake reads the socket.
	while (State != EState::Closed && !(State == EState::Negotiating && Step == EStep::TlsHandshake))
	{
		// Tested before each read, so a pass can exceed the budget by less than one buffer of 64
		// KB.
		if (Total >= ReadBudget)
		{
			bBudgetSpent = true;
			break;
		}
		ssize_t Got = 0;
		if (Tls)
		{
			const int Result = SSL_read(Tls->Ssl, Buffer, int(sizeof(Buffer)));
			if (Result <= 0)
			{
				const int Error = SSL_get_error(Tls->Ssl, Result);
				if (Error == SSL_ERROR_WANT_READ)
					break;
				if (Error == SSL_ERROR_WANT_WRITE)
				{
					bWantWrite = true;
					break;
				}
				// Covers a proper TLS close and a connection that just ended without an error.
				// Both leave Got at 0 and are handled as the end of the stream below.
				if (Error == SSL_ERROR_ZERO_RETURN || (Error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
					Got = 0;
				else
				{
					SetClosed(TEXT("connection error: ") + SslErrorText());
					break;
				}
			}
			else
				Got = Result;
		}
		else
		{
			Got = recv(Fd, Buffer, sizeof(Buffer), 0);
			if (Got < 0)
			{
				if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
					break;
				SetClosed(TEXT("connection error: ") + FString(strerror(errno)));
				break;
			}
		}
		if (Got == 0)
		{
			// What was received before the end is handled first, since it may hold a stream error
			// whose reason says more than the general text below.
			HandleEvents();
			if (State != EState::Closed)
				SetClosed(State == EState::Negotiating ? FString(TEXT("the server closed the stream during login"))
				                                       : FString(TEXT("stream closed")));
			break;
		}
		Total += size_t(Got);
		bAny = true;
		bHadTraffic = true;
		if (!Reader->Feed(Buffer, size_t(Got)))
		{
			HandleEvents();
			if (State != EState::Closed)
				SetClosed(TEXT("malformed stream: ") + FString(Reader->GetError().c_str()));
			break;
		}
		HandleEvents();
	}
	return bAny;
}

void FXmppStream::Flush()
{
	while (State != EState::Closed && OutOffset < Out.size())
	{
		const size_t Left = Out.size() - OutOffset;
		if (Tls)
		{
			// Before the handshake is done the output stays queued, so that it goes out encrypted
			// afterwards.
			if (!Tls->bHandshakeDone)
				return;
			// SSL_write takes its length as an int, so one call is limited to 1 GB; the loop sends
			// the rest.
			const int Result = SSL_write(Tls->Ssl, Out.data() + OutOffset, int(std::min<size_t>(Left, 1 << 30)));
			if (Result <= 0)
			{
				const int Error = SSL_get_error(Tls->Ssl, Result);
				if (Error == SSL_ERROR_WANT_WRITE || Error == SSL_ERROR_WANT_READ)
				{
					bWantWrite = Error == SSL_ERROR_WANT_WRITE;
					return;
				}
				SetClosed(TEXT("connection error: ") + SslErrorText());
				return;
			}
			OutOffset += size_t(Result);
			bHadTraffic = true;
		}
		else
		{
			const ssize_t Sent = send(Fd, Out.data() + OutOffset, Left, MSG_NOSIGNAL);
			if (Sent < 0)
			{
				if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
					return;
				SetClosed(TEXT("connection error: ") + FString(strerror(errno)));
				return;
			}
			OutOffset += size_t(Sent);
			bHadTraffic = true;
		}
	}
	if (OutOffset == Out.size())
	{
		Out.clear();
		OutOffset = 0;
	}
}

void FXmppStream::HandleEvents()
{
	std::vector<FXmppStreamEvent>& Events = Reader->GetEvents();
	for (size_t I = 0; I < Events.size() && State != EState::Closed; ++I)
	{
		FXmppStreamEvent& Event = Events[I];
		switch (Event.Type)
		{
		case FXmppStreamEvent::EType::StreamOpened:
			if (!HasLocalName(*Event.Stanza, "stream"))
				SetClosed(TEXT("malformed stream: the root is not a stream"));
			break;
		case FXmppStreamEvent::EType::StreamClosed:
			if (!bCloseSent)
			{
				Queue("</stream:stream>");
				bCloseSent = true;
				Flush();
			}
			SetClosed(State == EState::Negotiating ? FString(TEXT("the server closed the stream during login"))
			                                       : FString(TEXT("stream closed")));
			break;
		case FXmppStreamEvent::EType::Dropped:
			// A reply lost during login would leave the negotiation stuck, so the stream ends.
			// Later only the sender and size are recorded and the stream goes on.
			if (State == EState::Negotiating)
				SetClosed(TEXT("oversized element during login"));
			else
				Dropped.push_back(FDropped{std::move(Event.From), Event.Bytes});
			break;
		case FXmppStreamEvent::EType::Stanza:
		{
			// Owned here: a restart of the stream inside the handling clears the reader's events.
			std::unique_ptr<FXmppStanza> Owned = std::move(Event.Stanza);
			FXmppStanza& Stanza = *Owned;
			// Matches a stream error under any prefix. A plain "error" without a prefix is not
			// taken for one.
			if (Stanza.Name == "stream:error" || (HasLocalName(Stanza, "error") && Stanza.Name != "error"))
			{
				OnStreamError(Stanza);
				break;
			}
			if (State == EState::Negotiating)
			{
				const bool bRestart = Step == EStep::WaitProceed || Step == EStep::WaitSasl;
				HandleNegotiation(Stanza);
				// A restart (TLS, authentication) began a new stream: what the old one still held is not read.
				if (bRestart && Step == EStep::WaitFeatures)
				{
					Events.clear();
					return;
				}
				// The handshake waits for more data. Events parsed from before the encryption are
				// dropped, so they cannot be taken for part of the encrypted stream.
				if (Step == EStep::TlsHandshake)
				{
					Events.clear();
					return;
				}
			}
			else if (State == EState::LoggedIn)
				Stanzas.push_back(std::move(Owned));
			break;
		}
		}
	}
	Events.clear();
}

void FXmppStream::OnStreamError(FXmppStanza& Error)
{
	std::string Text;
	if (FXmppStanza* TextChild = Error.FindChild("text"))
		Text = TextChild->GetText();
	if (Text.size() > 200)
		Text.resize(200);
	SetClosed(FString::Printf(TEXT("stream error: %s%s%s"), Condition(Error).c_str(), Text.empty() ? "" : ": ",
	                          Text.c_str()));
}

void FXmppStream::HandleNegotiation(FXmppStanza& Stanza)
{
	const char* Ns = Stanza.GetNs();
	switch (Step)
	{
	case EStep::WaitFeatures:
		if (HasLocalName(Stanza, "features"))
			OnFeatures(Stanza);
		return;
	case EStep::WaitProceed:
		if (Stanza.Name == "proceed" && Ns && strcmp(Ns, NsTls) == 0)
		{
			Tls = std::make_unique<FTls>();
			Tls->Ctx = SSL_CTX_new(TLS_client_method());
			if (Tls->Ctx)
			{
				SSL_CTX_set_min_proto_version(Tls->Ctx, TLS1_2_VERSION);
				// The default store (it honours SSL_CERT_FILE / SSL_CERT_DIR), read for each stream.
				SSL_CTX_set_default_verify_paths(Tls->Ctx);
				// Lets the handshake finish whatever the certificate is. The check is still made,
				// including the host name set below, and ContinueTls closes the stream unless its
				// result is OK. That way the exact reason can be reported.
				SSL_CTX_set_verify(Tls->Ctx, SSL_VERIFY_NONE, nullptr);
				Tls->Ssl = SSL_new(Tls->Ctx);
			}
			if (!Tls->Ssl)
			{
				SetClosed(TEXT("TLS negotiation failed: ") + SslErrorText());
				return;
			}
			// Partial writes let Flush advance OutOffset bit by bit. The moving buffer is needed
			// because Queue may reallocate Out between a write that could not finish and its
			// repetition.
			SSL_set_mode(Tls->Ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
			SSL_set_fd(Tls->Ssl, Fd);
			SSL_set_tlsext_host_name(Tls->Ssl, Settings.Domain.c_str());
			SSL_set1_host(Tls->Ssl, Settings.Domain.c_str());
			Step = EStep::TlsHandshake;
			ContinueTls();
		}
		else
			SetClosed(TEXT("TLS negotiation failed: the server refused STARTTLS"));
		return;
	case EStep::TlsHandshake:
		return;
	case EStep::WaitSasl:
		if (!Ns || strcmp(Ns, NsSasl) != 0)
			return;
		if (Stanza.Name == "challenge")
			OnSaslChallenge(Stanza.GetText());
		else if (Stanza.Name == "success")
			OnSaslSuccess(Stanza.GetText());
		else
		{
			const std::string Cond = Stanza.Name == "failure" ? Condition(Stanza) : std::string("not-authorized");
			SetClosed(FString::Printf(TEXT("%s: the server refused the login"), Cond.c_str()));
		}
		return;
	case EStep::WaitBind:
		// Only the reply with our own id counts; other stanzas that arrive meanwhile are ignored.
		if (Stanza.Name == "iq" && Stanza.GetId() && strcmp(Stanza.GetId(), BindId) == 0)
		{
			const char* Type = Stanza.GetAttribute("type");
			FXmppStanza* Bind = Stanza.FindChild("bind", NsBind);
			FXmppStanza* Jid = Bind ? Bind->FindChild("jid") : nullptr;
			if (!Type || strcmp(Type, "result") != 0 || !Jid)
			{
				SetClosed(TEXT("the server refused to bind the resource"));
				return;
			}
			BoundJid = FString(Jid->GetText().c_str());
			if (bSessionNeeded)
			{
				Queue(std::string("<iq type='set' id='") + SessionId + "'><session xmlns='" + NsSession + "'/></iq>");
				Step = EStep::WaitSession;
				return;
			}
			State = EState::LoggedIn;
			bJustLoggedIn = true;
		}
		return;
	case EStep::WaitSession:
		if (Stanza.Name == "iq" && Stanza.GetId() && strcmp(Stanza.GetId(), SessionId) == 0)
		{
			const char* Type = Stanza.GetAttribute("type");
			if (!Type || strcmp(Type, "result") != 0)
			{
				SetClosed(TEXT("the server refused the session"));
				return;
			}
			State = EState::LoggedIn;
			bJustLoggedIn = true;
		}
		return;
	}
}

// Called once for each features element, it picks the next step from what is already done: first
// TLS if the settings ask for it, then authentication, then binding. With bUseSSL off TLS is
// skipped even if offered. A session request follows the binding only when the server lists it and
// does not mark it optional.
void FXmppStream::OnFeatures(FXmppStanza& Features)
{
	if (!bTls && Settings.bUseSSL)
	{
		if (!Features.FindChild("starttls", NsTls))
		{
			SetClosed(TEXT("TLS required but the server does not offer it"));
			return;
		}
		Queue(std::string("<starttls xmlns='") + NsTls + "'/>");
		Step = EStep::WaitProceed;
		return;
	}
	if (!bAuthenticated)
	{
		FXmppStanza* Mechanisms = Features.FindChild("mechanisms", NsSasl);
		if (!Mechanisms || !StartSasl(*Mechanisms))
			SetClosed(TEXT("not-authorized: the server offers no supported authentication"));
		return;
	}
	if (!Features.FindChild("bind", NsBind))
	{
		SetClosed(TEXT("the server offers no resource binding"));
		return;
	}
	FXmppStanza* Session = Features.FindChild("session", NsSession);
	bSessionNeeded = Session && !Session->FindChild("optional");
	Queue(std::string("<iq type='set' id='") + BindId + "'><bind xmlns='" + NsBind + "'><resource>" +
	      Escape(Settings.Resource) + "</resource></bind></iq>");
	Step = EStep::WaitBind;
}

bool FXmppStream::StartSasl(FXmppStanza& Mechanisms)
{
	bool bScram = false, bPlain = false;
	for (const std::unique_ptr<FXmppStanza>& Child : Mechanisms.Children)
	{
		if (Child->Name != "mechanism")
			continue;
		const std::string Name = Child->GetText();
		bScram = bScram || Name == "SCRAM-SHA-1";
		bPlain = bPlain || Name == "PLAIN";
	}
	if (!bScram && !bPlain)
		return false;
	Scram = std::make_unique<FScram>();
	Step = EStep::WaitSasl;
	if (!bScram)
	{
		// PLAIN only where the server offers nothing better.
		Scram->bPlain = true;
		std::string Message;
		Message += '\0';
		Message += Settings.Node;
		Message += '\0';
		Message += Settings.Password;
		Queue(std::string("<auth xmlns='") + NsSasl + "' mechanism='PLAIN'>" + Base64Encode(Message) + "</auth>");
		std::fill(Message.begin(), Message.end(), '\0');
		return true;
	}
	unsigned char Random[18];
	// The 18 random bytes become 24 base64 characters without padding. That alphabet has no comma,
	// which would split the SCRAM message.
	if (RAND_bytes(Random, sizeof(Random)) != 1)
		return false;
	Scram->ClientNonce = Base64Encode(std::string(reinterpret_cast<char*>(Random), sizeof(Random)));
	Scram->ClientFirstBare = "n=" + SaslName(Settings.Node) + ",r=" + Scram->ClientNonce;
	Queue(std::string("<auth xmlns='") + NsSasl + "' mechanism='SCRAM-SHA-1'>" +
	      Base64Encode("n,," + Scram->ClientFirstBare) + "</auth>");
	return true;
}

void FXmppStream::OnSaslChallenge(const std::string& Data)
{
	std::string ServerFirst;
	// PLAIN has no challenge, and SCRAM has exactly one here: a filled ServerSignature shows that
	// it was already answered, so a second one ends the login.
	if (!Scram || Scram->bPlain || !Scram->ServerSignature.empty() || !Base64Decode(Data, ServerFirst))
	{
		SetClosed(TEXT("not-authorized: unexpected authentication challenge"));
		return;
	}
	std::string Nonce, Salt64;
	long Iterations = 0;
	size_t At = 0;
	// Only the first two characters of a part are split off, as values may contain '=' themselves.
	// "r=abc,s=QQ==,i=4096" gives the nonce "abc", the salt "QQ==" and 4096 iterations.
	while (At <= ServerFirst.size())
	{
		size_t End = ServerFirst.find(',', At);
		if (End == std::string::npos)
			End = ServerFirst.size();
		const std::string Part = ServerFirst.substr(At, End - At);
		if (Part.size() >= 2 && Part[1] == '=')
		{
			const std::string Value = Part.substr(2);
			if (Part[0] == 'r')
				Nonce = Value;
			else if (Part[0] == 's')
				Salt64 = Value;
			else if (Part[0] == 'i')
				Iterations = strtol(Value.c_str(), nullptr, 10);
			else if (Part[0] == 'm')
				Iterations = -1;
		}
		At = End + 1;
	}
	std::string Salt;
	// The server's nonce must begin with ours and add something of its own, which ties the reply
	// to this login. An iteration count that is not a number is read as 0 and refused here too.
	if (Nonce.size() <= Scram->ClientNonce.size() ||
	    Nonce.compare(0, Scram->ClientNonce.size(), Scram->ClientNonce) != 0 || !Base64Decode(Salt64, Salt) ||
	    Salt.empty() || Iterations < 1 || Iterations > MaxScramIterations)
	{
		SetClosed(TEXT("not-authorized: malformed authentication challenge"));
		return;
	}
	std::string Salted(SHA_DIGEST_LENGTH, '\0');
	PKCS5_PBKDF2_HMAC_SHA1(Settings.Password.data(), int(Settings.Password.size()),
	                       reinterpret_cast<const unsigned char*>(Salt.data()), int(Salt.size()), int(Iterations),
	                       SHA_DIGEST_LENGTH, reinterpret_cast<unsigned char*>(Salted.data()));
	const std::string ClientKey = Hmac(Salted, "Client Key");
	const std::string StoredKey = Sha1(ClientKey);
	const std::string FinalBare = "c=biws,r=" + Nonce;
	// Uses the server's message exactly as received, since both sides sign this text and one
	// differing byte would spoil the proof.
	const std::string AuthMessage = Scram->ClientFirstBare + "," + ServerFirst + "," + FinalBare;
	const std::string Signature = Hmac(StoredKey, AuthMessage);
	std::string Proof = ClientKey;
	// Both strings are 20-byte SHA-1 results, so the index fits both. Because XOR undoes itself,
	// the server can recover the client key from the proof and compare its hash, while the
	// password itself is never sent.
	for (size_t I = 0; I < Proof.size(); ++I)
		Proof[I] = char(Proof[I] ^ Signature[I]);
	Scram->ServerSignature = Hmac(Hmac(Salted, "Server Key"), AuthMessage);
	Queue(std::string("<response xmlns='") + NsSasl + "'>" + Base64Encode(FinalBare + ",p=" + Base64Encode(Proof)) +
	      "</response>");
}

void FXmppStream::OnSaslSuccess(const std::string& Data)
{
	if (Scram && !Scram->bPlain)
	{
		std::string Final;
		const std::string Expected = "v=" + Base64Encode(Scram->ServerSignature);
		// With SCRAM the server has to prove itself as well, by returning the signature computed
		// in OnSaslChallenge. An empty signature means that success came without any challenge,
		// and that is refused.
		if (Scram->ServerSignature.empty() || !Base64Decode(Data, Final) || Final != Expected)
		{
			SetClosed(TEXT("not-authorized: the server did not prove it knows the account"));
			return;
		}
	}
	Scram.reset();
	bAuthenticated = true;
	std::fill(Settings.Password.begin(), Settings.Password.end(), '\0');
	Settings.Password.clear();
	OpenStream();
}
