// The session tests' fixture: the identity fixture's fake backend with the matchmaking session routes, a subsystem
// with voice switched on, local user 0 with an account and a planted token, a tracker that records every endpoint
// name, and a recorder of every session completion event.
#pragma once

#include "HttpServiceTracker.h"
#include "IdentityTestFixture.h"
#include "SessionBackend.h"
#include "Session/OnlineSessionAsyncJix.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJix.h"
#include "VoiceInterfaceImpl.h"

namespace JixTest
{
class FSessionTaskTest : public FIdentityTest
{
protected:
	static constexpr const TCHAR* UserAccount = TEXT("acct1");
	static constexpr const TCHAR* UserToken = TEXT("access-secret-s1");
	static constexpr const TCHAR* ServerToken = TEXT("server-secret-token");

	FSessionTaskTest() : SessionRoutes(Backend) {}

	void SetUp() override
	{
		FIdentityTest::SetUp();
		Tracker = InstallCountingTracker();
	}

	FString ExtraIni() const override { return TEXT("[OnlineSubsystem]\nbHasVoiceEnabled=true\n"); }

	// The subsystem's session service, with local user 0 holding an account unless told otherwise.
	void StartSessions(bool bWithAccount = true)
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		if (bWithAccount)
		{
			Secret(UserToken);
			Identity->AddUserAccountForTests(0, UserAccount, UserToken, EAuthTokenState::AuthValid, 3600.0);
		}
		Sessions = StaticCastSharedPtr<FOnlineSessionJix>(Subsystem->GetSessionInterface());
		Voice = StaticCastSharedPtr<FOnlineVoiceImpl>(Subsystem->GetVoiceInterface());
		RecordEvents();
		StatusHandle =
		    Subsystem->AddOnConnectionStatusChangedDelegate_Handle(FOnConnectionStatusChangedDelegate::CreateLambda(
		        [this](EOnlineServerConnectionStatus::Type Old, EOnlineServerConnectionStatus::Type New)
		        {
			        SessionEvents.Add(FString::Printf(TEXT("status %s -> %s"),
			                                          EOnlineServerConnectionStatus::ToString(Old),
			                                          EOnlineServerConnectionStatus::ToString(New)));
		        }));
		Backend.ClearRequests();
	}

	// The session service of a dedicated server that holds its client-credentials token.
	void StartDedicatedSessions()
	{
		FApp::SetProcessRole(EJixProcessRole::DedicatedServer);
		StartSessions(false);
		Secret(ServerToken);
		Subsystem->GetJixIdentityService()->SetClientAuthForTests(TEXT("serverid"), ServerToken,
		                                                          EAuthTokenState::AuthValid, 3600.0);
	}

	void RecordEvents()
	{
		auto Named = [this](const TCHAR* Kind)
		{
			return [this, Kind](FName Name, bool bOk)
			{ SessionEvents.Add(FString::Printf(TEXT("%s %s %d"), Kind, *Name.ToString(), int32(bOk))); };
		};
		Sessions->AddOnCreateSessionCompleteDelegate_Handle(
		    FOnCreateSessionCompleteDelegate::CreateLambda(Named(TEXT("create"))));
		Sessions->AddOnUpdateSessionCompleteDelegate_Handle(
		    FOnUpdateSessionCompleteDelegate::CreateLambda(Named(TEXT("update"))));
		Sessions->AddOnStartSessionCompleteDelegate_Handle(
		    FOnStartSessionCompleteDelegate::CreateLambda(Named(TEXT("start"))));
		Sessions->AddOnEndSessionCompleteDelegate_Handle(
		    FOnEndSessionCompleteDelegate::CreateLambda(Named(TEXT("end"))));
		Sessions->AddOnDestroySessionCompleteDelegate_Handle(
		    FOnDestroySessionCompleteDelegate::CreateLambda(Named(TEXT("destroy"))));
		auto Players = [this](const TCHAR* Kind)
		{
			return [this, Kind](FName Name, const TArray<FUniqueNetIdRef>& List, bool bOk)
			{
				FString Ids;
				for (const FUniqueNetIdRef& Id : List)
				{
					Ids += (Ids.IsEmpty() ? TEXT("") : TEXT(",")) + Id->ToString();
				}
				SessionEvents.Add(FString::Printf(TEXT("%s %s [%s] %d"), Kind, *Name.ToString(), *Ids, int32(bOk)));
			};
		};
		Sessions->AddOnRegisterPlayersCompleteDelegate_Handle(
		    FOnRegisterPlayersCompleteDelegate::CreateLambda(Players(TEXT("register"))));
		Sessions->AddOnUnregisterPlayersCompleteDelegate_Handle(
		    FOnUnregisterPlayersCompleteDelegate::CreateLambda(Players(TEXT("unregister"))));
	}

	// A session this process hosts for local user 0, as the create operation leaves it before its task.
	FNamedOnlineSessionJix* AddHostedSession(const TCHAR* Name = TEXT("Game"), int32 MaxPublic = 4)
	{
		FOnlineSessionSettings Settings;
		Settings.NumPublicConnections = MaxPublic;
		Settings.bShouldAdvertise = true;
		Sessions->AddNamedSession(FName(Name), Settings);
		FNamedOnlineSessionJix* Session = Sessions->GetNamedSessionJix(FName(Name));
		Session->HostingPlayerNum = 0;
		Session->bHosting = true;
		Session->OwningUserId = FUniqueNetIdString::Create(UserAccount);
		Session->OwningUserName = TEXT("Host");
		Session->SessionState = EOnlineSessionState::Creating;
		return Session;
	}

	// A hosted session that the backend knows under Id, with its info.
	FNamedOnlineSessionJix* AddCreatedSession(const TCHAR* Name, const std::string& Id)
	{
		FNamedOnlineSessionJix* Session = AddHostedSession(Name);
		CreateOnBackend(*Session, Id);
		auto Info = MakeShared<FOnlineSessionInfoJix>(FUniqueNetIdString::Create(FString(Id.c_str())));
		Info->HostAddr = MakeShared<FInternetAddr>((127u << 24) | 1u, 7777);
		Session->SessionInfo = Info;
		Session->SessionState = EOnlineSessionState::Pending;
		return Session;
	}

	void CreateOnBackend(const FNamedOnlineSessionJix& Session, const std::string& Id)
	{
		SessionRoutes.SetNextId(Id);
		const FString Body = WriteNamedSessionString(Sessions->GetDocumentContext(), &Session);
		Fetch(FString((Backend.GetBaseUrl() + Sessions::SessionPath).c_str()),
		      [&](const TSharedRef<IHttpRequest>& Request)
		      {
			      Request->SetVerb(TEXT("POST"));
			      Request->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
			      Request->SetContentAsString(Body);
		      });
		Backend.ClearRequests();
	}

	void Queue(FOnlineAsyncTask* Task) { Subsystem->QueueAsyncTask(Task); }

	bool WaitEvent(const FString& Event)
	{
		return PumpUntil([&] { return SessionEvents.Contains(Event); }, 10.0, 0.0f);
	}

	// The requests that reached the matchmaking paths, in order.
	std::vector<FFakeRequest> SessionRequests() const
	{
		std::vector<FFakeRequest> Found;
		for (const FFakeRequest& Request : Backend.GetRequests())
		{
			if (Request.Path.rfind(Sessions::SessionPath, 0) == 0)
			{
				Found.push_back(Request);
			}
		}
		return Found;
	}

	int32 TrackedCount(const TCHAR* Name) const
	{
		const FHttpServiceTracker::FEndpointStats* Stats = Tracker->GetPendingStats().FindByPredicate(
		    [&](const FHttpServiceTracker::FEndpointStats& Each) { return Each.Name == FName(Name); });
		return Stats ? Stats->Count : 0;
	}

	static TSharedPtr<FJsonObject> ParseObject(const std::string& Text)
	{
		TSharedPtr<FJsonObject> Object;
		FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(FString(Text.c_str())), Object);
		return Object;
	}

	Sessions::FSessionRoutes SessionRoutes;
	TSharedPtr<FOnlineSessionJix> Sessions;
	TSharedPtr<FOnlineVoiceImpl> Voice;
	TSharedPtr<FHttpServiceTracker> Tracker;
	FDelegateHandle StatusHandle;
	TArray<FString> SessionEvents;
};

// The beacon settings that make it announce on the given port of the loopback network.
inline FString LoopbackLanIni(int32 Port)
{
	return FString::Printf(TEXT("[LANSession]\nLanAnnouncePort=%d\nLanBroadcastAddress=127.255.255.255\n"), Port);
}

// Sessions whose LAN beacon announces on a free port of the loopback network.
class FSessionLanTest : public FSessionTaskTest
{
protected:
	FSessionLanTest() : Port(FreeUdpPort()) {}

	FString ExtraIni() const override { return FSessionTaskTest::ExtraIni() + LoopbackLanIni(Port); }

	int32 Port = 0;
};
} // namespace JixTest
