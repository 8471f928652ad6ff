// The game's profile module: typed engine objects for the player's backend profile (definitions, items, the
// profile and its manager) over the maker's profile library. No module object: loading the library registers the
// package "/Script/QzJixProfile" and its types. Game thread only; nothing throws.
#pragma once

#include "CoreMinimal.h"

// Symbols are visible by default in our shared libraries; the macro marks what the module exports.
#define QZJIXPROFILE_API

// The package every reflected type of the module lives in.
#define QZJIXPROFILE_PACKAGE "/Script/QzJixProfile"
