// Records the identity's events as text lines, in the order they fire: login complete, login status, login
// changed, logout, purchase login and permission updates ("complete 0 ok acct1 []", "status 0 LoggedIn->NotLoggedIn
// acct1", ...). Any suite that logs a user in can read the same lines.
#pragma once

#include "Identity/OnlineIdentityJix.h"

namespace JixTest
{
// Subscribes one lambda to each of six identity events; each lambda formats its arguments into a
// line and appends it to one shared array, so the array order is the firing order across all of
// them. Call Record before the action under test, since earlier events leave no line. The lambdas
// hold a plain pointer to this object and no handle is kept for unsubscribing, so the recorder
// must outlive the events and must not move.
class FLoginEvents
{
public:
	void Record(FOnlineIdentityJix& Identity)
	{
		Identity.AddOnLoginCompleteDelegate_Handle(
		    0, FOnLoginCompleteDelegate::CreateLambda(
		           [this](int32 User, bool bOk, const FUniqueNetId& Id, const FString& Error)
		           {
			           // The brackets keep an empty error visible: a clean login ends in "[]".
			           Lines.Add(FString::Printf(TEXT("complete %d %s %s [%s]"), User, bOk ? TEXT("ok") : TEXT("fail"),
			                                     *Id.ToString(), *Error));
		           }));
		Identity.AddOnLoginStatusChangedDelegate_Handle(
		    0, FOnLoginStatusChangedDelegate::CreateLambda(
		           [this](int32 User, ELoginStatus::Type Old, ELoginStatus::Type New, const FUniqueNetId& Id)
		           {
			           Lines.Add(FString::Printf(TEXT("status %d %s->%s %s"), User, ELoginStatus::ToString(Old),
			                                     ELoginStatus::ToString(New), *Id.ToString()));
		           }));
		Identity.AddOnLoginChangedDelegate_Handle(FOnLoginChangedDelegate::CreateLambda(
		    [this](int32 User) { Lines.Add(FString::Printf(TEXT("changed %d"), User)); }));
		Identity.AddOnLogoutCompleteDelegate_Handle(
		    0, FOnLogoutCompleteDelegate::CreateLambda(
		           [this](int32 User, bool bOk)
		           { Lines.Add(FString::Printf(TEXT("logout %d %s"), User, bOk ? TEXT("ok") : TEXT("fail"))); }));
		Identity.AddOnLoginPurchaseCompleteDelegate_Handle(
		    0, FOnLoginPurchaseCompleteDelegate::CreateLambda(
		           [this](int32 User, bool bOk, const FUniqueNetId& Id, const FString& Error)
		           {
			           Lines.Add(FString::Printf(TEXT("purchase %d %s %s [%s]"), User, bOk ? TEXT("ok") : TEXT("fail"),
			                                     *Id.ToString(), *Error));
		           }));
		Identity.AddOnAuthPermissionsUpdateDelegate_Handle(FOnAuthPermissionsUpdateDelegate::CreateLambda(
		    [this](const TSharedRef<FUserOnlineAccountJix>& Account)
		    { Lines.Add(FString::Printf(TEXT("perms %s"), *Account->UserId->ToString())); }));
	}

	// Matches part of a line, so "changed 1" also finds "changed 10"; order has to be checked on
	// Lines itself.
	bool Contains(const FString& Text) const
	{
		for (const FString& Line : Lines)
		{
			if (Line.Contains(Text, ESearchCase::CaseSensitive))
			{
				return true;
			}
		}
		return false;
	}

	// Nothing here empties it, so lines of an earlier login stay until the test clears them.
	TArray<FString> Lines;
};
} // namespace JixTest
