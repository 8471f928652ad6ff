// The object model in one include.
#pragma once

#include "UObject/AssetPtr.h"
#include "UObject/Class.h"
#include "UObject/EngineTypes.h"
#include "UObject/Object.h"
#include "UObject/ObjectMacros.h"
#include "UObject/Stack.h"
#include "UObject/StructOnScope.h"
#include "UObject/UObjectGlobals.h"
#include "UObject/UnrealType.h"
#include "UObject/WeakObjectPtr.h"
