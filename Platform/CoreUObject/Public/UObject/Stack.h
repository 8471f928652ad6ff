// The frame of one reflected function call: the object, the function and its parameter record.
#pragma once

#include "CoreMinimal.h"

class UFunction;
class UObject;

struct FFrame
{
	UFunction* Node;
	UObject* Object;
	uint8* Locals;

	FFrame(UObject* InObject, UFunction* InNode, void* InLocals)
	    : Node(InNode), Object(InObject), Locals(static_cast<uint8*>(InLocals))
	{
	}
	template <typename TParms> TParms& GetParms() const { return *reinterpret_cast<TParms*>(Locals); }
};

// Out parameters of a call made by script; native callers pass none.
struct FOutParmRec
{
	class UProperty* Property = nullptr;
	uint8* PropAddr = nullptr;
	FOutParmRec* NextOutParm = nullptr;
};
