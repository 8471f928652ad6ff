// The basic vocabulary of the platform layer in one include.
#pragma once

#include "CoreTypes.h"
#include "TypeHash.h"
#include "String.h"
#include "Array.h"
#include "Map.h"
#include "Optional.h"
#include "SharedPointer.h"
#include "Delegates.h"
#include "Logging.h"
#include "PlatformTime.h"
#include "MathUtility.h"
#include "Name.h"
#include "Text.h"
#include "DateTime.h"
#include "Guid.h"
