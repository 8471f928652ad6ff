// The engine's actor and texture classes, bare: the profile's references name them as asset types.
#pragma once

#include "UObject/Class.h"

class AActor : public UObject
{
	DECLARE_JIX_CLASS(AActor, UObject)
	using UObject::UObject;
};

class UTexture2D : public UObject
{
	DECLARE_JIX_CLASS(UTexture2D, UObject)
	using UObject::UObject;
};
