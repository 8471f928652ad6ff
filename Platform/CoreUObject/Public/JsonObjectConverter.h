// JSON to reflected properties, and the case rule of JSON keys. Game thread only (reads reflection).
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonValue.h"
#include "UObject/Class.h"

class FJsonObjectConverter
{
public:
	// Writes each attribute into the property of StructDefinition (super structures included) whose name matches
	// it ignoring case; unmatched properties and attributes are left alone. A property with any of SkipFlags is
	// skipped; with CheckFlags, only properties having one of them take part. False when a value does not convert
	// to its property's type (string, text, name, int32, 8-bit and bool properties convert); the others still go.
	static bool JsonAttributesToUStruct(const TMap<FString, TSharedPtr<FJsonValue>>& JsonAttributes,
	                                    const UStruct* StructDefinition, void* OutStruct, int64 CheckFlags,
	                                    int64 SkipFlags);
	// The key form of a name: its first character lower-cased ("Profile0" -> "profile0").
	static FString StandardizeCase(const FString& StringIn);
};
