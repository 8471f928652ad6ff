/*
 * Fills the properties of a reflected struct from JSON attributes. The converter filters
 * properties by flags, looks each one up by name and passes the value to a helper that picks the
 * conversion by property type. One failed value makes the result false but does not stop the rest,
 * so a false result can leave the struct partly filled.
 */
#include "JsonObjectConverter.h"
#include "UObject/UnrealType.h"

namespace
{
// Property types without a branch here give false, as does a value that cannot be read as the
// wanted type.
bool JsonValueToProperty(const FJsonValue& Value, const UProperty& Property, void* Container)
{
	if (Cast<UStrProperty>(&Property))
		return Value.TryGetString(*Property.ContainerPtrToValuePtr<FString>(Container));
	if (Cast<UTextProperty>(&Property) || Cast<UNameProperty>(&Property))
	{
		// Read into a local first, so a failed read leaves the field as it was.
		FString Text;
		if (!Value.TryGetString(Text))
			return false;
		if (Cast<UTextProperty>(&Property))
			*Property.ContainerPtrToValuePtr<FText>(Container) = FText::FromString(Text);
		else
			*Property.ContainerPtrToValuePtr<FName>(Container) = FName(Text);
		return true;
	}
	if (Cast<UIntProperty>(&Property))
		return Value.TryGetNumber(*Property.ContainerPtrToValuePtr<int32>(Container));
	if (Cast<UByteProperty>(&Property))
		return Value.TryGetNumber(*Property.ContainerPtrToValuePtr<uint8>(Container));
	if (const UBoolProperty* Bool = Cast<UBoolProperty>(&Property))
	{
		bool bValue = false;
		if (!Value.TryGetBool(bValue))
			return false;
		Bool->SetPropertyValue_InContainer(Container, bValue);
		return true;
	}
	return false;
}
} // namespace

bool FJsonObjectConverter::JsonAttributesToUStruct(const TMap<FString, TSharedPtr<FJsonValue>>& JsonAttributes,
                                                   const UStruct* StructDefinition, void* OutStruct, int64 CheckFlags,
                                                   int64 SkipFlags)
{
	if (!StructDefinition || !OutStruct)
		return false;
	bool bResult = true;
	for (TFieldIterator<UProperty> It(StructDefinition); It; ++It)
	{
		const UProperty& Property = **It;
		// Skip flags win over check flags. One matching flag is enough for either, and CheckFlags
		// of 0 lets everything through.
		if (Property.HasAnyPropertyFlags(EPropertyFlags(SkipFlags)))
			continue;
		if (CheckFlags != 0 && !Property.HasAnyPropertyFlags(EPropertyFlags(CheckFlags)))
			continue;
		const TSharedPtr<FJsonValue>* Value = JsonAttributes.Find(Property.GetName());
		// A missing attribute keeps the field's current value and is no failure, whereas a null
		// pointer stored under the name is.
		if (!Value)
			continue;
		if (!Value->IsValid() || !JsonValueToProperty(**Value, Property, OutStruct))
			bResult = false;
	}
	return bResult;
}

// Lowers the first character only: "MaxHealth" becomes "maxHealth".
FString FJsonObjectConverter::StandardizeCase(const FString& StringIn)
{
	FString Result = StringIn;
	if (!Result.IsEmpty())
		Result[0] = FChar::ToLower(Result[0]);
	return Result;
}
