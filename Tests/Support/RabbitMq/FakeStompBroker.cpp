/*
 * Plays a STOMP broker from one thread that serves the listener and all sessions. Each pass
 * accepts at most one connection, reads what has arrived, lets HandleFrame queue the replies,
 * writes what the sockets take and removes finished sessions. While that thread runs, other
 * threads only change options, queue raw bytes, request a drop or read the records, all shared
 * state being guarded by Mutex or atomic.
 */
#include "FakeStompBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace JixTest
{
struct FFakeStompBroker::FSession
{
	int Fd = -1;
	FStompFrameReader Reader{1 << 24, 1 << 16};
	// Bytes still to be sent. A session marked bClose stays until this is empty, so a last ERROR,
	// CONNECTED or RECEIPT is written before the socket closes.
	std::string Out;
	// Subscription id by destination.
	std::multimap<std::string, std::string> Subscriptions;
	bool bClose = false;
};

FFakeStompBroker::FFakeStompBroker() = default;

FFakeStompBroker::~FFakeStompBroker()
{
	Stop();
}

bool FFakeStompBroker::Start()
{
	ListenFd = socket(AF_INET, SOCK_STREAM, 0);
	if (ListenFd < 0)
		return false;
	const int One = 1;
	setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
	sockaddr_in Addr{};
	Addr.sin_family = AF_INET;
	// The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
	// it back for GetPort.
	Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t Len = sizeof(Addr);
	if (bind(ListenFd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0 || listen(ListenFd, 64) != 0 ||
	    getsockname(ListenFd, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0)
	{
		close(ListenFd);
		ListenFd = -1;
		return false;
	}
	Port = ntohs(Addr.sin_port);
	bStop = false;
	Thread = std::thread([this] { Run(); });
	return true;
}

void FFakeStompBroker::Stop()
{
	bStop = true;
	// Join before closing anything, since Run still uses the descriptors, and without holding
	// Mutex, since Run locks it in each pass and the join would otherwise deadlock.
	if (Thread.joinable())
		Thread.join();
	std::lock_guard<std::mutex> Lock(Mutex);
	for (auto& Session : Sessions)
		close(Session->Fd);
	Sessions.clear();
	if (ListenFd >= 0)
		close(ListenFd);
	ListenFd = -1;
}

void FFakeStompBroker::SetOptions(const FOptions& InOptions)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	Options = InOptions;
}

void FFakeStompBroker::DropAll()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// Only a request: the next pass of Run carries it out after appending RawToAll, so bytes
	// queued just before by SendRawToAll are written ahead of the close.
	bDropRequested = true;
}

void FFakeStompBroker::SendRawToAll(const std::string& Bytes)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	RawToAll += Bytes;
}

std::vector<FStompFrame> FFakeStompBroker::GetReceived() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Received;
}

int32 FFakeStompBroker::CountReceived(const std::string& Command) const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	int32 Count = 0;
	for (const FStompFrame& Frame : Received)
		Count += Frame.Command == Command ? 1 : 0;
	return Count;
}

int32 FFakeStompBroker::GetNumOpen() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return int32(Sessions.size());
}

// Needs Mutex held, as it is when HandleFrame calls it from Run. Destinations match by exact text,
// and each matching subscription gets its own MESSAGE: one connection subscribed twice to a
// destination, with ids 1 and 2, receives two.
void FFakeStompBroker::Deliver(const std::string& Destination, const std::string& Body)
{
	for (auto& Session : Sessions)
	{
		auto Range = Session->Subscriptions.equal_range(Destination);
		for (auto It = Range.first; It != Range.second; ++It)
		{
			FStompFrame Message;
			Message.Command = "MESSAGE";
			Message.AddHeader("subscription", It->second);
			Message.AddHeader("destination", Destination);
			Message.AddHeader("message-id", "m-" + std::to_string(++MessageCounter));
			Message.Body = Body;
			Session->Out += StompFrame::Encode(Message);
		}
	}
}

void FFakeStompBroker::HandleFrame(FSession& Session, const FStompFrame& Frame)
{
	// Recorded before any option is looked at, so a test can count a CONNECT that bSilentConnect
	// leaves unanswered.
	Received.push_back(Frame);
	auto Receipt = [&](FSession& To)
	{
		const std::string* Id = Frame.FindHeader("receipt");
		if (!Id || !Options.bSendReceipts)
			return;
		FStompFrame Answer;
		Answer.Command = "RECEIPT";
		Answer.AddHeader("receipt-id", *Id);
		To.Out += StompFrame::Encode(Answer);
	};
	if (Frame.Command == "CONNECT" || Frame.Command == "STOMP")
	{
		if (Options.bSilentConnect)
			return;
		FStompFrame Answer;
		if (Options.bRefuseConnect)
		{
			Answer.Command = "ERROR";
			Answer.AddHeader("message", "Access refused");
			Session.bClose = true;
		}
		else
		{
			Answer.Command = "CONNECTED";
			Answer.AddHeader("version", "1.2");
			Answer.AddHeader("session", Options.Session);
			Answer.AddHeader("server", "FakeStomp/1");
			Answer.AddHeader("heart-beat", Options.HeartBeat);
			Session.bClose = Options.bDropAfterConnected;
		}
		Session.Out += StompFrame::Encode(Answer);
		// CONNECT is answered by CONNECTED or ERROR alone, never by a receipt.
		return;
	}
	const std::string* Destination = Frame.FindHeader("destination");
	const std::string* Id = Frame.FindHeader("id");
	if (Frame.Command == "SUBSCRIBE" && Destination && Id)
	{
		Session.Subscriptions.emplace(*Destination, *Id);
		if (Options.bMessageBeforeReceipt)
		{
			FStompFrame Message;
			Message.Command = "MESSAGE";
			Message.AddHeader("subscription", *Id);
			Message.AddHeader("destination", *Destination);
			Message.AddHeader("message-id", "m-" + std::to_string(++MessageCounter));
			Message.Body = "early";
			Session.Out += StompFrame::Encode(Message);
		}
		Receipt(Session);
	}
	else if (Frame.Command == "UNSUBSCRIBE" && Id)
	{
		// Removal goes by subscription id, whatever the destination. Erasing from a multimap
		// invalidates only the erased iterator, so the loop goes on from the one erase returns.
		for (auto It = Session.Subscriptions.begin(); It != Session.Subscriptions.end();)
			It = It->second == *Id ? Session.Subscriptions.erase(It) : std::next(It);
		if (Options.bSendUnsubscribeReceipts)
			Receipt(Session);
	}
	else if (Frame.Command == "SEND" && Destination)
	{
		// The receipt is queued first, so a sender subscribed to its own destination sees RECEIPT
		// before its MESSAGE.
		Receipt(Session);
		Deliver(*Destination, Frame.Body);
	}
	else if (Frame.Command == "DISCONNECT")
	{
		Receipt(Session);
		Session.bClose = true;
	}
}

void FFakeStompBroker::Run()
{
	while (!bStop)
	{
		std::vector<pollfd> Fds;
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			Fds.push_back(pollfd{ListenFd, POLLIN, 0});
			// POLLOUT is asked for only with output pending: an idle socket is nearly always
			// writable, and poll would return at once and spin.
			for (auto& Session : Sessions)
				Fds.push_back(pollfd{Session->Fd, short(POLLIN | (Session->Out.empty() ? 0 : POLLOUT)), 0});
		}
		// Waits without the lock so that callers can get in. The 5 ms limit also bounds how long
		// queued raw bytes, a drop or bStop go unnoticed.
		poll(Fds.data(), Fds.size(), 5);
		std::lock_guard<std::mutex> Lock(Mutex);
		if (Fds[0].revents & POLLIN)
		{
			const int Fd = accept(ListenFd, nullptr, nullptr);
			if (Fd >= 0)
			{
				const int One = 1;
				setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
				// The read loop below runs until recv fails, and a blocking socket would hang the
				// thread there with Mutex held.
				fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
				auto Session = std::make_unique<FSession>();
				Session->Fd = Fd;
				Sessions.push_back(std::move(Session));
				++NumAccepted;
			}
		}
		for (auto& Session : Sessions)
		{
			char Buf[65536];
			for (;;)
			{
				const ssize_t Got = recv(Session->Fd, Buf, sizeof(Buf), 0);
				if (Got == 0)
				{
					Session->bClose = true;
					break;
				}
				if (Got < 0)
					break;
				Session->Reader.Feed(Buf, size_t(Got));
				FStompFrame Frame;
				std::string Error;
				while (Session->Reader.Next(Frame, Error) == FStompFrameReader::EResult::Frame)
					HandleFrame(*Session, Frame);
			}
		}
		for (auto& Session : Sessions)
		{
			// Raw bytes go behind replies already queued, so they cannot split an encoded frame.
			Session->Out += RawToAll;
			while (!Session->Out.empty())
			{
				const ssize_t Sent = send(Session->Fd, Session->Out.data(), Session->Out.size(), MSG_NOSIGNAL);
				if (Sent <= 0)
					break;
				Session->Out.erase(0, size_t(Sent));
			}
			if (bDropRequested)
				Session->bClose = true;
		}
		RawToAll.clear();
		bDropRequested = false;
		std::erase_if(Sessions,
		              [](const std::unique_ptr<FSession>& Session)
		              {
			              if (!Session->bClose || !Session->Out.empty())
				              return false;
			              close(Session->Fd);
			              return true;
		              });
	}
}
} // namespace JixTest
