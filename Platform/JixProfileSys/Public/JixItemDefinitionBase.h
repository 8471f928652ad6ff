// The library's base of item definitions: assets that export themselves as JSON item templates.
#pragma once

#include "CoreMinimal.h"
#include "Serialization/JsonWriter.h"
#include "UObject/Class.h"

using FJixTemplateWriter = TJsonWriter<TCHAR, TPrettyJsonPrintPolicy<TCHAR>>;

class UJixItemDefinitionBase : public UObject
{
	DECLARE_JIX_CLASS(UJixItemDefinitionBase, UObject)
	using UObject::UObject;

	void PostLoad() override;

	virtual FString GetTemplateId() const { return FString(); }
	virtual FText GetDisplayName() const { return FText(); }
	// Writes the item template (one object holding the definition's attributes) into OutTemplate. False when the
	// template has invalid references or the writer was misused; the text is well-formed JSON either way.
	virtual bool WriteJsonTemplate(FString& OutTemplate) const;
	virtual bool WriteJsonTemplateAttributes(const TSharedRef<FJixTemplateWriter>& Writer) const;
};
