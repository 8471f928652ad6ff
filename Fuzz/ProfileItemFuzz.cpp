// Fuzz target of the profile module's reading of backend item records: any JSON object the profile service could
// send as an item's attributes is bound to each item class of the module, which fills its reflected members from
// it, and the item's getters are asked, without a crash, a sanitizer report or a leak.
#include "Json.h"
#include "QzJixItem.h"
#include "UObject/UObjectGlobals.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
template <typename ItemType> void Bind(const FJixItem& Record)
{
	ItemType* Item = NewObject<ItemType>();
	Item->PopulateFromJixItem(Record);
	(void)Item->GetTemplateId();
	(void)Item->GetCount();
	(void)Item->GetLevel();
	(void)Item->GetStackSpace();
	Item->PostAdd();
	Item->ProcessItemDestroy();
	DestroyObject(Item);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// Quiet: the warnings for every odd attribute would drown the run.
	GLog->SetConsoleEnabled(false);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const FString Text(std::string(reinterpret_cast<const char*>(Data), Size));
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object) || !Object.IsValid())
	{
		return 0;
	}
	TSharedRef<FJixItem> Record = MakeShared<FJixItem>();
	Record->InstanceId = TEXT("fuzz-item");
	Record->TemplateId = TEXT("Token.Fuzz");
	Record->Quantity = 3;
	for (const auto& Field : Object->Values)
	{
		Record->Attributes.Add(Field.Key, Field.Value);
	}
	Bind<UQzJixTokenItem>(*Record);
	Bind<UQzJixBoostItem>(*Record);
	Bind<UQzJixCardPackItem>(*Record);
	return 0;
}
