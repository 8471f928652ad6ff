// Item objects: binding to profile items, counts, levels, stack space, typed definitions and scripting getters.
#include "ProfileTestSupport.h"

using namespace QzTest;

namespace
{
// TemplateId and Quantity get values that differ from what a fresh object answers, so a test
// notices if binding copies them. An item bound to this record still reports count 0, not 9, and
// an empty template id, not "Card.Ignored".
TSharedRef<FJixItem> MakeItem(const FString& InstanceId)
{
	TSharedRef<FJixItem> Item = MakeShared<FJixItem>();
	Item->InstanceId = InstanceId;
	Item->TemplateId = TEXT("Card.Ignored");
	Item->Quantity = 9;
	Item->ItemType = TEXT("Item");
	return Item;
}

// Calls a parameterless getter the way scripts do, through ProcessEvent and a parameter record,
// then reads the return slot. TResult must be the exact type of the return property, because the
// slot is read without a type check. The value is copied out before Parms frees the record.
template <typename TResult> TResult CallGetter(UObject* Object, const TCHAR* Name)
{
	UFunction* Function = Object->FindFunctionChecked(FName(Name));
	FStructOnScope Parms(Function);
	Object->ProcessEvent(Function, Parms.GetStructMemory());
	return *Function->GetReturnProperty()->ContainerPtrToValuePtr<TResult>(Parms.GetStructMemory());
}

class QzJixItemTest : public FProfileTest
{
protected:
	// Counts over the whole log since SetUp cleared it, so the expected number grows as a test
	// goes on. Each line adds the result of the comparison, 0 or 1.
	int32 Warnings() const
	{
		int32 Count = 0;
		for (const FLogCapture::FLine& Line : Log.GetLines())
			Count += Line.Category == TEXT("LogQZProfile") && Line.Verbosity == ELogVerbosity::Warning;
		return Count;
	}
};
} // namespace

// Two families of defaults: an item-aware object that is not an item answers 1 for count and
// level, while a fresh boost item answers 0 for both.
TEST_F(QzJixItemTest, FreshObjectsAnswerTheirDefaults)
{
	TOwned<UTestItemAware> Aware = MakeOwned<UTestItemAware>();
	EXPECT_FALSE(Aware->IsValidJixItem());
	EXPECT_EQ(Aware->GetCount(), 1);
	EXPECT_EQ(Aware->GetLevel(), 1);
	EXPECT_EQ(Aware->GetStackSpace(), 0);
	EXPECT_EQ(Aware->_getUObject(), Aware.get());
	EXPECT_EQ(Aware->GetStaticClass(), UQzJixItemAware::StaticClass());
	EXPECT_EQ(Aware->GetTemplateType(), FString(TEXT("Definition")));
	EXPECT_EQ(Aware->GetJixItem(), nullptr);
	// The interface part can lie at another address than the UObject part, so Cast has to give the
	// same adjusted pointer as static_cast.
	EXPECT_EQ(Cast<IJixItemAware>(static_cast<UObject*>(Aware.get())), static_cast<IJixItemAware*>(Aware.get()));

	TOwned<UQzJixBoostItem> Boost = MakeOwned<UQzJixBoostItem>();
	EXPECT_EQ(Boost->GetCount(), 0);
	EXPECT_EQ(Boost->GetLevel(), 0);
	EXPECT_EQ(Boost->GetStackSpace(), 0);
	EXPECT_EQ(Boost->GetInternalData(), nullptr);
	EXPECT_EQ(Boost->GetBoostDefinition(), nullptr);
	EXPECT_EQ(Boost->GetItemDefinition(), nullptr);
}

TEST_F(QzJixItemTest, BindingSharesTheItemAndTakesTheTemplateIdAttribute)
{
	TOwned<UQzJixTokenItem> Object = MakeOwned<UQzJixTokenItem>();
	TSharedRef<FJixItem> Item = MakeItem(TEXT("A1"));
	EXPECT_TRUE(Object->PopulateFromJixItem(*Item));
	EXPECT_EQ(Object->GetJixId(), FString(TEXT("A1")));
	EXPECT_TRUE(Object->IsValidJixItem());
	// Comparing addresses, not values, shows that the object holds the caller's record and not a
	// copy.
	EXPECT_EQ(Object->GetJixItem().Get(), &Item.Get());
	// The record's own TemplateId is not taken over; the attribute of that name is what fills the
	// property, as the second record shows.
	EXPECT_TRUE(Object->GetTemplateId().IsEmpty());
	EXPECT_EQ(Object->GetCount(), 0);

	// Later changes of the library's record are seen through the binding.
	Item->Quantity = 4;
	EXPECT_EQ(Object->GetJixItem()->Quantity, 4);

	TSharedRef<FJixItem> Named = MakeItem(TEXT("B2"));
	Named->Attributes.Add(TEXT("templateId"), MakeShared<FJsonValueString>(TEXT("Token.Gold")));
	Named->Attributes.Add(TEXT("Count"), MakeShared<FJsonValueNumber>(12));
	EXPECT_TRUE(Object->PopulateFromJixItem(*Named));
	EXPECT_EQ(Object->GetTemplateId(), FString(TEXT("Token.Gold")));
	EXPECT_EQ(Object->GetJixId(), FString(TEXT("B2")));
	EXPECT_EQ(Object->GetJixItem().Get(), &Named.Get());
	// One reference is left, the local one, so binding to Named released the first record.
	EXPECT_EQ(Item.GetSharedReferenceCount(), 1);
	// Count belongs to the item class, not to the class the attributes fill.
	EXPECT_EQ(Object->Count, 0);

	TSharedRef<FJixItem> Bad = MakeItem(TEXT("C3"));
	// An array cannot become text, so the call returns false, yet the id and the record have
	// already moved on to C3. The template id keeps its old value. A false result therefore does
	// not mean that the object is unchanged.
	Bad->Attributes.Add(TEXT("TemplateID"), MakeShared<FJsonValueArray>(TArray<TSharedPtr<FJsonValue>>()));
	EXPECT_FALSE(Object->PopulateFromJixItem(*Bad));
	EXPECT_EQ(Object->GetJixId(), FString(TEXT("C3")));
	EXPECT_EQ(Object->GetJixItem().Get(), &Bad.Get());
	EXPECT_EQ(Object->GetTemplateId(), FString(TEXT("Token.Gold")));

	// Destroying drops the record only. The id stays and IsValidJixItem stays true, so a caller
	// has to check GetJixItem itself before using the record.
	Object->ProcessItemDestroy();
	EXPECT_EQ(Object->GetJixItem(), nullptr);
	EXPECT_EQ(Object->GetJixId(), FString(TEXT("C3")));
	EXPECT_TRUE(Object->IsValidJixItem());
}

TEST_F(QzJixItemTest, ChangesAndQuantitiesAreNotTakenUp)
{
	TOwned<UQzJixCardPackItem> Object = MakeOwned<UQzJixCardPackItem>();
	TSharedRef<FJixItem> Item = MakeItem(TEXT("Q1"));
	ASSERT_TRUE(Object->PopulateFromJixItem(*Item));
	// 2 and 3 differ from the record's quantity 9, the attribute value 7 and the quantities 0, 1
	// and 5 below, so a value taken from one of those would show.
	Object->Count = 2;
	Object->Level = 3;
	for (const TCHAR* Attribute : {TEXT("templateId"), TEXT("Count"), TEXT("level")})
		EXPECT_FALSE(Object->ProcessAttributeChange(Attribute, MakeShared<FJsonValueNumber>(7), 11)) << Attribute;
	Object->PostAdd();
	for (int32 Quantity : {0, 1, 5})
	{
		// Even a quantity of 0 leaves the binding and the id in place; removal goes through
		// ProcessItemDestroy instead.
		Object->UpdateQuantity(Quantity);
		EXPECT_EQ(Object->GetCount(), 2) << Quantity;
		EXPECT_EQ(Object->GetLevel(), 3) << Quantity;
		EXPECT_EQ(Object->GetJixId(), FString(TEXT("Q1"))) << Quantity;
		EXPECT_EQ(Object->GetJixItem().Get(), &Item.Get()) << Quantity;
	}
	EXPECT_EQ(Item->Quantity, 9);
	EXPECT_TRUE(Log.GetLines().IsEmpty());
}

TEST_F(QzJixItemTest, StackSpaceFollowsTheDefinition)
{
	TOwned<UTestPlainDefinition> TenPerStack = MakeOwned<UTestPlainDefinition>();
	TenPerStack->MaxStackSize = 10;
	TOwned<UQzCardData> Unlimited = MakeOwned<UQzCardData>();
	struct FCase
	{
		const UQzJixDefinition* Definition;
		int32 Count;
		int32 Space;
	};
	// Space is the maximum less the Count field, held at 0 or above: 10 - 3 = 7, 10 - 10 = 0, and
	// 12 held of 10 gives 0 rather than -2. GetCount of this class would answer 44 for a Count of
	// 3, so a space of 7 shows that the field is read, not the override. Without a definition the
	// space is 0.
	for (const FCase& Case :
	     {FCase{TenPerStack.get(), 3, 7}, FCase{TenPerStack.get(), 10, 0}, FCase{TenPerStack.get(), 12, 0},
	      FCase{Unlimited.get(), 5, 0x3FFFFFFF}, FCase{nullptr, 3, 0}})
	{
		TOwned<UTestCountingItem> Object = MakeOwned<UTestCountingItem>();
		Object->SetDefinition(Case.Definition);
		Object->Count = Case.Count;
		EXPECT_EQ(Object->GetStackSpace(), Case.Space) << Case.Count;
	}
}

TEST_F(QzJixItemTest, TypedDefinitionsAndTheirChecks)
{
	TOwned<UQzJixBoostDefinition> BoostDefinition = MakeOwned<UQzJixBoostDefinition>();
	TOwned<UQzJixCardPackDefinition> PackDefinition = MakeOwned<UQzJixCardPackDefinition>();

	// A token item with a card-pack definition: no typed definition, nothing logged, the definition stays.
	TOwned<UQzJixTokenItem> Token = MakeOwned<UQzJixTokenItem>();
	// Field writes the pointer by property name, past the typed interface, which is how a
	// definition of the wrong kind gets in. The template argument has to be the property's own
	// pointer type.
	Field<const UQzJixDefinition*>(Token.get(), TEXT("ItemDefinition")) = PackDefinition.get();
	EXPECT_EQ(Token->GetInternalData(), nullptr);
	EXPECT_EQ(Token->GetCurrencyDefinition(), nullptr);
	// Parsing a token item leaves the mismatched definition in place, unlike the card-pack item
	// below, which clears it.
	Token->ParseAttributes(3);
	EXPECT_EQ(Token->GetItemDefinition(), PackDefinition.get());
	EXPECT_EQ(Warnings(), 0);

	// A card-pack item with a boost definition: one Warning with its template id, then no definition.
	TOwned<UQzJixCardPackItem> Pack = MakeOwned<UQzJixCardPackItem>();
	TSharedRef<FJixItem> Item = MakeItem(TEXT("P1"));
	// The warning below quotes this attribute, since the record's own TemplateId is ignored.
	Item->Attributes.Add(TEXT("templateId"), MakeShared<FJsonValueString>(TEXT("CardPack.Odd")));
	ASSERT_TRUE(Pack->PopulateFromJixItem(*Item));
	Field<const UQzJixDefinition*>(Pack.get(), TEXT("ItemDefinition")) = BoostDefinition.get();
	Pack->ParseAttributes(0);
	EXPECT_EQ(Pack->GetItemDefinition(), nullptr);
	EXPECT_EQ(Warnings(), 1);
	EXPECT_TRUE(Log.Contains(TEXT("Failed to find CardPackDefinition for CardPack with Template CardPack.Odd!")));
	EXPECT_EQ(Pack->GetStackSpace(), 0);

	// Matching definitions stay without a word; a boost item without one warns.
	Field<const UQzJixDefinition*>(Pack.get(), TEXT("ItemDefinition")) = PackDefinition.get();
	Pack->ParseAttributes(0);
	EXPECT_EQ(Pack->GetInternalData(), PackDefinition.get());
	EXPECT_EQ(Pack->GetCardPackDefinition(), PackDefinition.get());
	TOwned<UQzJixBoostItem> Boost = MakeOwned<UQzJixBoostItem>();
	Field<const UQzJixDefinition*>(Boost.get(), TEXT("ItemDefinition")) = BoostDefinition.get();
	Boost->ParseAttributes(0);
	EXPECT_EQ(Boost->GetInternalData(), BoostDefinition.get());
	// Still the one warning from the mismatch above, so the two matching definitions added none.
	EXPECT_EQ(Warnings(), 1);
	Field<const UQzJixDefinition*>(Boost.get(), TEXT("ItemDefinition")) = nullptr;
	Boost->ParseAttributes(0);
	EXPECT_EQ(Warnings(), 2);
	// This boost item was never bound to a record, so its template id is empty and nothing stands
	// before the exclamation mark.
	EXPECT_TRUE(Log.Contains(TEXT("Failed to find BoostItemDefinition for UQzJixBoostItem with Template !")));
}

TEST_F(QzJixItemTest, ScriptingGettersReachTheMostDerivedOverride)
{
	TOwned<UTestCountingItem> Object = MakeOwned<UTestCountingItem>();
	Object->Count = 1;
	Object->Level = 6;
	TOwned<UQzJixBoostDefinition> Definition = MakeOwned<UQzJixBoostDefinition>();
	Object->SetDefinition(Definition.get());
	TSharedRef<FJixItem> Item = MakeItem(TEXT("Z9"));
	ASSERT_TRUE(Object->PopulateFromJixItem(*Item));

	// 41 + 1 = 42, so the call reached the override in UTestCountingItem; the plain field would
	// have given 1.
	EXPECT_EQ(CallGetter<int32>(Object.get(), TEXT("GetCount")), 42);
	// The test class does not override GetLevel, so the value of the field comes back.
	EXPECT_EQ(CallGetter<int32>(Object.get(), TEXT("GetLevel")), 6);
	EXPECT_EQ(CallGetter<FString>(Object.get(), TEXT("GetJixId")), FString(TEXT("Z9")));
	EXPECT_EQ(CallGetter<UQzJixBoostDefinition*>(Object.get(), TEXT("GetInternalData")), Definition.get());
	// The same getters declared on the item-aware base.
	UFunction* BaseCount = UQzJixItemAware::StaticClass()->FindFunctionByName(FName(TEXT("GetCount")));
	FStructOnScope Parms(BaseCount);
	// The function comes from the base class but runs on the derived object. It still ends in the
	// virtual GetCount, so a script that only knows the base sees 42 as well.
	Object->ProcessEvent(BaseCount, Parms.GetStructMemory());
	EXPECT_EQ(*BaseCount->GetReturnProperty()->ContainerPtrToValuePtr<int32>(Parms.GetStructMemory()), 42);

	TOwned<UTestItemAware> Aware = MakeOwned<UTestItemAware>();
	EXPECT_EQ(CallGetter<int32>(Aware.get(), TEXT("GetCount")), 1);
	EXPECT_EQ(CallGetter<int32>(Aware.get(), TEXT("GetLevel")), 1);
	TOwned<UQzJixTokenItem> Token = MakeOwned<UQzJixTokenItem>();
	EXPECT_EQ(CallGetter<UQzJixTokenDefinition*>(Token.get(), TEXT("GetInternalData")), nullptr);
}
