// The party's two state machines, its own state and its chat room's, with their one writer each and the table of
// the moves they allow. A party that leaves for good goes through CleanUp and never comes back from it; a join
// in progress keeps its state across an XMPP blip; only a party that holds its local user's record reconnects.
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartyJixTypes.h"

bool IsAllowedPartyTransition(EPartyState From, EPartyState To)
{
	switch (From)
	{
	case EPartyState::None:
		// A new record: created (Active at once) or joining.
		return To == EPartyState::Active || To == EPartyState::JoinPending;
	case EPartyState::CreatePending:
		return To == EPartyState::Active || To == EPartyState::CleanUp;
	case EPartyState::JoinPending:
		// Approved, or over (refused, timed out, its connection or its user gone).
		return To == EPartyState::Active || To == EPartyState::CleanUp;
	case EPartyState::LeavePending:
		// A leave ends the party whatever its answer, also when none comes.
		return To == EPartyState::CleanUp;
	case EPartyState::Active:
		return To == EPartyState::LeavePending || To == EPartyState::Disconnected || To == EPartyState::Reconnecting ||
		       To == EPartyState::CleanUp;
	case EPartyState::Disconnected:
		return To == EPartyState::Reconnecting || To == EPartyState::LeavePending || To == EPartyState::CleanUp;
	case EPartyState::Reconnecting:
		return To == EPartyState::Active || To == EPartyState::Disconnected || To == EPartyState::LeavePending ||
		       To == EPartyState::CleanUp;
	case EPartyState::CleanUp:
		return false;
	}
	return false;
}

bool IsAllowedRoomTransition(EMucRoomConnectionState From, EMucRoomConnectionState To)
{
	// Losing the XMPP login forgets the room from any state.
	if (To == EMucRoomConnectionState::NotConnected)
	{
		return true;
	}
	switch (From)
	{
	case EMucRoomConnectionState::NotConnected:
		return To == EMucRoomConnectionState::Connecting;
	case EMucRoomConnectionState::Connecting:
		return To == EMucRoomConnectionState::Connected || To == EMucRoomConnectionState::Disconnected;
	case EMucRoomConnectionState::Connected:
		return To == EMucRoomConnectionState::Disconnecting;
	case EMucRoomConnectionState::Disconnecting:
		return To == EMucRoomConnectionState::Disconnected;
	case EMucRoomConnectionState::Disconnected:
		return false;
	}
	return false;
}

void FOnlinePartyJix::SetState(EPartyState NewState, const TCHAR* Reason)
{
	if (NewState == State)
	{
		return;
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("%s %s -> %s (%s)"), *GetPartyIdString(), ToString(State), ToString(NewState),
	       Reason);
#if !JIX_SHIPPING
	ensureMsgf(IsAllowedPartyTransition(State, NewState), TEXT("party %s: %s -> %s (%s) is not an allowed move"),
	           *GetPartyIdString(), ToString(State), ToString(NewState), Reason);
#endif
	State = NewState;
}

void FOnlinePartyJix::SetRoomState(EMucRoomConnectionState NewState, const TCHAR* Reason)
{
	if (NewState == MucRoomConnectionState)
	{
		return;
	}
	UE_LOG(LogOnlineParty, Verbose, TEXT("%s %s -> %s (%s)"), *GetPartyIdString(), ToString(MucRoomConnectionState),
	       ToString(NewState), Reason);
#if !JIX_SHIPPING
	ensureMsgf(IsAllowedRoomTransition(MucRoomConnectionState, NewState),
	           TEXT("party %s: room %s -> %s (%s) is not an allowed move"), *GetPartyIdString(),
	           ToString(MucRoomConnectionState), ToString(NewState), Reason);
#endif
	MucRoomConnectionState = NewState;
}
