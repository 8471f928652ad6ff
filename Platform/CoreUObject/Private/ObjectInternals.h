// What the object model's own code may change of an object: its class and outer while the model builds itself,
// and its registration by path.
#pragma once

#include "UObject/Object.h"

namespace JixUObject
{
struct FObjectInternals
{
	static void Register(UObject* Object);
	static void Unregister(UObject* Object);
	static void SetClass(UObject* Object, UClass* Class);
	// Moves an object (made before its outer could exist) into its outer.
	static void SetOuter(UObject* Object, UObject* Outer);
	static void DestroyInners(UObject* Object);
};
} // namespace JixUObject
