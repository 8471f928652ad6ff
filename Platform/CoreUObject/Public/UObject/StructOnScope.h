// A record of a structure or a function's parameters in memory of its own: constructed, optionally copied from
// another record, and destroyed with the holder. Not copyable.
#pragma once

#include "CoreMinimal.h"
#include "UObject/Class.h"

class FStructOnScope
{
public:
	explicit FStructOnScope(const UStruct* InStruct, const void* CopyFrom = nullptr);
	~FStructOnScope();
	FStructOnScope(const FStructOnScope&) = delete;
	FStructOnScope& operator=(const FStructOnScope&) = delete;

	const UStruct* GetStruct() const { return Struct; }
	uint8* GetStructMemory() const { return Memory; }
	template <typename T> const T& Get() const { return *reinterpret_cast<const T*>(Memory); }

private:
	const UStruct* Struct;
	uint8* Memory = nullptr;
};
