// The game's profile and its backend commands. A command packs its arguments into its parameter record and runs
// its reflected network function; the profile library sends it and reports the outcome through the context's
// delegate. Game thread only.
#pragma once

#include "CoreMinimal.h"
#include "QzJixProfileBase.h"

class QZJIXPROFILE_API UQzJixProfile : public UQzJixProfileBase
{
	DECLARE_JIX_CLASS(UQzJixProfile, UQzJixProfileBase)
	using UQzJixProfileBase::UQzJixProfileBase;

	void CheckForStuff(FClientUrlContext Context);
	void GrantXP(int32 xpAmount, FDedicatedServerUrlContext Context);
	void SetAvatarAndFlag(const FString& newAvatar, const FString& newFlag, FClientUrlContext Context);
	void SetStars(int32 newGoldStars, int32 newBlueStars, FClientUrlContext Context);

	// Read from the profile's stats: "xp" (a number), "avatar" and "countryFlag" (texts), "challengeStars" (an
	// object of challenge name to stars); 0 or None when missing or of another type.
	int32 GetXP() const;
	FName GetAvatar() const;
	FName GetCountryFlag() const;
	int32 GetChallengeStars(FName Challenge) const;

protected:
	void Initialize(UJixProfileGroup* InProfileGroup, const FString& InProfileId) override;
};

// The commands' parameter records, in the reflected parameters' order.
struct QzJixProfile_eventCheckForStuff_Parms
{
	FClientUrlContext Context;
};
struct QzJixProfile_eventGrantXP_Parms
{
	int32 xpAmount = 0;
	FDedicatedServerUrlContext Context;
};
struct QzJixProfile_eventSetAvatarAndFlag_Parms
{
	FString newAvatar;
	FString newFlag;
	FClientUrlContext Context;
};
struct QzJixProfile_eventSetStars_Parms
{
	int32 newGoldStars = 0;
	int32 newBlueStars = 0;
	FClientUrlContext Context;
};
