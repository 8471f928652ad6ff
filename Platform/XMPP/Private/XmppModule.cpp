#include "XmppModule.h"

#include "Ticker.h"
#include "XmppStrophe.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

DEFINE_LOG_CATEGORY(LogXmpp);

xmpp_ctx_t* FXmppModuleImpl::GetContext()
{
	if (!Ctx)
	{
		xmpp_initialize();
		// No libstrophe logger: its debug output holds whole stanzas (SASL PLAIN is the base64 password), and even
		// filtered it costs a serialization of every stanza.
		Ctx = xmpp_ctx_new(nullptr, nullptr);
	}
	return Ctx;
}

FStropheLink* FXmppModuleImpl::NewLink(FXmppConnectionStrophe* Owner)
{
	FStropheLink* Link = new FStropheLink();
	Link->Owner = Owner;
	Link->Conn = xmpp_conn_new(GetContext());
	Links.Add(Link);
	return Link;
}

void FXmppModuleImpl::ReleaseClosedLinks()
{
	for (int32 I = Links.Num() - 1; I >= 0; --I)
	{
		FStropheLink* Link = Links[I];
		if (!Link->Owner && (Link->bClosed || !Link->bConnectStarted))
		{
			xmpp_conn_release(Link->Conn);
			delete Link;
			Links.RemoveAt(I);
		}
	}
}

FStropheLink* FXmppModuleImpl::FindLink(xmpp_conn_t* Conn) const
{
	for (FStropheLink* Link : Links)
	{
		if (Link->Conn == Conn)
			return Link;
	}
	return nullptr;
}

void FXmppModuleImpl::SampleConnectingSockets()
{
	for (FStropheLink* Link : Links)
	{
		Link->bTcpConnecting = !Link->bClosed && Link->bConnectStarted && xmpp_conn_is_connecting(Link->Conn);
		if (!Link->bTcpConnecting || Link->Fd < 0 || !Link->SocketError.IsEmpty())
			continue;
		// A failed connect shows as an error on the socket; libstrophe then reports a plain close.
		pollfd Poll{Link->Fd, POLLOUT, 0};
		if (poll(&Poll, 1, 0) != 1 || !(Poll.revents & (POLLERR | POLLHUP)))
			continue;
		int Error = 0;
		socklen_t Len = sizeof(Error);
		if (getsockopt(Link->Fd, SOL_SOCKET, SO_ERROR, &Error, &Len) != 0 || Error == 0)
			Error = ECONNREFUSED;
		Link->SocketError = FString(strerror(Error));
	}
}

FXmppModule& FXmppModule::Get()
{
	// Never destroyed: connections may outlive static destruction order.
	static FXmppModule* Module = new FXmppModule();
	return *Module;
}

bool FXmppModule::IsAvailable()
{
	return true;
}

FXmppModule::FXmppModule() : Impl(new FXmppModuleImpl()) {}

FXmppModule::~FXmppModule()
{
	Shutdown();
	delete Impl;
}

TSharedRef<IXmppConnection> FXmppModule::CreateConnection(const FString& UserId)
{
	RemoveConnection(UserId);
	// Ticks from the core ticker while connections exist (registered again after a Shutdown).
	if (!Impl->TickerHandle.IsValid())
		Impl->TickerHandle =
		    FTSTicker::GetCoreTicker().AddTicker(FTickerDelegate::CreateRaw(this, &FXmppModule::Tick), 0.0f);
	TSharedRef<FXmppConnectionStrophe> Connection = MakeShared<FXmppConnectionStrophe>(*Impl, UserId);
	Impl->Connections.Add(UserId, Connection);
	UE_LOG(LogXmpp, Log, TEXT("Created connection for %s"), *UserId);
	return StaticCastSharedRef<IXmppConnection>(Connection);
}

TSharedPtr<IXmppConnection> FXmppModule::GetConnection(const FString& UserId) const
{
	if (const TSharedRef<FXmppConnectionStrophe>* Found = Impl->Connections.Find(UserId))
		return TSharedPtr<IXmppConnection>(StaticCastSharedRef<IXmppConnection>(*Found));
	return nullptr;
}

void FXmppModule::RemoveConnection(const FString& UserId)
{
	TSharedRef<FXmppConnectionStrophe>* Found = Impl->Connections.Find(UserId);
	if (!Found)
		return;
	TSharedRef<FXmppConnectionStrophe> Connection = *Found;
	Impl->Connections.Remove(UserId);
	Connection->MarkRemoved();
	Impl->PendingRemovals.Add(Connection);
	UE_LOG(LogXmpp, Log, TEXT("Removed connection for %s"), *UserId);
}

void FXmppModule::RemoveConnection(const TSharedRef<IXmppConnection>& Connection)
{
	for (const auto& Pair : Impl->Connections)
	{
		if (StaticCastSharedRef<IXmppConnection>(Pair.Value) == Connection)
		{
			const FString Key = Pair.Key;
			RemoveConnection(Key);
			return;
		}
	}
}

void FXmppModule::ProcessPendingRemovals()
{
	TArray<TSharedRef<FXmppConnectionStrophe>> Removed = std::move(Impl->PendingRemovals);
	Impl->PendingRemovals.Empty();
	for (const TSharedRef<FXmppConnectionStrophe>& Connection : Removed)
		Connection->Detach();
	Impl->ReleaseClosedLinks();
}

int32 FXmppModule::GetNumConnections() const
{
	return Impl->Connections.Num();
}
int32 FXmppModule::GetNumPendingRemovals() const
{
	return Impl->PendingRemovals.Num();
}

bool FXmppModule::Tick(float)
{
	if (Impl->bTicking)
		return true;
	Impl->bTicking = true;
	// Handlers may add or remove connections: work on a snapshot (kept between ticks to spare the allocation).
	TArray<TSharedRef<FXmppConnectionStrophe>>& Snapshot = Impl->TickSnapshot;
	Impl->Connections.GenerateValueArray(Snapshot);
	const double Now = FPlatformTime::Seconds();
	for (const TSharedRef<FXmppConnectionStrophe>& Connection : Snapshot)
	{
		if (!Connection->IsRemoved())
			Connection->PreTick(Now);
	}
	if (Impl->Ctx && Impl->Links.Num() > 0)
	{
		Impl->SampleConnectingSockets();
		xmpp_run_once(Impl->Ctx, 0);
	}
	Impl->ReleaseClosedLinks();
	for (const TSharedRef<FXmppConnectionStrophe>& Connection : Snapshot)
	{
		if (!Connection->IsRemoved())
			Connection->FireQueuedEvents();
	}
	Snapshot.Reset();
	Impl->bTicking = false;
	return true;
}

void FXmppModule::SetAddressLookupForTests(TFunction<TArray<FString>(const FString& Host)> Lookup)
{
	Impl->AddressLookup = std::move(Lookup);
}

void FXmppModule::Shutdown()
{
	for (const auto& Pair : Impl->Connections)
		Impl->PendingRemovals.Add(Pair.Value);
	Impl->Connections.Empty();
	ProcessPendingRemovals();
	if (Impl->TickerHandle.IsValid())
	{
		FTSTicker::GetCoreTicker().RemoveTicker(Impl->TickerHandle);
		Impl->TickerHandle.Reset();
	}
	if (!Impl->Ctx)
		return;
	// Give the streams a moment to close cleanly, then drop whatever is left.
	const double Deadline = FPlatformTime::Seconds() + 0.5;
	while (Impl->Links.Num() > 0 && FPlatformTime::Seconds() < Deadline)
	{
		xmpp_run_once(Impl->Ctx, 10);
		Impl->ReleaseClosedLinks();
		if (FPlatformClock::IsManual())
			break;
	}
	for (FStropheLink* Link : Impl->Links)
	{
		xmpp_conn_release(Link->Conn);
		delete Link;
	}
	Impl->Links.Empty();
	xmpp_ctx_free(Impl->Ctx);
	Impl->Ctx = nullptr;
}

bool FXmppModule::Exec(UWorld*, const TCHAR* Cmd, FOutputDevice& Ar)
{
	TArray<FString> Words;
	FString(Cmd ? Cmd : "").ParseIntoArrayWS(Words);
	if (Words.Num() == 0 || Words[0] != TEXT("xmpp"))
		return false;
	auto Say = [&Ar](const FString& Line) { Ar.Serialize(*Line, ELogVerbosity::Display, TEXT("LogXmpp")); };
	const FString Sub = Words.Num() > 1 ? Words[1] : FString();
	if (Sub == TEXT("dump"))
	{
		Say(FString::Printf(TEXT("XMPP connections: %d (pending removal: %d)"), Impl->Connections.Num(),
		                    Impl->PendingRemovals.Num()));
		for (const auto& Pair : Impl->Connections)
		{
			const FXmppUserJid& Jid = Pair.Value->GetUserJid();
			Say(FString::Printf(TEXT("  %s: %s %s"), *Pair.Key,
			                    FXmppConnectionStrophe::ToString(Pair.Value->GetState()), *Jid.GetFullPath()));
			Pair.Value->DumpState();
		}
		return true;
	}
	if (Sub == TEXT("logout") && Words.Num() > 2)
	{
		TSharedPtr<IXmppConnection> Connection = GetConnection(Words[2]);
		Say(Connection && Connection->Logout() ? FString(TEXT("Logging out ")) + Words[2]
		                                       : FString(TEXT("Not logged in: ")) + Words[2]);
		return true;
	}
	Say(TEXT("usage: xmpp dump | xmpp logout <user id>"));
	return true;
}
