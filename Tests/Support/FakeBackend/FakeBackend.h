// Fake backend for tests: a cpp-httplib server on 127.0.0.1 and an ephemeral port, in the test process.
//
// Contract:
// - Routes are set per test by verb and path; every request is recorded before it is answered. A path may hold
//   "{name}" segments, each matching one path segment, handed to the handler in FFakeRequest::PathParams; an exact
//   route wins over a pattern, patterns are tried in the order they were set.
// - Handlers run on the server's worker threads; all public methods are thread-safe.
// - Stop() may be called at any time, also while requests are in flight or hanging; it releases
//   every delayed or hanging handler first, so it never waits for a hang.
// - The client must not offer brotli; the server is tuned for load (backlog, worker pool, TCP_NODELAY,
//   keep-alive count).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace JixTest
{

/** Compares header names ignoring ASCII case, as HTTP does. */
struct FCaseInsensitiveLess
{
	bool operator()(const std::string& A, const std::string& B) const;
};

/** One request as the server received it. */
struct FFakeRequest
{
	std::string Verb;
	/** The path without the query. */
	std::string Path;
	/** The request target as sent: path plus the raw query. */
	std::string Target;
	/** Query parameters, repeated ones kept in order. */
	std::multimap<std::string, std::string> Query;
	std::multimap<std::string, std::string, FCaseInsensitiveLess> Headers;
	std::string Body;
	/** The client's port: equal ports on successive requests mean the connection was reused. */
	int RemotePort = -1;
	/** The segments the route's "{name}" segments matched, by name. */
	std::map<std::string, std::string> PathParams;

	/** First value of a header, or empty. */
	std::string GetHeader(const std::string& Name) const;
	bool HasHeader(const std::string& Name) const;
	/** Every value of a query parameter, in order. */
	std::vector<std::string> GetQueryValues(const std::string& Name) const;
	/** The segment a "{Name}" segment of the route matched, or empty. */
	std::string GetPathParam(const std::string& Name) const;
};

/** What the server answers. */
struct FFakeResponse
{
	int Status = 200;
	std::string ContentType = "application/json";
	std::string Body;
	/** Extra headers; a name may repeat (for example "Set-Cookie"). */
	std::vector<std::pair<std::string, std::string>> Headers;
	/** Wait this long (wall clock) before answering. */
	double DelaySeconds = 0.0;
	/** Never answer; released by Stop() or ReleaseHangs(). */
	bool bHang = false;
	/** Send the headers and part of the body, then close the connection. */
	bool bCloseMidBody = false;
	/** Close the connection without sending a single byte of an answer. */
	bool bDropConnection = false;
	/** Body sent in pieces of this size (0: at once), so a client sees download progress. */
	size_t ChunkSize = 0;
	/** Stream a chunked body without end (64 KB a millisecond) until the client goes away or the server stops. */
	bool bEndlessBody = false;

	static FFakeResponse Json(int Status, std::string Body);
	static FFakeResponse Text(int Status, std::string Body);
};

using FFakeHandler = std::function<FFakeResponse(const FFakeRequest&)>;

/** A self-signed certificate for 127.0.0.1 and localhost, made at run time. */
struct FTestCertificate
{
	std::string CertFile;
	std::string KeyFile;

	/** Writes a new key and certificate into Directory. */
	static bool Create(const std::string& Directory, const std::string& Name, FTestCertificate& Out);
};

/** Creates a fresh temporary directory and returns its path. */
std::string MakeTempDirectory(const std::string& Prefix);

/** A fresh temporary directory, removed with everything in it when the object goes. */
class FScopedTempDirectory
{
public:
	explicit FScopedTempDirectory(const std::string& Prefix);
	~FScopedTempDirectory();
	FScopedTempDirectory(const FScopedTempDirectory&) = delete;
	FScopedTempDirectory& operator=(const FScopedTempDirectory&) = delete;
	/** Empty when it could not be made. */
	const std::string& GetPath() const { return Path; }

private:
	std::string Path;
};

class FFakeBackend
{
public:
	struct FOptions
	{
		bool bTls = false;
		/** Worker threads; each keep-alive connection holds one while open. */
		size_t WorkerCount = 256;
		/** How long an idle connection stays open; also how long a new connection may take to send its first
		 * request, so at least 1 (at 0 the server would close a connection whose request came 10 ms late). Stop
		 * does not wait for idle connections either way. */
		int KeepAliveTimeoutSeconds = 2;
		/** 0 picks an ephemeral port. */
		int Port = 0;
	};

	FFakeBackend();
	explicit FFakeBackend(const FOptions& Options);
	~FFakeBackend();

	FFakeBackend(const FFakeBackend&) = delete;
	FFakeBackend& operator=(const FFakeBackend&) = delete;

	/** Binds 127.0.0.1 on an ephemeral port and starts serving. */
	bool Start();
	/** Releases hanging handlers and stops the server; safe to call twice. */
	void Stop();
	bool IsRunning() const { return bRunning; }
	/** Why the last Start() failed ("cannot listen on 127.0.0.1:8080: Address already in use"). */
	const std::string& GetStartError() const { return StartError; }

	int GetPort() const { return Port; }
	/** "http://127.0.0.1:PORT" (or https in TLS mode). */
	std::string GetBaseUrl() const;
	/** The server's certificate, usable as the client's CA file (TLS mode). */
	const std::string& GetCertFile() const { return Certificate.CertFile; }

	/** Answers Verb + Path (path without query) with a fixed response. */
	void SetRoute(const std::string& Verb, const std::string& Path, const FFakeResponse& Response);
	/** Answers Verb + Path with successive responses; the last one repeats. */
	void SetRouteSequence(const std::string& Verb, const std::string& Path, std::vector<FFakeResponse> Responses);
	/** Answers Verb + Path from a handler (runs on a worker thread). */
	void SetHandler(const std::string& Verb, const std::string& Path, FFakeHandler Handler);
	void ClearRoutes();

	std::vector<FFakeRequest> GetRequests() const;
	size_t GetRequestCount() const;
	size_t CountRequests(const std::string& Verb, const std::string& Path) const;
	/** The last request to Path (without the query); an empty request when there is none. A test that looks at "the
	 * last request" after a login uses this: the login's own background requests can arrive after the one it made. */
	FFakeRequest LastRequestTo(const std::string& Path) const;
	void ClearRequests();

	/** Lets every hanging handler answer 503 now. */
	void ReleaseHangs();
	/** Body bytes written so far by routes with an endless body. */
	uint64_t GetEndlessBytesSent() const { return EndlessBytesSent; }

private:
	struct FImpl;
	struct FRouteEntry
	{
		FFakeHandler Handler;
	};
	struct FPatternRoute
	{
		std::string Verb;
		std::string Pattern;
		std::vector<std::string> Segments;
		FFakeHandler Handler;
	};

	/** The handler for the request (empty when none), filling its PathParams from a pattern route. */
	FFakeHandler FindHandler(FFakeRequest& Request) const;
	bool IsStopping();
	/** Waits up to Seconds or until released; returns false when released. */
	bool WaitFor(double Seconds, bool bForever);

	FOptions Options;
	FTestCertificate Certificate;
	std::string CertDirectory;
	std::unique_ptr<FImpl> Impl;
	std::thread ListenThread;
	std::atomic<bool> bRunning{false};
	int Port = 0;
	std::string StartError;

	mutable std::mutex Mutex;
	std::map<std::string, FRouteEntry> Routes;
	std::vector<FPatternRoute> PatternRoutes;
	std::vector<FFakeRequest> Requests;
	std::atomic<uint64_t> EndlessBytesSent{0};

	std::mutex WaitMutex;
	std::condition_variable WaitCondition;
	uint64_t ReleaseGeneration = 0;
	bool bStopping = false;
};

/**
 * A raw TCP listener on loopback that keeps every byte each connection sends, exactly as received (cpp-httplib only
 * hands out parsed requests). Once a request head has arrived and the client has paused, it writes its answer (if
 * any) and closes the connection. One connection at a time.
 */
class FRawServer
{
public:
	/** Answer: the bytes written back; empty closes without an answer. */
	explicit FRawServer(std::string InAnswer = std::string());
	~FRawServer();
	FRawServer(const FRawServer&) = delete;
	FRawServer& operator=(const FRawServer&) = delete;
	bool Start();
	void Stop();
	int GetPort() const { return Port; }
	std::string GetBaseUrl() const;
	int GetAcceptCount() const { return AcceptCount; }
	/** What each connection sent, in order of the connections. */
	std::vector<std::string> GetReceived() const;

	/** A short "200 OK" answer that closes the connection. */
	static std::string OkAnswer();

private:
	std::string Answer;
	int ListenFd = -1;
	int Port = 0;
	std::atomic<bool> bStop{false};
	std::atomic<int> AcceptCount{0};
	mutable std::mutex Mutex;
	std::vector<std::string> Received;
	std::thread Thread;
};

/** A listener that accepts connections, reads what arrives and closes them without an answer. */
class FDropServer : public FRawServer
{
};

/** Returns a loopback port that refuses connections: bound, never listening, held until the process ends. */
int FindClosedPort();

} // namespace JixTest
