// Print policy of the pretty JSON writer: one member per line, tab indentation, a blank after each colon.
#pragma once

#include "CoreTypes.h"

template <class CharType = TCHAR> struct TPrettyJsonPrintPolicy
{
	static_assert(sizeof(CharType) == 1, "JSON text is UTF-8");
	static constexpr bool bPretty = true;
};
