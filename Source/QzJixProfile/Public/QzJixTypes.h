// The module's enumerations: item types and rarities, boost and card-pack types, object libraries, profile types.
#pragma once

#include "CoreMinimal.h"
#include "QzJixProfileModule.h"
#include "UObject/Class.h"

enum class EQzItemType : uint8
{
	Card = 0,
	CardPack = 1,
	GiftBox = 2,
	Currency = 3,
	Taunt = 4,
	Skin = 5,
	WeaponSkin = 6,
	Token = 7,
	CodeToken = 8,
	Item = 9,
	Boost = 10,
	// No item type: a definition of this type has no persistent name.
	Max_None = 11,
};

enum class EQZItemRarity : uint8
{
	Basic = 0,
	Common = 1,
	Rare = 2,
	UltraRare = 3,
	TeskMegaRare = 4,
};

enum class EQzBoostType : uint8
{
	XP = 0,
	TimeCurrency = 1,
	XPWinCount = 2,
	TimeCurrencyWinCount = 3,
};

enum class EQzCardPackType : uint8
{
	CardPack = 0,
	LootCrate = 1,
	Chest = 2,
	Other = 3,
};

namespace EQZObjectLibrary
{
enum Type
{
	BoostData = 0,
	CardData = 1,
	CardPackData = 2,
	GiftBoxData = 3,
	SkinData = 4,
	TokenData = 5,
	CodeTokenData = 6,
	ItemData = 7,
	Max_None = 8,
};
}

namespace EQzJixProfile
{
enum Type : int32
{
	// No profile; also the type of a profile whose id names no known type.
	None = 0,
	Profile = 1,
	// The number of profile types, not a type.
	MAX = 2,
};

// The profile types from None up to, not including, MAX.
struct FRange
{
	struct FIterator
	{
		int32 Value;
		Type operator*() const { return Type(Value); }
		FIterator& operator++()
		{
			++Value;
			return *this;
		}
		bool operator!=(const FIterator& Other) const { return Value != Other.Value; }
	};
	FIterator begin() const { return FIterator{None}; }
	FIterator end() const { return FIterator{MAX}; }
};
extern QZJIXPROFILE_API const FRange Range;

// The enumerator's name without its namespace ("Profile").
QZJIXPROFILE_API FString ToString(Type ProfileType);
// The id of the profile of that type at that index ("profile0").
QZJIXPROFILE_API FString ToProfileId(Type ProfileType, int32 Index);
} // namespace EQzJixProfile

template <> QZJIXPROFILE_API UEnum* StaticEnum<EQzItemType>();
template <> QZJIXPROFILE_API UEnum* StaticEnum<EQZItemRarity>();
template <> QZJIXPROFILE_API UEnum* StaticEnum<EQzBoostType>();
template <> QZJIXPROFILE_API UEnum* StaticEnum<EQzCardPackType>();
template <> QZJIXPROFILE_API UEnum* StaticEnum<EQZObjectLibrary::Type>();
template <> QZJIXPROFILE_API UEnum* StaticEnum<EQzJixProfile::Type>();
