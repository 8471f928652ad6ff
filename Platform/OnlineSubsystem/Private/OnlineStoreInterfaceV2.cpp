/*
 * Converts store discount types to and from text through a single table, so both directions use
 * the same names.
 */
#include "Interfaces/OnlineStoreInterfaceV2.h"

namespace
{
struct FDiscountName
{
	EOnlineStoreOfferDiscountType::Type Value;
	const TCHAR* Name;
};
// A new discount type needs a row here; without one, ToString reports it as "NotOnSale" and
// FromString can't produce it.
const FDiscountName DiscountNames[] = {
    {EOnlineStoreOfferDiscountType::NotOnSale, TEXT("NotOnSale")},
    {EOnlineStoreOfferDiscountType::Percentage, TEXT("Percentage")},
    {EOnlineStoreOfferDiscountType::DiscountAmount, TEXT("DiscountAmount")},
    {EOnlineStoreOfferDiscountType::PayAmount, TEXT("PayAmount")},
};
} // namespace

EOnlineStoreOfferDiscountType::Type EOnlineStoreOfferDiscount::FromString(const TCHAR* const String)
{
	if (String != nullptr)
	{
		for (const FDiscountName& Entry : DiscountNames)
		{
			// Case is ignored, so "percentage" gives Percentage, which ToString writes back as
			// "Percentage". Null, empty and unknown texts end at NotOnSale.
			if (FCString::Stricmp(String, Entry.Name) == 0)
			{
				return Entry.Value;
			}
		}
	}
	return EOnlineStoreOfferDiscountType::NotOnSale;
}

const TCHAR* EOnlineStoreOfferDiscount::ToString(EOnlineStoreOfferDiscountType::Type Value)
{
	for (const FDiscountName& Entry : DiscountNames)
	{
		if (Entry.Value == Value)
		{
			return Entry.Name;
		}
	}
	return TEXT("NotOnSale");
}
