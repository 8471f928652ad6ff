/*
 * Runs ten online subsystem requests one after another, from friends and presence through party,
 * session and store to a cloud file, and stops at the first failure. The caller repeats Tick until
 * it returns true; Tick starts a step through StartStep, and the step reports its outcome through
 * Done, either at once or from a completion callback. Done only records the outcome, and the next
 * Tick acts on it. Some steps rely on earlier ones through shared members: leaving needs the
 * created party's id, and the cloud read compares against the bytes written before it. The
 * callbacks capture this, so the object must outlive its pending requests.
 */
#include "GameFlow.h"

#include "HostApp.h"
#include "Interfaces/OnlineFriendsInterface.h"
#include "Interfaces/OnlinePartyInterface.h"
#include "Interfaces/OnlinePresenceInterface.h"
#include "Interfaces/OnlineSessionInterface.h"
#include "Interfaces/OnlineStoreInterfaceV2.h"
#include "Interfaces/OnlineUserCloudInterface.h"
#include "OnlineSessionSettings.h"
#include "OnlineSubsystem.h"
#include "PlatformTime.h"

namespace
{
// Shared by HostSession and DestroySession, so the session torn down is the one the flow created.
const FName SessionName(TEXT("GameFlowSession"));
// The game's primary party type.
constexpr uint32 PartyTypeId = 1;
const TCHAR* const FriendsListName = TEXT("default");
} // namespace

const TCHAR* const FGameFlow::CloudFileName = TEXT("GameFlow.sav");

namespace
{
// Indexed by Current, so the order must match the cases in StartStep: entry 2, "party create",
// belongs to case 2, CreateParty. A new step needs both a name here and a case there, at the same
// position.
const TCHAR* const StepNames[] = {
    TEXT("friends"),          TEXT("presence"),        TEXT("party create"),    TEXT("party leave"),
    TEXT("session host"),     TEXT("session find"),    TEXT("session destroy"), TEXT("store offers"),
    TEXT("user cloud write"), TEXT("user cloud read"),
};
// Ten names give 10, so valid steps are 0 to 9, and Current at 10 means the flow has ended.
constexpr int32 NumSteps = int32(sizeof(StepNames) / sizeof(StepNames[0]));
} // namespace

// Starts the request for Current. A step may call Done before this returns, for instance when an
// interface is absent, so Tick must have reset the step's state beforehand.
void FGameFlow::StartStep(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	switch (Current)
	{
	case 0:
		return ReadFriends(Subsystem, UserId);
	case 1:
		return SetPresence(Subsystem, UserId);
	case 2:
		return CreateParty(Subsystem, UserId);
	case 3:
		return LeaveParty(Subsystem, UserId);
	case 4:
		return HostSession(Subsystem, UserId);
	case 5:
		return FindSessions(Subsystem, UserId);
	case 6:
		return DestroySession(Subsystem, UserId);
	case 7:
		return QueryOffers(Subsystem, UserId);
	case 8:
		return WriteCloudFile(Subsystem, UserId);
	case 9:
		return ReadCloudFile(Subsystem, UserId);
	default:
		// Reached only if StepNames has more entries than there are cases; the flow then fails at
		// once instead of waiting for the time limit.
		Done(Current, false, TEXT("no such step"));
	}
}

// The limit applies to each step separately, not to the whole flow: with 30 seconds, ten slow
// steps could take about 300.
FGameFlow::FGameFlow(double InStepLimitSeconds) : StepLimitSeconds(InStepLimitSeconds) {}
FGameFlow::~FGameFlow() = default;

// Records the outcome of a step, and the first report wins. Starters pass the index they captured
// at launch, so an answer that arrives after its step has ended can't be mistaken for the current
// one's.
void FGameFlow::Done(int32 Step, bool bOk, const FString& Result)
{
	// Also keeps the more precise reason when a request reports failure through its callback and
	// then returns false: the general "refused" message that follows is dropped.
	if (Step != Current || bStepDone)
	{
		return;
	}
	bStepDone = true;
	bStepOk = bOk;
	StepResult = Result;
}

// Called by Tick once a step has an outcome and before the next one starts, because the next step
// may store its own handler in StepHandle.
void FGameFlow::EndStep(IOnlineSubsystem& Subsystem)
{
	// Steps that hand their callback straight to the request, such as the friends read or the
	// party calls, never set StepHandle and have nothing to unregister.
	if (!StepHandle.IsValid())
	{
		return;
	}
	// Only one handler at a time, of the interface the step used.
	if (const IOnlineSessionPtr Sessions = Subsystem.GetSessionInterface())
	{
		Sessions->ClearOnCreateSessionCompleteDelegate_Handle(StepHandle);
		Sessions->ClearOnFindSessionsCompleteDelegate_Handle(StepHandle);
	}
	if (const IOnlineUserCloudPtr Cloud = Subsystem.GetUserCloudInterface())
	{
		Cloud->ClearOnWriteUserFileCompleteDelegate_Handle(StepHandle);
		Cloud->ClearOnReadUserFileCompleteDelegate_Handle(StepHandle);
	}
	StepHandle.Reset();
}

// Advances the flow by at most one step per call. Returns true once the flow is over, whether it
// succeeded or failed; bSucceeded and Error tell which. Calls after that return true without doing
// anything.
bool FGameFlow::Tick(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	if (Current >= NumSteps)
	{
		return true;
	}
	// A negative Current means that no step has started yet, so there is no outcome to collect.
	if (Current >= 0)
	{
		// An answer already recorded wins even if this Tick comes after the limit. With a limit of
		// 30 and a start at 100.0, a Tick at 130.0 still waits and one at 130.5 gives up.
		if (!bStepDone && FPlatformTime::Seconds() - StepStartSeconds > StepLimitSeconds)
		{
			Done(Current, false, FString::Printf(TEXT("no answer from the module within %.0f s"), StepLimitSeconds));
		}
		if (!bStepDone)
		{
			return false;
		}
		EndStep(Subsystem);
		FHostApp::Step(FString::Printf(TEXT("game flow: %s: %s%s"), StepNames[Current],
		                               bStepOk ? TEXT("") : TEXT("failed: "), *StepResult));
		if (!bStepOk)
		{
			Error = FString::Printf(TEXT("%s: %s"), StepNames[Current], *StepResult);
			// Ends the flow and also shuts out late answers: if step 4 timed out, Current becomes
			// 10, and a later Done for step 4 no longer matches.
			Current = NumSteps;
			return true;
		}
	}
	++Current;
	if (Current >= NumSteps)
	{
		bSucceeded = true;
		FHostApp::Step(FString::Printf(TEXT("game flow: all %d steps succeeded"), NumSteps));
		return true;
	}
	// The reset must come before StartStep, since a step can finish inside that call and its
	// outcome would otherwise be wiped. bStepOk needs no reset, as Done sets it together with
	// bStepDone.
	bStepDone = false;
	StepResult.Empty();
	StepStartSeconds = FPlatformTime::Seconds();
	StartStep(Subsystem, UserId);
	return false;
}

// Reads the list for local user 0 rather than for UserId, as the session creation and search do
// too.
void FGameFlow::ReadFriends(IOnlineSubsystem& Subsystem, const FUniqueNetId&)
{
	const IOnlineFriendsPtr Friends = Subsystem.GetFriendsInterface();
	const int32 Step = Current;
	// A missing interface and a refused request share one failure path; the short circuit keeps
	// the call from running on a null pointer.
	if (!Friends.IsValid() ||
	    !Friends->ReadFriendsList(
	        0, FriendsListName,
	        FOnReadFriendsListComplete::CreateLambda(
	            [this, Step, &Subsystem](int32, bool bOk, const FString& ListName, const FString& ReadError)
	            {
		            if (!bOk)
		            {
			            Done(Step, false, ReadError.IsEmpty() ? FString(TEXT("the read failed")) : ReadError);
			            return;
		            }
		            TArray<TSharedRef<FOnlineFriend>> List;
		            // The callback brings only the list's name, so the entries are fetched from
		            // the interface afterwards.
		            Subsystem.GetFriendsInterface()->GetFriendsList(0, ListName, List);
		            TArray<FString> Names;
		            for (const TSharedRef<FOnlineFriend>& Friend : List)
		            {
			            // Falls back to the user id, so that a friend without a display name still
			            // shows up in the result.
			            const FString Name = Friend->GetDisplayName();
			            Names.Add(Name.IsEmpty() ? Friend->GetUserId()->ToString() : Name);
		            }
		            // An empty list is a success and reads "0 friend(s)", without the colon.
		            Done(Step, true,
		                 FString::Printf(TEXT("%d friend(s)%s%s"), List.Num(), List.Num() > 0 ? TEXT(": ") : TEXT(""),
		                                 *FString::Join(Names, TEXT(", "))));
	            })))
	{
		Done(Step, false, TEXT("the friends interface refused the read"));
	}
}

// Has no refusal branch after the request: the step ends through the callback or the time limit.
void FGameFlow::SetPresence(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	const IOnlinePresencePtr Presence = Subsystem.GetPresenceInterface();
	const int32 Step = Current;
	if (!Presence.IsValid())
	{
		Done(Step, false, TEXT("no presence interface"));
		return;
	}
	FOnlineUserPresenceStatus Status;
	Status.StatusStr = TEXT("In the sample game flow");
	Status.State = EOnlinePresenceState::Online;
	Presence->SetPresence(UserId, Status,
	                      IOnlinePresence::FOnPresenceTaskCompleteDelegate::CreateLambda(
	                          [this, Step, Text = Status.StatusStr](const FUniqueNetId&, bool bOk)
	                          {
		                          Done(Step, bOk,
		                               bOk ? FString::Printf(TEXT("online, \"%s\""), *Text)
		                                   : FString(TEXT("the presence was not published")));
	                          }));
}

void FGameFlow::CreateParty(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	const IOnlinePartySystemPtr Parties = Subsystem.GetPartyInterface();
	const int32 Step = Current;
	FPartyConfiguration Config;
	Config.JoinRequestAction = EJoinRequestAction::Manual;
	Config.MaxMembers = 4;
	Config.bIsAcceptingMembers = true;
	Config.bChatEnabled = false;
	Config.InvitePermissions = PartySystemPermissions::EInvitePermissions::Anyone;
	if (!Parties.IsValid() ||
	    !Parties->CreateParty(UserId, FOnlinePartyTypeId(PartyTypeId), Config,
	                          FOnCreatePartyComplete::CreateLambda(
	                              [this, Step](const FUniqueNetId&, const TSharedPtr<const FOnlinePartyId>& Id,
	                                           ECreatePartyCompletionResult Result)
	                              {
		                              if (Result != ECreatePartyCompletionResult::Succeeded || !Id.IsValid())
		                              {
			                              Done(Step, false, FString::Printf(TEXT("result %d"), int32(Result)));
			                              return;
		                              }
		                              // Kept for LeaveParty, the next step, which can't run
		                              // without it.
		                              PartyId = Id;
		                              Done(Step, true, FString::Printf(TEXT("party %s, its leader"), *Id->ToString()));
	                              })))
	{
		Done(Step, false, TEXT("the party interface refused the creation"));
	}
}

void FGameFlow::LeaveParty(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	const IOnlinePartySystemPtr Parties = Subsystem.GetPartyInterface();
	const int32 Step = Current;
	// PartyId is tested before the call because the arguments dereference it.
	if (!Parties.IsValid() || !PartyId.IsValid() ||
	    !Parties->LeaveParty(
	        UserId, *PartyId,
	        FOnLeavePartyComplete::CreateLambda(
	            [this, Step](const FUniqueNetId&, const FOnlinePartyId& Id, ELeavePartyCompletionResult Result)
	            {
		            Done(Step, Result == ELeavePartyCompletionResult::Succeeded,
		                 Result == ELeavePartyCompletionResult::Succeeded
		                     ? FString::Printf(TEXT("left party %s"), *Id.ToString())
		                     : FString::Printf(TEXT("result %d"), int32(Result)));
	            })))
	{
		Done(Step, false, TEXT("the party interface refused the leave"));
	}
}

void FGameFlow::HostSession(IOnlineSubsystem& Subsystem, const FUniqueNetId&)
{
	const IOnlineSessionPtr Sessions = Subsystem.GetSessionInterface();
	const int32 Step = Current;
	if (!Sessions.IsValid())
	{
		Done(Step, false, TEXT("no session interface"));
		return;
	}
	// Registered before CreateSession is called, so an answer given during that call is not
	// missed.
	StepHandle = Sessions->AddOnCreateSessionCompleteDelegate_Handle(FOnCreateSessionCompleteDelegate::CreateLambda(
	    [this, Step, &Subsystem](FName Name, bool bOk)
	    {
		    const FNamedOnlineSession* Session = Subsystem.GetSessionInterface()->GetNamedSession(Name);
		    // A reported success counts only if the session can also be looked up by name, since
		    // the result text reads its id and slots.
		    Done(Step, bOk && Session != nullptr,
		         bOk && Session != nullptr
		             ? FString::Printf(TEXT("%s is session %s, %d public slot(s)"), *Name.ToString(),
		                               *Session->GetSessionIdStr(), Session->SessionSettings.NumPublicConnections)
		             : FString(TEXT("the backend did not create the session")));
	    }));
	FOnlineSessionSettings Settings;
	Settings.NumPublicConnections = 4;
	Settings.bShouldAdvertise = true;
	Settings.Set(SETTING_MAPNAME, FString(TEXT("Harbour")), EOnlineDataAdvertisementType::ViaOnlineService);
	if (!Sessions->CreateSession(0, SessionName, Settings))
	{
		Done(Step, false, TEXT("the session interface refused the creation"));
	}
}

void FGameFlow::FindSessions(IOnlineSubsystem& Subsystem, const FUniqueNetId&)
{
	const IOnlineSessionPtr Sessions = Subsystem.GetSessionInterface();
	const int32 Step = Current;
	if (!Sessions.IsValid())
	{
		Done(Step, false, TEXT("no session interface"));
		return;
	}
	// Held as a member because the callback reads the results from it after this method has
	// returned.
	Search = MakeShared<FOnlineSessionSearch>();
	StepHandle = Sessions->AddOnFindSessionsCompleteDelegate_Handle(FOnFindSessionsCompleteDelegate::CreateLambda(
	    [this, Step](bool bOk)
	    {
		    if (!bOk)
		    {
			    Done(Step, false, TEXT("the search failed"));
			    return;
		    }
		    TArray<FString> Found;
		    for (const FOnlineSessionSearchResult& Result : Search->SearchResults)
		    {
			    FString Map;
			    Result.Session.SessionSettings.Get(SETTING_MAPNAME, Map);
			    Found.Add(FString::Printf(TEXT("%s (%s)"), *Result.Session.GetSessionIdStr(), *Map));
		    }
		    // Finding no session still passes: the step checks that the search ran, not that the
		    // hosted session is among the results.
		    Done(Step, true,
		         FString::Printf(TEXT("%d session(s)%s%s"), Found.Num(), Found.Num() > 0 ? TEXT(": ") : TEXT(""),
		                         *FString::Join(Found, TEXT(", "))));
	    }));
	if (!Sessions->FindSessions(0, Search.ToSharedRef()))
	{
		Done(Step, false, TEXT("the session interface refused the search"));
	}
}

void FGameFlow::DestroySession(IOnlineSubsystem& Subsystem, const FUniqueNetId&)
{
	const IOnlineSessionPtr Sessions = Subsystem.GetSessionInterface();
	const int32 Step = Current;
	if (!Sessions.IsValid() ||
	    !Sessions->DestroySession(SessionName,
	                              FOnDestroySessionCompleteDelegate::CreateLambda(
	                                  [this, Step](FName Name, bool bOk)
	                                  {
		                                  Done(Step, bOk,
		                                       FString::Printf(TEXT("%s %s"), *Name.ToString(),
		                                                       bOk ? TEXT("destroyed") : TEXT("not destroyed")));
	                                  })))
	{
		Done(Step, false, TEXT("the session interface refused the destroy"));
	}
}

// Passes a default filter. As with the presence step, only the callback or the time limit ends it;
// the offers are then read from the store interface, as the callback delivers just their ids.
void FGameFlow::QueryOffers(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	const IOnlineStoreV2Ptr Store = Subsystem.GetStoreV2Interface();
	const int32 Step = Current;
	if (!Store.IsValid())
	{
		Done(Step, false, TEXT("no store interface"));
		return;
	}
	Store->QueryOffersByFilter(
	    UserId, FOnlineStoreFilter(),
	    FOnQueryOnlineStoreOffersComplete::CreateLambda(
	        [this, Step, &Subsystem](bool bOk, const TArray<FUniqueOfferId>&, const FString& QueryError)
	        {
		        if (!bOk)
		        {
			        Done(Step, false, QueryError.IsEmpty() ? FString(TEXT("the query failed")) : QueryError);
			        return;
		        }
		        TArray<FOnlineStoreOfferRef> Offers;
		        Subsystem.GetStoreV2Interface()->GetOffers(Offers);
		        TArray<FString> Lines;
		        for (const FOnlineStoreOfferRef& Offer : Offers)
		        {
			        Lines.Add(FString::Printf(TEXT("%s %d %s"), *Offer->Title.ToString(), Offer->NumericPrice,
			                                  *Offer->CurrencyCode));
		        }
		        Done(Step, true,
		             FString::Printf(TEXT("%d offer(s)%s%s"), Offers.Num(), Offers.Num() > 0 ? TEXT(": ") : TEXT(""),
		                             *FString::Join(Lines, TEXT(", "))));
	        }));
}

void FGameFlow::WriteCloudFile(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	const IOnlineUserCloudPtr Cloud = Subsystem.GetUserCloudInterface();
	const int32 Step = Current;
	if (!Cloud.IsValid())
	{
		Done(Step, false, TEXT("no user cloud interface"));
		return;
	}
	// The time in the text makes the contents differ between runs, so a file left from an earlier
	// run would not pass the comparison in ReadCloudFile.
	const FString Text = FString::Printf(TEXT("sample save game written at %s"), *FDateTime::UtcNow().ToIso8601());
	WrittenBytes.Reset();
	WrittenBytes.Append(reinterpret_cast<const uint8*>(*Text), Text.Len());
	StepHandle = Cloud->AddOnWriteUserFileCompleteDelegate_Handle(FOnWriteUserFileCompleteDelegate::CreateLambda(
	    [this, Step](bool bOk, const FUniqueNetId&, const FString& FileName)
	    {
		    Done(Step, bOk,
		         bOk ? FString::Printf(TEXT("%s, %d bytes"), *FileName, WrittenBytes.Num())
		             : FString::Printf(TEXT("%s was not written"), *FileName));
	    }));
	// The request gets its own copy, so WrittenBytes stays unchanged as the reference for the read
	// step.
	TArray<uint8> Bytes = WrittenBytes;
	if (!Cloud->WriteUserFile(UserId, CloudFileName, Bytes))
	{
		Done(Step, false, TEXT("the user cloud interface refused the write"));
	}
}

// Closes the loop on the cloud file: the step passes only if the contents equal WrittenBytes byte
// for byte, so it must run after WriteCloudFile.
void FGameFlow::ReadCloudFile(IOnlineSubsystem& Subsystem, const FUniqueNetId& UserId)
{
	const IOnlineUserCloudPtr Cloud = Subsystem.GetUserCloudInterface();
	const int32 Step = Current;
	if (!Cloud.IsValid())
	{
		Done(Step, false, TEXT("no user cloud interface"));
		return;
	}
	StepHandle = Cloud->AddOnReadUserFileCompleteDelegate_Handle(FOnReadUserFileCompleteDelegate::CreateLambda(
	    [this, Step, &Subsystem](bool bOk, const FUniqueNetId& User, const FString& FileName)
	    {
		    TArray<uint8> Contents;
		    // The contents are fetched only after a successful read, and failing to get them
		    // counts as a failed read.
		    if (!bOk || !Subsystem.GetUserCloudInterface()->GetFileContents(User, FileName, Contents))
		    {
			    Done(Step, false, FString::Printf(TEXT("%s was not read"), *FileName));
			    return;
		    }
		    const bool bSame = Contents == WrittenBytes;
		    Done(Step, bSame,
		         FString::Printf(TEXT("%s, %d bytes, %s"), *FileName, Contents.Num(),
		                         bSame ? TEXT("as written") : TEXT("not what was written")));
	    }));
	if (!Cloud->ReadUserFile(UserId, CloudFileName))
	{
		Done(Step, false, TEXT("the user cloud interface refused the read"));
	}
}
