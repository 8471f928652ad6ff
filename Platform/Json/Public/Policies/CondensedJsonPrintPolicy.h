// Print policy of the condensed JSON writer: no white space at all.
#pragma once

#include "CoreTypes.h"

template <class CharType = TCHAR> struct TCondensedJsonPrintPolicy
{
	static_assert(sizeof(CharType) == 1, "JSON text is UTF-8");
	static constexpr bool bPretty = false;
};
