// The fixture of the finding and joining tests: the session fixture with a recorder of the search, cancel, join and
// friend-session events, and matchmaking documents written the way the backend answers them.
#pragma once

#include "SessionTestFixture.h"
#include "Session/OnlineSessionSearchTasksJix.h"

#include <nlohmann/json.hpp>

namespace JixTest
{
// Turns the outcomes of finding, cancelling and joining into short texts in SessionEvents, so a
// test can compare both what was reported and in which order. Document and Answer build the
// backend's side of the exchange. A test calls StartFinding first, as nothing is recorded before
// it.
class FSessionFindTest : public FSessionTaskTest
{
protected:
	static constexpr const TCHAR* SearchPath = TEXT("/api/matchmaking/session/matchMakingRequest");

	// Sessions has to exist before handlers can be added, so StartSessions runs first. The
	// handlers capture this and must not fire after the fixture is gone. Calling it twice in a
	// test would add them again and record events double.
	void StartFinding(bool bWithAccount = true)
	{
		StartSessions(bWithAccount);
		Sessions->AddOnFindSessionsCompleteDelegate_Handle(FOnFindSessionsCompleteDelegate::CreateLambda(
		    [this](bool bOk) { SessionEvents.Add(FString::Printf(TEXT("find %d"), int32(bOk))); }));
		Sessions->AddOnCancelFindSessionsCompleteDelegate_Handle(FOnCancelFindSessionsCompleteDelegate::CreateLambda(
		    [this](bool bOk) { SessionEvents.Add(FString::Printf(TEXT("cancel %d"), int32(bOk))); }));
		Sessions->AddOnJoinSessionCompleteDelegate_Handle(FOnJoinSessionCompleteDelegate::CreateLambda(
		    [this](FName Name, EOnJoinSessionCompleteResult::Type Result)
		    {
			    SessionEvents.Add(FString::Printf(TEXT("join %s %s"), *Name.ToString(),
			                                      EOnJoinSessionCompleteResult::ToString(Result)));
		    }));
		// Bound to local user 0, so friend searches of another local user are not recorded.
		Sessions->AddOnFindFriendSessionCompleteDelegate_Handle(
		    0, FOnFindFriendSessionCompleteDelegate::CreateLambda(
		           [this](int32 LocalUserNum, bool bOk, const FOnlineSessionSearchResult& Result)
		           { SessionEvents.Add(ResultEvent(TEXT("friend"), LocalUserNum, bOk, Result)); }));
	}

	// "<Kind> <user> <success> <session id> ping=<ping>".
	static FString ResultEvent(const TCHAR* Kind, int32 LocalUserNum, bool bOk,
	                           const FOnlineSessionSearchResult& Result)
	{
		// The id and ping are written on failure too, so a failed search also shows what result
		// came with it.
		return FString::Printf(TEXT("%s %d %d %s ping=%d"), Kind, LocalUserNum, int32(bOk), *Result.GetSessionIdStr(),
		                       Result.PingInMs);
	}

	// The completion of a search by id, recorded as a "single" event.
	FOnSingleSessionResultCompleteDelegate RecordSingle()
	{
		return FOnSingleSessionResultCompleteDelegate::CreateLambda(
		    [this](int32 LocalUserNum, bool bOk, const FOnlineSessionSearchResult& Result)
		    { SessionEvents.Add(ResultEvent(TEXT("single"), LocalUserNum, bOk, Result)); });
	}

	// A session document as the matchmaking service answers it: reachable on 127.0.0.1:7777, of this build,
	// advertised, with a map setting.
	static nlohmann::ordered_json Document(const std::string& Id, int32 Build = GetBuildUniqueId())
	{
		return nlohmann::ordered_json{{"ownerId", "host-9"},
		                              {"ownerName", "Host"},
		                              {"serverName", "Host"},
		                              {"maxPublicPlayers", 4},
		                              {"maxPrivatePlayers", 0},
		                              {"shouldAdvertise", true},
		                              {"allowJoinInProgress", false},
		                              {"isDedicated", false},
		                              {"usesStats", false},
		                              {"allowInvites", true},
		                              {"usesPresence", false},
		                              {"allowJoinViaPresence", false},
		                              {"allowJoinViaPresenceFriendsOnly", false},
		                              {"buildUniqueId", std::to_string(Build)},
		                              {"attributes", {{"MAPNAME_s", "Arena"}}},
		                              {"id", Id},
		                              {"serverAddress", "2130706433"},
		                              {"serverPort", 7777},
		                              {"openPrivatePlayers", 0},
		                              {"openPublicPlayers", 3}};
	}

	// The documents as one answer body.
	static FFakeResponse Answer(const std::vector<nlohmann::ordered_json>& Documents)
	{
		// Starting from an explicit array makes an empty list dump as [], an answer with no
		// sessions; a default-constructed value would dump as null.
		nlohmann::ordered_json Array = nlohmann::ordered_json::array();
		for (const nlohmann::ordered_json& Each : Documents)
		{
			Array.push_back(Each);
		}
		return FFakeResponse::Json(200, Array.dump());
	}

	static TArray<FString> ResultIds(const FOnlineSessionSearch& Search)
	{
		// Keeps the order of the results, so a comparison also checks how the search sorted them.
		TArray<FString> Ids;
		for (const FOnlineSessionSearchResult& Result : Search.SearchResults)
		{
			Ids.Add(Result.GetSessionIdStr());
		}
		return Ids;
	}

	int32 CountEvents(const TCHAR* Prefix) const
	{
		// The prefix sets how narrow the count is: "find" counts both outcomes of a search, "find
		// 1" the successful ones.
		return SessionEvents.FilterByPredicate([Prefix](const FString& Event) { return Event.StartsWith(Prefix); })
		    .Num();
	}

	// The log lines holding Text, with their levels.
	TArray<ELogVerbosity::Type> LevelsOf(const FString& Text) const
	{
		// One entry per matching line in log order, so the size tells how often Text was logged
		// and an empty array that it was not.
		TArray<ELogVerbosity::Type> Levels;
		for (const FLogCapture::FLine& Line : Capture->GetLines())
		{
			if (Line.Message.Contains(Text))
			{
				Levels.Add(Line.Verbosity);
			}
		}
		return Levels;
	}
};
} // namespace JixTest
