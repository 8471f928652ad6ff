/*
 * Runs HTTP servers on loopback inside the test process, answering with what a test has set and
 * recording what clients send. In FFakeBackend a worker copies the request, looks up a handler,
 * logs the request, then turns the returned FFakeResponse into a normal, late, partial, endless or
 * dropped reply. Mutex guards the routes and the log, while WaitMutex guards the stop flag and the
 * release counter that delayed workers watch. Stop() raises that flag before it stops the server,
 * so blocked workers can finish and the listening thread can be joined. FRawServer works on bare
 * sockets with one thread and fixed answer bytes.
 */
#include "FakeBackend.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace JixTest
{

bool FCaseInsensitiveLess::operator()(const std::string& A, const std::string& B) const
{
	// Names that differ just in case compare as equivalent, so a lookup of "content-type" finds
	// "Content-Type".
	return strcasecmp(A.c_str(), B.c_str()) < 0;
}

std::string FFakeRequest::GetHeader(const std::string& Name) const
{
	auto It = Headers.find(Name);
	return It == Headers.end() ? std::string() : It->second;
}

bool FFakeRequest::HasHeader(const std::string& Name) const
{
	return Headers.find(Name) != Headers.end();
}

std::vector<std::string> FFakeRequest::GetQueryValues(const std::string& Name) const
{
	std::vector<std::string> Values;
	// A multimap keeps equal keys in insertion order, so "id=a&id=b" yields a, then b.
	auto Range = Query.equal_range(Name);
	for (auto It = Range.first; It != Range.second; ++It)
	{
		Values.push_back(It->second);
	}
	return Values;
}

std::string FFakeRequest::GetPathParam(const std::string& Name) const
{
	auto It = PathParams.find(Name);
	return It == PathParams.end() ? std::string() : It->second;
}

FFakeResponse FFakeResponse::Json(int Status, std::string Body)
{
	FFakeResponse Response;
	Response.Status = Status;
	Response.Body = std::move(Body);
	return Response;
}

FFakeResponse FFakeResponse::Text(int Status, std::string Body)
{
	FFakeResponse Response;
	Response.Status = Status;
	Response.ContentType = "text/plain";
	Response.Body = std::move(Body);
	return Response;
}

std::string MakeTempDirectory(const std::string& Prefix)
{
	std::string Template = "/tmp/" + Prefix + "-XXXXXX";
	// mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
	// A failure comes back as an empty string.
	std::vector<char> Buffer(Template.begin(), Template.end());
	Buffer.push_back('\0');
	const char* Made = mkdtemp(Buffer.data());
	return Made ? std::string(Made) : std::string();
}

FScopedTempDirectory::FScopedTempDirectory(const std::string& Prefix) : Path(MakeTempDirectory(Prefix)) {}

FScopedTempDirectory::~FScopedTempDirectory()
{
	if (!Path.empty())
	{
		// With an error code, remove_all reports a failed removal there instead of throwing out of
		// the destructor.
		std::error_code Ignored;
		std::filesystem::remove_all(Path, Ignored);
	}
}

// Makes a P-256 key and a certificate signed with that same key, then writes both as PEM files.
// bOk carries the first failure through the remaining steps, so both OpenSSL objects are freed at
// one place at the end.
bool FTestCertificate::Create(const std::string& Directory, const std::string& Name, FTestCertificate& Out)
{
	EVP_PKEY* Key = EVP_EC_gen("P-256");
	if (!Key)
	{
		return false;
	}
	X509* Cert = X509_new();
	bool bOk = Cert != nullptr;
	if (bOk)
	{
		uint32_t Serial = 0;
		RAND_bytes(reinterpret_cast<unsigned char*>(&Serial), sizeof(Serial));
		// The version field counts from zero, so 2 means X.509 v3, the version that allows
		// extensions.
		X509_set_version(Cert, 2);
		// The mask clears the top bit, which keeps the serial number from being negative where
		// long has 32 bits.
		ASN1_INTEGER_set(X509_get_serialNumber(Cert), static_cast<long>(Serial & 0x7fffffff));
		// Validity starts an hour back, so a slightly slow clock does not reject the certificate,
		// and ends 30 days from now.
		X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
		X509_gmtime_adj(X509_getm_notAfter(Cert), 30L * 24 * 3600);
		X509_set_pubkey(Cert, Key);
		X509_NAME* Subject = X509_get_subject_name(Cert);
		X509_NAME_add_entry_by_txt(Subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
		                           -1, 0);
		X509_NAME_add_entry_by_txt(Subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(Name.c_str()), -1,
		                           -1, 0);
		// Issuer equal to subject marks the certificate as self-signed. The name is copied, so
		// both entries must be in it by now.
		X509_set_issuer_name(Cert, Subject);

		X509V3_CTX Context;
		X509V3_set_ctx_nodb(&Context);
		X509V3_set_ctx(&Context, Cert, Cert, nullptr, nullptr, 0);
		// Clients check the address they connect to against the alternative names, and CA:TRUE
		// lets the same file serve as the client's trust root.
		const std::pair<int, const char*> Extensions[] = {
		    {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
		    {NID_basic_constraints, "critical,CA:TRUE"},
		};
		for (const auto& [Nid, Value] : Extensions)
		{
			X509_EXTENSION* Extension = X509V3_EXT_conf_nid(nullptr, &Context, Nid, Value);
			// X509_add_ext stores a copy, so the extension is freed here whether or not it was
			// added; freeing null does nothing.
			bOk = bOk && Extension && X509_add_ext(Cert, Extension, -1) == 1;
			X509_EXTENSION_free(Extension);
		}
		// Signing comes last because the signature covers the fields and extensions set above. It
		// returns the signature's size, hence the test for a positive value.
		bOk = bOk && X509_sign(Cert, Key, EVP_sha256()) > 0;
	}

	// The paths are filled in even if an earlier step failed, so they are no sign of success; the
	// return value is.
	Out.CertFile = Directory + "/" + Name + ".crt";
	Out.KeyFile = Directory + "/" + Name + ".key";
	if (bOk)
	{
		FILE* KeyOut = fopen(Out.KeyFile.c_str(), "wb");
		FILE* CertOut = fopen(Out.CertFile.c_str(), "wb");
		bOk = KeyOut && CertOut && PEM_write_PrivateKey(KeyOut, Key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
		      PEM_write_X509(CertOut, Cert) == 1;
		if (KeyOut)
		{
			fclose(KeyOut);
		}
		if (CertOut)
		{
			fclose(CertOut);
		}
	}
	X509_free(Cert);
	EVP_PKEY_free(Key);
	return bOk;
}

namespace
{
/**
 * Shuts down this process's accepted sockets on LocalPort: the one whose peer port is PeerPort, or all of them when
 * PeerPort is negative. The client then gets no (further) answer.
 */
void ShutdownConnectionFrom(int LocalPort, int PeerPort)
{
	// The sockets are found through the process's own descriptor table, which ties this to a
	// system with /proc.
	DIR* Fds = opendir("/proc/self/fd");
	while (dirent* Entry = Fds ? readdir(Fds) : nullptr)
	{
		// The entries "." and ".." are not descriptors, and 0 to 2 are the standard streams.
		const int Fd = std::atoi(Entry->d_name);
		if (Entry->d_name[0] == '.' || Fd <= 2)
		{
			continue;
		}
		sockaddr_in Local{};
		sockaddr_in Peer{};
		socklen_t LocalLength = sizeof(Local);
		socklen_t PeerLength = sizeof(Peer);
		// The listening socket has no peer, so getpeername fails and it is passed over. A client
		// socket in this same process has LocalPort as its peer port, not its local one, so it is
		// left alone too.
		if (getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &LocalLength) == 0 && Local.sin_family == AF_INET &&
		    getpeername(Fd, reinterpret_cast<sockaddr*>(&Peer), &PeerLength) == 0 &&
		    ntohs(Local.sin_port) == LocalPort && (PeerPort < 0 || ntohs(Peer.sin_port) == PeerPort))
		{
			// The descriptor is shut down but not closed: the worker serving it still owns it, and
			// a closed number could be reused under that worker.
			shutdown(Fd, SHUT_RDWR);
		}
	}
	if (Fds)
	{
		closedir(Fds);
	}
}
} // namespace

static std::string MakeRouteKey(const std::string& Verb, const std::string& Path)
{
	return Verb + " " + Path;
}

struct FFakeBackend::FImpl
{
	std::unique_ptr<httplib::Server> Server;
	// Borrowed from the server, which closes it; kept so that Start() can raise the backlog.
	int ListenFd = -1;
};

FFakeBackend::FFakeBackend() : FFakeBackend(FOptions()) {}

FFakeBackend::FFakeBackend(const FOptions& InOptions) : Options(InOptions), Impl(std::make_unique<FImpl>()) {}

FFakeBackend::~FFakeBackend()
{
	// The server's threads use this object's members, so they must have ended before those are
	// destroyed.
	Stop();
	if (!CertDirectory.empty())
	{
		// rmdir removes just an empty directory, so the two files go first.
		std::remove(Certificate.CertFile.c_str());
		std::remove(Certificate.KeyFile.c_str());
		rmdir(CertDirectory.c_str());
	}
}

std::string FFakeBackend::GetBaseUrl() const
{
	return std::string(Options.bTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port);
}

// Sets up a new server object, binds it and returns once it accepts connections. On failure it
// returns false with the reason in StartError; while already running it changes nothing and
// returns true.
bool FFakeBackend::Start()
{
	if (bRunning)
	{
		return true;
	}
	{
		// A previous Stop() leaves the flag set, and with it delays and hangs would end at once
		// after a restart.
		std::lock_guard<std::mutex> Lock(WaitMutex);
		bStopping = false;
	}
	if (Options.bTls)
	{
		// The certificate is made once and kept over restarts, so a client that trusts its file
		// can go on using it.
		if (CertDirectory.empty())
		{
			CertDirectory = MakeTempDirectory("jix-fake-tls");
			if (CertDirectory.empty() || !FTestCertificate::Create(CertDirectory, "fake-backend", Certificate))
			{
				StartError = "cannot make the TLS certificate";
				return false;
			}
		}
		auto TlsServer =
		    std::make_unique<httplib::SSLServer>(Certificate.CertFile.c_str(), Certificate.KeyFile.c_str());
		if (!TlsServer->is_valid())
		{
			StartError = "cannot load the TLS certificate";
			return false;
		}
		Impl->Server = std::move(TlsServer);
	}
	else
	{
		Impl->Server = std::make_unique<httplib::Server>();
	}

	httplib::Server& Server = *Impl->Server;
	const size_t Workers = Options.WorkerCount;
	// The default pool is small and one keep-alive connection holds a worker for its whole life.
	Server.new_task_queue = [Workers] { return new httplib::ThreadPool(Workers); };
	Server.set_tcp_nodelay(true);
	// This caps the requests per connection; a high value keeps load tests from having their
	// connections closed midway.
	Server.set_keep_alive_max_count(100000);
	Server.set_keep_alive_timeout(std::max(1, Options.KeepAliveTimeoutSeconds));
	Server.set_payload_max_length(256 * 1024 * 1024);
	FImpl* ImplPtr = Impl.get();
	// Runs during the bind, before the port is taken. SO_REUSEADDR lets a fixed port be bound
	// again while old connections linger in TIME_WAIT.
	Server.set_socket_options(
	    [ImplPtr](int Fd)
	    {
		    int Yes = 1;
		    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &Yes, sizeof(Yes));
		    ImplPtr->ListenFd = Fd;
	    });

	// Runs on a worker thread, several at a time. It captures this, which holds because Stop()
	// joins the server before the object goes.
	auto Dispatch = [this](const httplib::Request& HttpRequest, httplib::Response& HttpResponse)
	{
		FFakeRequest Request;
		Request.Verb = HttpRequest.method;
		Request.Path = HttpRequest.path;
		Request.Target = HttpRequest.target;
		for (const auto& [Key, Value] : HttpRequest.params)
		{
			Request.Query.emplace(Key, Value);
		}
		for (const auto& [Key, Value] : HttpRequest.headers)
		{
			// These four entries are put in by cpp-httplib and were not sent by the client.
			if (Key != "REMOTE_ADDR" && Key != "REMOTE_PORT" && Key != "LOCAL_ADDR" && Key != "LOCAL_PORT")
			{
				Request.Headers.emplace(Key, Value);
			}
		}
		Request.Body = HttpRequest.body;
		Request.RemotePort = HttpRequest.remote_port;
		// The lookup also fills PathParams, so it must come before the request is recorded. It
		// returns a copy of the handler, which then runs without the lock and may itself change
		// routes or read the log.
		const FFakeHandler Handler = FindHandler(Request);
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			// Logging before the handler runs means a test finds the request even while its answer
			// is hanging.
			Requests.push_back(Request);
		}

		FFakeResponse Response = Handler ? Handler(Request) : FFakeResponse::Text(404, "no route");
		if (Response.bHang)
		{
			// The time is ignored when waiting forever. The response is then replaced as a whole,
			// so other flags set beside bHang have no effect.
			WaitFor(0.0, true);
			Response = FFakeResponse::Text(503, "released");
		}
		else if (Response.DelaySeconds > 0.0)
		{
			// A release or a stop cuts the delay short, but the planned response is still sent.
			WaitFor(Response.DelaySeconds, false);
		}

		if (Response.bDropConnection)
		{
			// The socket is shut down before the library writes its reply, so the status set below
			// does not reach the client.
			ShutdownConnectionFrom(Port, HttpRequest.remote_port);
			HttpResponse.status = 503;
			return;
		}
		HttpResponse.status = Response.Status;
		for (const auto& [Key, Value] : Response.Headers)
		{
			HttpResponse.headers.emplace(Key, Value);
		}
		// The first matching mode wins: an endless body goes before a cut-off one, and that before
		// a body in pieces.
		if (Response.bEndlessBody)
		{
			HttpResponse.set_chunked_content_provider(Response.ContentType,
			                                          [this](size_t, httplib::DataSink& Sink)
			                                          {
				                                          static const std::string Piece(64 * 1024, 'e');
				                                          // The server calls this again and again until it
				                                          // returns false, which happens on a stop or when the
				                                          // client has gone and the write fails.
				                                          if (IsStopping() || !Sink.write(Piece.data(), Piece.size()))
				                                          {
					                                          return false;
				                                          }
				                                          EndlessBytesSent += Piece.size();
				                                          // The pause limits a stream to about 64 KB a
				                                          // millisecond, so it does not keep a core busy.
				                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
				                                          return true;
			                                          });
		}
		else if (Response.bCloseMidBody)
		{
			// Promise the whole body, send part of it, then fail the provider so the connection closes.
			auto Body = std::make_shared<std::string>(std::move(Response.Body));
			// Half of a body of 0 or 1 bytes is nothing, so a 64-byte filler stands in and 32
			// bytes of it are sent.
			if (Body->size() < 2)
			{
				Body->assign(64, 'x');
			}
			HttpResponse.set_content_provider(Body->size(), Response.ContentType,
			                                  [Body](size_t Offset, size_t, httplib::DataSink& Sink)
			                                  {
				                                  // The first call sends half; the next one arrives
				                                  // with a larger offset and fails. A 10-byte body is
				                                  // announced as 10 bytes and ends after 5.
				                                  if (Offset == 0)
				                                  {
					                                  Sink.write(Body->data(), Body->size() / 2);
					                                  return true;
				                                  }
				                                  return false;
			                                  });
		}
		else if (Response.ChunkSize > 0 && Response.Body.size() > Response.ChunkSize)
		{
			// The provider runs after this function has returned, so it shares ownership of the
			// body.
			auto Body = std::make_shared<std::string>(std::move(Response.Body));
			const size_t ChunkSize = Response.ChunkSize;
			HttpResponse.set_content_provider(Body->size(), Response.ContentType,
			                                  [Body, ChunkSize](size_t Offset, size_t Length, httplib::DataSink& Sink)
			                                  {
				                                  // Length is what remains. With a 10-byte body and
				                                  // pieces of 4, the calls see 10, 6 and 2 left and
				                                  // write 4, 4 and 2. The full length is still
				                                  // announced up front, so the client can work out its
				                                  // progress.
				                                  const size_t Count = std::min(ChunkSize, Length);
				                                  Sink.write(Body->data() + Offset, Count);
				                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
				                                  return true;
			                                  });
		}
		else
		{
			HttpResponse.set_content(Response.Body, Response.ContentType.c_str());
		}
	};
	// The library gets one catch-all per verb; the real routing is in FindHandler, so routes can
	// change while the server runs.
	Server.Get(".*", Dispatch);
	Server.Post(".*", Dispatch);
	Server.Put(".*", Dispatch);
	Server.Patch(".*", Dispatch);
	Server.Delete(".*", Dispatch);
	Server.Options(".*", Dispatch);

	// Cleared so that a bind failing without setting errno is not reported with an older error.
	errno = 0;
	if (Options.Port > 0)
	{
		// This call gives a bool and the other a port or a negative number; mapping failure to 0
		// lets one check below cover both.
		Port = Server.bind_to_port("127.0.0.1", Options.Port) ? Options.Port : 0;
	}
	else
	{
		Port = Server.bind_to_any_port("127.0.0.1");
	}
	if (Port <= 0)
	{
		// Saved first, because building the message may change errno.
		const int BindError = errno;
		StartError = "cannot listen on 127.0.0.1:" + std::to_string(Options.Port) + ": " +
		             (BindError != 0 ? std::strerror(BindError) : "the bind failed");
		return false;
	}
	// The bind listened with a backlog of 5; a burst of connections needs far more.
	if (Impl->ListenFd >= 0)
	{
		// Calling listen again on a listening socket just updates its backlog.
		listen(Impl->ListenFd, 1024);
	}
	bRunning = true;
	ListenThread = std::thread([this] { Impl->Server->listen_after_bind(); });
	// Serve only once the accept loop runs, so a request sent right after Start() is not refused.
	while (!Impl->Server->is_running())
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

// The order matters: wake the waiting handlers, stop accepting, cut open connections, join the
// thread, then destroy the server. Port keeps its last value, so GetBaseUrl() still names the old
// address afterwards.
void FFakeBackend::Stop()
{
	{
		std::lock_guard<std::mutex> Lock(WaitMutex);
		bStopping = true;
	}
	WaitCondition.notify_all();
	if (Impl->Server)
	{
		Impl->Server->stop();
		// Idle keep-alive connections would hold their workers (and this call) until their time-out.
		if (Port > 0)
		{
			ShutdownConnectionFrom(Port, -1);
		}
	}
	if (ListenThread.joinable())
	{
		ListenThread.join();
	}
	// The listening thread calls into this object, so it can go only after the join.
	Impl->Server.reset();
	Impl->ListenFd = -1;
	bRunning = false;
}

bool FFakeBackend::IsStopping()
{
	std::lock_guard<std::mutex> Lock(WaitMutex);
	return bStopping;
}

bool FFakeBackend::WaitFor(double Seconds, bool bForever)
{
	std::unique_lock<std::mutex> Lock(WaitMutex);
	// A counter rather than a flag, so a release frees those already waiting and not later ones. A
	// waiter that saw 3 wakes when it becomes 4; a request arriving after that stores 4 and waits
	// for the next release.
	const uint64_t Generation = ReleaseGeneration;
	auto Released = [&] { return bStopping || ReleaseGeneration != Generation; };
	if (bForever)
	{
		WaitCondition.wait(Lock, Released);
		return false;
	}
	// wait_for returns the predicate's value, so running the full time gives true and an early
	// release gives false.
	return !WaitCondition.wait_for(Lock, std::chrono::duration<double>(Seconds), Released);
}

void FFakeBackend::ReleaseHangs()
{
	{
		std::lock_guard<std::mutex> Lock(WaitMutex);
		// Changed under the lock, so a waiter cannot miss it between testing the predicate and
		// going to sleep.
		++ReleaseGeneration;
	}
	WaitCondition.notify_all();
}

namespace
{
// Empty segments are kept: "/a/b" gives "", "a", "b" and "/a/" gives "", "a", "". A trailing slash
// therefore makes a different path.
std::vector<std::string> SplitPath(const std::string& Path)
{
	std::vector<std::string> Segments;
	size_t Start = 0;
	for (;;)
	{
		const size_t Slash = Path.find('/', Start);
		Segments.push_back(Path.substr(Start, Slash == std::string::npos ? std::string::npos : Slash - Start));
		if (Slash == std::string::npos)
		{
			return Segments;
		}
		Start = Slash + 1;
	}
}

bool IsParameterSegment(const std::string& Segment)
{
	// At least one character must stand between the braces, so "{}" is taken literally.
	return Segment.size() > 2 && Segment.front() == '{' && Segment.back() == '}';
}
} // namespace

FFakeHandler FFakeBackend::FindHandler(FFakeRequest& Request) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// An exact route is a single map lookup and wins before patterns are tried.
	auto It = Routes.find(MakeRouteKey(Request.Verb, Request.Path));
	if (It != Routes.end())
	{
		return It->second.Handler;
	}
	if (PatternRoutes.empty())
	{
		return FFakeHandler();
	}
	const std::vector<std::string> Segments = SplitPath(Request.Path);
	for (const FPatternRoute& Route : PatternRoutes)
	{
		if (Route.Verb != Request.Verb || Route.Segments.size() != Segments.size())
		{
			continue;
		}
		// Collected locally, so a pattern that fails halfway leaves no values in the request.
		std::map<std::string, std::string> Params;
		bool bMatches = true;
		for (size_t Index = 0; Index < Segments.size() && bMatches; ++Index)
		{
			const std::string& Want = Route.Segments[Index];
			if (IsParameterSegment(Want))
			{
				// A parameter needs text to match: "/offers/" does not fit "/offers/{id}".
				bMatches = !Segments[Index].empty();
				// The braces are cut off: "{id}" has 4 characters, so 2 are taken from position 1,
				// giving "id".
				Params[Want.substr(1, Want.size() - 2)] = Segments[Index];
			}
			else
			{
				bMatches = Want == Segments[Index];
			}
		}
		if (bMatches)
		{
			Request.PathParams = std::move(Params);
			return Route.Handler;
		}
	}
	return FFakeHandler();
}

void FFakeBackend::SetRoute(const std::string& Verb, const std::string& Path, const FFakeResponse& Response)
{
	SetHandler(Verb, Path, [Response](const FFakeRequest&) { return Response; });
}

void FFakeBackend::SetRouteSequence(const std::string& Verb, const std::string& Path,
                                    std::vector<FFakeResponse> Responses)
{
	struct FSequence
	{
		std::mutex Mutex;
		std::vector<FFakeResponse> Responses;
		size_t Next = 0;
	};
	// FindHandler copies the handler for each request; through the shared pointer the copies
	// advance one common position.
	auto Sequence = std::make_shared<FSequence>();
	Sequence->Responses = std::move(Responses);
	SetHandler(Verb, Path,
	           [Sequence](const FFakeRequest&)
	           {
		           std::lock_guard<std::mutex> Lock(Sequence->Mutex);
		           if (Sequence->Responses.empty())
		           {
			           return FFakeResponse::Text(404, "no response");
		           }
		           // The index stops at the last entry: three responses are served as 0, 1, 2, 2
		           // and so on.
		           const size_t Index = std::min(Sequence->Next, Sequence->Responses.size() - 1);
		           ++Sequence->Next;
		           return Sequence->Responses[Index];
	           });
}

// Setting a verb and path again replaces the earlier handler. Paths without a parameter go into
// the map, the others into the ordered list.
void FFakeBackend::SetHandler(const std::string& Verb, const std::string& Path, FFakeHandler Handler)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	std::vector<std::string> Segments = SplitPath(Path);
	if (std::none_of(Segments.begin(), Segments.end(), IsParameterSegment))
	{
		Routes[MakeRouteKey(Verb, Path)] = FRouteEntry{std::move(Handler)};
		return;
	}
	for (FPatternRoute& Route : PatternRoutes)
	{
		// Patterns are compared as text and replaced in place, which keeps their rank. "/a/{x}"
		// and "/a/{y}" count as two routes, and the one set first answers.
		if (Route.Verb == Verb && Route.Pattern == Path)
		{
			Route.Handler = std::move(Handler);
			return;
		}
	}
	PatternRoutes.push_back(FPatternRoute{Verb, Path, std::move(Segments), std::move(Handler)});
}

void FFakeBackend::ClearRoutes()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	Routes.clear();
	PatternRoutes.clear();
}

std::vector<FFakeRequest> FFakeBackend::GetRequests() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// Returns a copy, so the caller can read it while workers go on recording.
	return Requests;
}

size_t FFakeBackend::GetRequestCount() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Requests.size();
}

size_t FFakeBackend::CountRequests(const std::string& Verb, const std::string& Path) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return static_cast<size_t>(std::count_if(Requests.begin(), Requests.end(),
	                                         [&](const FFakeRequest& Request)
	                                         { return Request.Verb == Verb && Request.Path == Path; }));
}

FFakeRequest FFakeBackend::LastRequestTo(const std::string& Path) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// Searching from the back finds the newest match first.
	const auto Found = std::find_if(Requests.rbegin(), Requests.rend(),
	                                [&](const FFakeRequest& Request) { return Request.Path == Path; });
	return Found != Requests.rend() ? *Found : FFakeRequest();
}

void FFakeBackend::ClearRequests()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	Requests.clear();
}

// Returns a bound socket that is not listening and that the caller owns, or -1 with OutPort
// unchanged.
static int BindLoopback(int& OutPort)
{
	int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (Fd < 0)
	{
		return -1;
	}
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the system choose; getsockname then reads back which port it was.
	Address.sin_port = 0;
	socklen_t Length = sizeof(Address);
	if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
	    getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
	{
		close(Fd);
		return -1;
	}
	OutPort = ntohs(Address.sin_port);
	return Fd;
}

int FindClosedPort()
{
	// The socket stays bound (never listening) for the rest of the process: connections to it are refused, and no
	// other server of a suite running beside this one can be handed the port in the meantime.
	static std::mutex HeldMutex;
	static std::vector<int> Held;
	int Port = 0;
	int Fd = BindLoopback(Port);
	if (Fd >= 0)
	{
		std::lock_guard<std::mutex> Lock(HeldMutex);
		Held.push_back(Fd);
	}
	// Still 0 if no socket could be bound.
	return Port;
}

FRawServer::FRawServer(std::string InAnswer) : Answer(std::move(InAnswer)) {}

FRawServer::~FRawServer()
{
	Stop();
}

std::string FRawServer::GetBaseUrl() const
{
	return "http://127.0.0.1:" + std::to_string(Port);
}

std::string FRawServer::OkAnswer()
{
	return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
}

std::vector<std::string> FRawServer::GetReceived() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Received;
}

bool FRawServer::Start()
{
	ListenFd = BindLoopback(Port);
	// If listen fails, the descriptor stays in ListenFd and is closed by Stop(), which the
	// destructor calls.
	if (ListenFd < 0 || listen(ListenFd, 1024) != 0)
	{
		return false;
	}
	bStop = false;
	Thread = std::thread(
	    [this]
	    {
		    while (!bStop)
		    {
			    pollfd Poll{ListenFd, POLLIN, 0};
			    // The 20 ms limit makes the loop look at bStop regularly even when no client
			    // connects.
			    if (poll(&Poll, 1, 20) <= 0)
			    {
				    continue;
			    }
			    int Client = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
			    if (Client < 0)
			    {
				    continue;
			    }
			    ++AcceptCount;
			    {
				    std::lock_guard<std::mutex> Lock(Mutex);
				    // Added before any byte is read, so a connection that sends nothing still
				    // shows up as an empty entry. This thread alone appends entries, so back()
				    // stays the current connection.
				    Received.emplace_back();
			    }
			    // Read the head and whatever follows it until the client pauses, so the close is a clean end of
			    // stream, not a reset, and bytes sent after the head are kept too.
			    bool bHeadSeen = false;
			    char Buffer[4096];
			    // Bounds the wait for a silent client: 50 rounds of 10 ms, about half a second.
			    // Until the head is complete a pause does not end the reading; afterwards the
			    // first one does.
			    for (int Round = 0; Round < 50; ++Round)
			    {
				    pollfd ClientPoll{Client, POLLIN, 0};
				    if (poll(&ClientPoll, 1, 10) <= 0)
				    {
					    if (bHeadSeen)
					    {
						    break;
					    }
					    continue;
				    }
				    const ssize_t Count = recv(Client, Buffer, sizeof(Buffer), 0);
				    if (Count <= 0)
				    {
					    break;
				    }
				    std::lock_guard<std::mutex> Lock(Mutex);
				    Received.back().append(Buffer, static_cast<size_t>(Count));
				    // The whole text is searched, since the blank line ending the head may be
				    // split between two reads.
				    bHeadSeen = Received.back().find("\r\n\r\n") != std::string::npos;
			    }
			    if (!Answer.empty())
			    {
				    // MSG_NOSIGNAL turns a write to a client that has left into an error instead
				    // of a SIGPIPE that would end the test process.
				    const ssize_t Sent = send(Client, Answer.data(), Answer.size(), MSG_NOSIGNAL);
				    (void)Sent;
			    }
			    shutdown(Client, SHUT_RDWR);
			    close(Client);
		    }
	    });
	return true;
}

void FRawServer::Stop()
{
	// The thread is joined before the listening socket is closed, so it cannot poll a descriptor
	// number that has been reused. A second call finds no thread and no socket and does nothing
	// more.
	bStop = true;
	if (Thread.joinable())
	{
		Thread.join();
	}
	if (ListenFd >= 0)
	{
		close(ListenFd);
		ListenFd = -1;
	}
}

} // namespace JixTest
