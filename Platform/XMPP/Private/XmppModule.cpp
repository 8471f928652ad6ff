/*
 * Keeps the connections by user id, drives them from the core ticker and owns the XMPP thread they
 * share. Each Tick polls the connections, routes the thread's link events to their owners through
 * LinkOwners and then fires the queued application events, so a stanza taken in one tick is
 * normally broadcast in the same tick. Removal has two steps: RemoveConnection marks the object
 * and sets it aside, and ProcessPendingRemovals detaches it later.
 */
#include "XmppModule.h"

#include "Ticker.h"
#include "XmppStrophe.h"

DEFINE_LOG_CATEGORY(LogXmpp);

FXmppThread& FXmppModuleImpl::GetThread()
{
	// Started on first use, so a module without a login attempt has no thread. After Shutdown the
	// next call starts a new one.
	if (!Thread)
	{
		Thread = std::make_unique<FXmppThread>();
		Thread->Start();
	}
	return *Thread;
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
	// A user id has at most one connection; an older one is removed, not reused.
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
	// Found points into the map and is invalid after Remove, so a reference is taken first.
	TSharedRef<FXmppConnectionStrophe> Connection = *Found;
	Impl->Connections.Remove(UserId);
	Connection->MarkRemoved();
	// Detaching waits because this may be called from one of the connection's own handlers.
	Impl->PendingRemovals.Add(Connection);
	UE_LOG(LogXmpp, Log, TEXT("Removed connection for %s"), *UserId);
}

void FXmppModule::RemoveConnection(const TSharedRef<IXmppConnection>& Connection)
{
	for (const auto& Pair : Impl->Connections)
	{
		if (StaticCastSharedRef<IXmppConnection>(Pair.Value) == Connection)
		{
			// Pair.Key dies with the map entry, yet the other overload still logs the id after
			// removing it. The loop must also end here, as its iterator is no longer valid.
			const FString Key = Pair.Key;
			RemoveConnection(Key);
			return;
		}
	}
}

void FXmppModule::ProcessPendingRemovals()
{
	// Works on a list of its own, so a removal added during the loop does not disturb it.
	TArray<TSharedRef<FXmppConnectionStrophe>> Removed = std::move(Impl->PendingRemovals);
	Impl->PendingRemovals.Empty();
	for (const TSharedRef<FXmppConnectionStrophe>& Connection : Removed)
		Connection->Detach();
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
	// A handler that runs the core ticker again would otherwise overwrite the shared snapshot and
	// event buffers in use below.
	if (Impl->bTicking)
		return true;
	Impl->bTicking = true;
	// Handlers may add or remove connections: work on a snapshot (kept between ticks to spare the allocation).
	TArray<TSharedRef<FXmppConnectionStrophe>>& Snapshot = Impl->TickSnapshot;
	Impl->Connections.GenerateValueArray(Snapshot);
	for (const TSharedRef<FXmppConnectionStrophe>& Connection : Snapshot)
	{
		// Checked again in every pass, because a handler run for one connection may remove another
		// that is still in the snapshot.
		if (!Connection->IsRemoved())
			Connection->PreTick();
	}
	if (Impl->Thread && Impl->Thread->HasEvents())
	{
		std::vector<FXmppLinkEvent>& Events = Impl->TickEvents;
		Impl->Thread->TakeEvents(Events);
		for (FXmppLinkEvent& Event : Events)
		{
			// A stream whose connection has gone (or dropped it) reports to no one.
			auto Owner = Impl->LinkOwners.find(Event.LinkId);
			if (Owner != Impl->LinkOwners.end() && !Owner->second->IsRemoved())
				Owner->second->OnLinkEvent(Event);
			// Handled stanzas are gathered and given back to the thread in one batch.
			if (Event.Stanza)
				Impl->TickReleases.push_back(std::move(Event.Stanza));
		}
		Events.clear();
		Impl->Thread->Release(std::move(Impl->TickReleases));
	}
	for (const TSharedRef<FXmppConnectionStrophe>& Connection : Snapshot)
	{
		if (!Connection->IsRemoved())
			Connection->FireQueuedEvents();
	}
	// Drops the references, so the snapshot does not keep removed connections alive until the next
	// tick.
	Snapshot.Reset();
	Impl->bTicking = false;
	// Returning true keeps the ticker registered.
	return true;
}

// Affects later logins only, since Login copies the function. It runs on the resolver thread, and
// numeric addresses bypass it.
void FXmppModule::SetAddressLookupForTests(TFunction<TArray<FString>(const FString& Host)> Lookup)
{
	Impl->AddressLookup = std::move(Lookup);
}

void FXmppModule::Shutdown()
{
	for (const auto& Pair : Impl->Connections)
		Impl->PendingRemovals.Add(Pair.Value);
	Impl->Connections.Empty();
	// Detaches while the thread still exists, so DropLink can ask it to close each link. Detached
	// connections fire no more events.
	ProcessPendingRemovals();
	if (Impl->TickerHandle.IsValid())
	{
		// The ticker holds a raw pointer to this module and must not outlive it.
		FTSTicker::GetCoreTicker().RemoveTicker(Impl->TickerHandle);
		Impl->TickerHandle.Reset();
	}
	if (Impl->Thread)
	{
		// Give the streams a moment to close cleanly, then drop whatever is left.
		Impl->Thread->Shutdown(0.5);
		Impl->Thread.reset();
	}
	Impl->LinkOwners.clear();
}

bool FXmppModule::Exec(UWorld*, const TCHAR* Cmd, FOutputDevice& Ar)
{
	TArray<FString> Words;
	FString(Cmd ? Cmd : "").ParseIntoArrayWS(Words);
	// False leaves the command for other handlers. Once the first word is "xmpp" the result is
	// true, even when only the usage line is printed.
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
			// This part goes to the log, while the lines above go to Ar.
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
