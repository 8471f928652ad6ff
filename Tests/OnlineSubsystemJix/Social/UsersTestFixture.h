// The users and persona tests' fixture: the identity fixture's backend and logged-in local user "me", the users
// service of its subsystem, and one line per users completion, in the order they fired.
#pragma once

#include "FakeMessageSanitizer.h"
#include "IdentityTestFixture.h"
#include "Social/OnlineUsersJix.h"
#include "UsersBackend.h"

namespace JixTest
{
// A sanitizer that keeps every request until the test answers it.
class FHeldMessageSanitizer : public IMessageSanitizer
{
public:
	struct FHeld
	{
		TArray<FString> Names;
		FOnMessageArrayProcessed Delegate;
	};
	TArray<FHeld> Held;

	void SanitizeDisplayName(const FString& DisplayName, const FOnMessageProcessed& CompletionDelegate) override
	{
		UNUSED_JIX(DisplayName);
		UNUSED_JIX(CompletionDelegate);
	}
	void SanitizeDisplayNames(const TArray<FString>& DisplayNames,
	                          const FOnMessageArrayProcessed& CompletionDelegate) override
	{
		Held.Add(FHeld{DisplayNames, CompletionDelegate});
	}
	// Answers the request with every name upper-cased.
	void Answer(int32 Index)
	{
		TArray<FString> Out;
		for (const FString& Name : Held[Index].Names)
		{
			Out.Add(Name.ToUpper());
		}
		Held[Index].Delegate.ExecuteIfBound(true, Out);
	}
};

class FUsersTest : public FIdentityTest
{
protected:
	static constexpr const char* AccessToken = "users-access-secret-1";

	// Logs "me" in and starts recording the users completions.
	FOnlineUsersJixPtr StartUsers()
	{
		FOnlineIdentityJixPtr Identity = StartIdentity();
		EXPECT_TRUE(LoginUser(*Identity, "me", AccessToken));
		Users = StaticCastSharedPtr<FOnlineUsersJix>(Subsystem->GetUserInterface());
		for (int32 User = 0; User < 2; ++User)
		{
			Users->AddOnQueryUserInfoCompleteDelegate_Handle(
			    User,
			    FOnQueryUserInfoCompleteDelegate::CreateLambda(
			        [this](int32 Num, bool bOk, const TArray<TSharedRef<const FUniqueNetId>>& Ids, const FString& Error)
			        {
				        FString IdText;
				        for (const TSharedRef<const FUniqueNetId>& Id : Ids)
				        {
					        IdText += (IdText.IsEmpty() ? TEXT("") : TEXT(",")) + Id->ToString();
				        }
				        Lines.Add(FString::Printf(TEXT("%d %s [%s] [%s]"), Num, bOk ? TEXT("ok") : TEXT("fail"),
				                                  *IdText, *Error));
			        }));
		}
		Backend.ClearRequests();
		return Users;
	}

	static TArray<TSharedRef<const FUniqueNetId>> Ids(const TArray<FString>& Texts)
	{
		TArray<TSharedRef<const FUniqueNetId>> Out;
		for (const FString& Text : Texts)
		{
			Out.Add(FUniqueNetIdString::Create(Text));
		}
		return Out;
	}

	// Answers every users query with Body.
	void AnswerAccounts(const std::string& Body)
	{
		Backend.SetRoute("GET", Users::AccountsPath, FFakeResponse::Json(200, Body));
	}

	// Queries the ids and waits for the one completion line.
	bool Query(const TArray<FString>& Texts)
	{
		const int32 Before = Lines.Num();
		return Users->QueryUserInfo(0, Ids(Texts)) && PumpUntil([&] { return Lines.Num() > Before; }, 10.0, 0.0f);
	}

	TSharedPtr<FOnlineUser> Cached(const FString& Id) const { return Users->GetUserInfo(0, FUniqueNetIdString(Id)); }

	std::vector<FFakeRequest> AccountRequests() const { return RequestsTo("GET", Users::AccountsPath); }

	FOnlineUsersJixPtr Users;
	TArray<FString> Lines;
};
} // namespace JixTest
