// Item definitions: persistent names and their parsing, display names, and the members each kind writes into its
// JSON item template.
#include "ProfileTestSupport.h"

using namespace QzTest;

namespace
{
// The template's members as key and JSON type, in document order.
TArray<TPair<FString, EJson>> Shape(const FTemplate& Template)
{
	TArray<TPair<FString, EJson>> Result;
	// Order comes from Keys and the type from the parsed object. Every key must be present in the
	// object, because the lookup result is dereferenced at once.
	for (const FString& Key : Template.Keys)
		Result.Add(TPair<FString, EJson>(Key, Template.Object->TryGetField(Key)->Type));
	return Result;
}

TArray<FString> Strings(const TArray<TSharedPtr<FJsonValue>>& Values)
{
	TArray<FString> Result;
	for (const TSharedPtr<FJsonValue>& Value : Values)
		Result.Add(Value->AsString());
	return Result;
}

// Inner arrays that are empty stay in the result as empty entries, so [["Card.A"], []] becomes
// {{"Card.A"}, {}} and a test can see which position produced nothing.
TArray<TArray<FString>> NestedStrings(const TArray<TSharedPtr<FJsonValue>>& Values)
{
	TArray<TArray<FString>> Result;
	for (const TSharedPtr<FJsonValue>& Value : Values)
		Result.Add(Strings(Value->AsArray()));
	return Result;
}

// Fixture for the definition tests. Write turns a definition into a parsed template, Shape checks
// its members and their order, and Errors counts what the writer logged on the way.
class QzJixDefinitionTest : public FProfileTest
{
protected:
	// bExpected is the return value the writer should give. The text is parsed in both cases,
	// since a definition with invalid references still has to produce a complete JSON object while
	// reporting false.
	FTemplate Write(const UQzJixDefinition& Definition, bool bExpected)
	{
		FString Text;
		EXPECT_EQ(Definition.WriteJsonTemplate(Text), bExpected);
		FTemplate Template = ParseTemplate(Text);
		EXPECT_TRUE(Template.Object.IsValid()) << *Text;
		return Template;
	}
	// Counts error lines of the profile log category that contain Text. The log keeps growing
	// during a test, so a count covers every write since the start or the last Log.Clear().
	int32 Errors(const FString& Text) const
	{
		int32 Count = 0;
		for (const FLogCapture::FLine& Line : Log.GetLines())
			if (Line.Category == TEXT("LogQZProfile") && Line.Verbosity == ELogVerbosity::Error &&
			    Line.Message.Contains(Text))
				++Count;
		return Count;
	}
};

// The two members that open each template whose shape is checked below. Tests copy this list and
// append the members of their kind, so its order matters as much as its content.
const TArray<TPair<FString, EJson>> StackingShape = {{"static_max_stack_size", EJson::Number},
                                                     {"static_max_num_stacks", EJson::Number}};
} // namespace

TEST_F(QzJixDefinitionTest, PersistentNameIsTypeDotObjectName)
{
	// Only the object name enters the persistent name; the folder, Cards, does not.
	UQzCardData* Card = Assets.Make<UQzCardData>(TEXT("Cards"), TEXT("CardAlpha"));
	EXPECT_EQ(Card->GetPersistentName(), FString(TEXT("Card.CardAlpha")));
	EXPECT_EQ(Card->GetTemplateId(), FString(TEXT("Card.CardAlpha")));
	UQzJixBoostDefinition* Boost = Assets.Make<UQzJixBoostDefinition>(TEXT("Boosts"), TEXT("Xp2"));
	EXPECT_TRUE(Boost->GetPersistentName().Equals(TEXT("Boost.Xp2"), ESearchCase::CaseSensitive));
	// Max_None stands for no type and gives an empty name, not a name with an empty type part.
	Card->ItemType = EQzItemType::Max_None;
	EXPECT_TRUE(Card->GetPersistentName().IsEmpty());
	EXPECT_TRUE(Card->GetTemplateId().IsEmpty());
	// A value without an enumerator is treated differently from Max_None: the name is still built,
	// with None as its type part.
	Card->ItemType = EQzItemType(42);
	EXPECT_EQ(Card->GetPersistentName(), FString(TEXT("None.CardAlpha")));

	EXPECT_TRUE(EQzItemType_ToString(EQzItemType::Card).Equals(TEXT("Card"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(EQzItemType_ToString(EQzItemType::Boost).Equals(TEXT("Boost"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(EQzItemType_ToString(EQzItemType::Max_None).Equals(TEXT("Max_None"), ESearchCase::CaseSensitive));
	EXPECT_EQ(UQzJixDefinition::GetEQzItemTypeEnum(), StaticEnum<EQzItemType>());
	EXPECT_EQ(UQzJixDefinition::TemplateType(), FString(TEXT("Definition")));
	EXPECT_EQ(Card->GetTemplateType(), FString(TEXT("Definition")));
}

// The name is split at its first dot, so Token.A.B gives type Token and name A.B. The type part
// matches in any case, while the name part keeps its own: card.foo gives Card and foo. An unknown
// or empty type yields Max_None, yet the name part is still handed out, as with Weapon.X and
// .Lead. Without a dot the whole text is taken as the type.
TEST_F(QzJixDefinitionTest, PersistentNamesParseBackIntoTypeAndName)
{
	struct FCase
	{
		const TCHAR* Name;
		EQzItemType Type;
		// The name part, or null when the out-parameter keeps what it held.
		const TCHAR* ItemName;
	};
	const TArray<FCase> Cases = {
	    {TEXT("Card.Foo"), EQzItemType::Card, TEXT("Foo")},
	    {TEXT("card.foo"), EQzItemType::Card, TEXT("foo")},
	    {TEXT("Token.A.B"), EQzItemType::Token, TEXT("A.B")},
	    {TEXT("Boost"), EQzItemType::Boost, nullptr},
	    {TEXT("Weapon.X"), EQzItemType::Max_None, TEXT("X")},
	    {TEXT(""), EQzItemType::Max_None, nullptr},
	    {TEXT("Max_None.X"), EQzItemType::Max_None, TEXT("X")},
	    {TEXT("CodeToken.C"), EQzItemType::CodeToken, TEXT("C")},
	    {TEXT(".Lead"), EQzItemType::Max_None, TEXT("Lead")},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// A recognisable starting value separates an out-parameter that was left alone from one
		// that was set to an empty string.
		FString ItemName = TEXT("kept");
		EXPECT_EQ(UQzJixDefinition::GetItemTypeFromPersistentName(Case.Name, &ItemName), Case.Type);
		EXPECT_TRUE(ItemName.Equals(Case.ItemName ? Case.ItemName : TEXT("kept"), ESearchCase::CaseSensitive));
		// The out-parameter is optional; passing null must not change the type found.
		EXPECT_EQ(UQzJixDefinition::GetItemTypeFromPersistentName(Case.Name, nullptr), Case.Type);
	}
}

TEST_F(QzJixDefinitionTest, DisplayNameWithAndWithoutPrefix)
{
	TOwned<UTestPlainDefinition> Definition = MakeOwned<UTestPlainDefinition>();
	Definition->ItemDisplayName = FText::FromString(TEXT("Rocket"));
	Definition->ItemDisplayDescription = FText::FromString(TEXT("Goes up"));
	// IdenticalTo is stricter than comparing strings: without a prefix the very text of the
	// property has to come back, not a newly formatted copy. The argument makes no difference
	// then.
	EXPECT_TRUE(Definition->GetDisplayName().IdenticalTo(Definition->ItemDisplayName));
	EXPECT_TRUE(Definition->GetDisplayName(true).IdenticalTo(Definition->ItemDisplayName));
	Definition->DisplayNamePrefix = FText::FromString(TEXT("Golden"));
	// Prefix and name are joined with one space. Passing true leaves the prefix out, and the
	// default behaves like false.
	EXPECT_TRUE(Definition->GetDisplayName().ToString().Equals(TEXT("Golden Rocket"), ESearchCase::CaseSensitive));
	EXPECT_TRUE(Definition->GetDisplayName(false).ToString().Equals(TEXT("Golden Rocket"), ESearchCase::CaseSensitive));
	EXPECT_EQ(Definition->GetDisplayName(true).ToString(), FString(TEXT("Rocket")));
	EXPECT_EQ(Definition->GetDescription().ToString(), FString(TEXT("Goes up")));
	EXPECT_EQ(Definition->GetItemRarity(), EQZItemRarity::Basic);
	EXPECT_EQ(Definition->GetItemInstanceClass(), nullptr);
	EXPECT_TRUE(Definition->IsExportAllowed());
}

TEST_F(QzJixDefinitionTest, StackingMembersOfPlainAndCardDefinitions)
{
	struct FCase
	{
		UClass* Class;
		int32 StackSize;
		int32 NumStacks;
	};
	for (const FCase& Case :
	     {FCase{UTestPlainDefinition::StaticClass(), 1, 1}, FCase{UQzCardData::StaticClass(), -1, -1}})
	{
		SCOPED_TRACE(*Case.Class->GetName());
		// The object is created from the runtime class but held as the base type, so one loop body
		// serves both kinds through the base interface. The card's -1 values must reach the
		// template as they are.
		TOwned<UQzJixDefinition> Definition = MakeOwned<UQzJixDefinition>(Case.Class);
		const FTemplate Template = Write(*Definition, true);
		EXPECT_EQ(Shape(Template), StackingShape);
		EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_max_stack_size")), Case.StackSize);
		EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_max_num_stacks")), Case.NumStacks);
	}
	TOwned<UQzCardData> Card = MakeOwned<UQzCardData>();
	EXPECT_EQ(Card->GetItemType(), EQzItemType::Card);
	EXPECT_TRUE(Card->DoesAllowMultipleStacks());
	EXPECT_EQ(Card->GetMaxStackSize(), -1);
}

TEST_F(QzJixDefinitionTest, BoostWritesTypeDurationAndGrant)
{
	TOwned<UQzJixBoostDefinition> Boost = MakeOwned<UQzJixBoostDefinition>();
	// These are the defaults of a fresh boost. The template written next has to repeat them, 24 as
	// the duration and XP as the type name.
	EXPECT_EQ(Boost->GetItemInstanceClass(), UQzJixBoostItem::StaticClass());
	EXPECT_EQ(Boost->GetBoostType(), EQzBoostType::XP);
	EXPECT_EQ(Boost->GetDurationOrCount(), 24);
	FTemplate Template = Write(*Boost, true);
	TArray<TPair<FString, EJson>> Expected = StackingShape;
	Expected.Append({{"static_type", EJson::String},
	                 {"static_duration", EJson::Number},
	                 {"static_direct_grant_enabled", EJson::Boolean}});
	EXPECT_EQ(Shape(Template), Expected);
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_max_stack_size")), -1);
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_max_num_stacks")), 1);
	EXPECT_EQ(Template.Object->GetStringField(TEXT("static_type")), FString(TEXT("XP")));
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_duration")), 24);
	EXPECT_TRUE(Template.Object->GetBoolField(TEXT("static_direct_grant_enabled")));

	// Field finds a member by its property name, so these strings have to follow any renaming in
	// the class.
	Field<EQzBoostType>(Boost.get(), TEXT("BoostType")) = EQzBoostType::TimeCurrencyWinCount;
	Field<int32>(Boost.get(), TEXT("DurationInHours")) = 3;
	Template = Write(*Boost, true);
	EXPECT_TRUE(Template.Object->GetStringField(TEXT("static_type"))
	                .Equals(TEXT("TimeCurrencyWinCount"), ESearchCase::CaseSensitive));
	// The number still comes from DurationInHours when the type is a win count: 3 set above, 3
	// written.
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_duration")), 3);
	// The log was not cleared between the two writes, so this covers both.
	EXPECT_EQ(Errors(TEXT("")), 0);
}

TEST_F(QzJixDefinitionTest, CardPackWritesItsMembersAndReportsInvalidExplicitItems)
{
	UQzJixCardPackDefinition* Pack = Assets.Make<UQzJixCardPackDefinition>(TEXT("Packs"), TEXT("Starter"));
	EXPECT_EQ(Pack->GetItemInstanceClass(), UQzJixCardPackItem::StaticClass());
	// A pack with nothing filled in is valid. Each member is still written, with an empty string
	// for the token and an empty array for the items, and the write succeeds.
	FTemplate Template = Write(*Pack, true);
	TArray<TPair<FString, EJson>> Expected = StackingShape;
	Expected.Append({{"static_loot_tier_group", EJson::String},
	                 {"static_loot_tier", EJson::Number},
	                 {"static_direct_grant_enabled", EJson::Boolean},
	                 {"static_auto_open", EJson::Boolean},
	                 {"static_optionalSubcategory", EJson::String},
	                 {"static_required_token_to_open", EJson::String},
	                 {"static_explicit_items", EJson::Array}});
	EXPECT_EQ(Shape(Template), Expected);
	EXPECT_TRUE(Template.Object->GetStringField(TEXT("static_required_token_to_open")).IsEmpty());
	EXPECT_TRUE(Template.Object->GetArrayField(TEXT("static_explicit_items")).IsEmpty());

	UQzCardData* First = Assets.Make<UQzCardData>(TEXT("Cards"), TEXT("First"));
	UQzJixTokenDefinition* Key = Assets.Make<UQzJixTokenDefinition>(TEXT("Tokens"), TEXT("Key"));
	// Registered as an asset but not loaded, so a reference made from its path resolves to nothing
	// in memory.
	FAssetData Missing = Assets.AddOnDiskOnly(UQzCardData::StaticClass(), TEXT("Cards"), TEXT("Missing"), true);
	UQzJixBoostDefinition* Third = Assets.Make<UQzJixBoostDefinition>(TEXT("Boosts"), TEXT("Third"));
	Pack->LootTierGroup = TEXT("Group");
	Pack->LootTier = 4;
	Pack->bAutoOpen = true;
	Pack->OptionalSubcategory = TEXT("Sub");
	Pack->RequiredTokenToOpen = Key;
	// The unresolved reference sits between two good ones, to show that the writer carries on
	// after it.
	Pack->ExplicitItems = {TAssetPtr<UQzJixDefinition>(First),
	                       TAssetPtr<UQzJixDefinition>(FStringAssetReference(Missing.ObjectPath.ToString())),
	                       TAssetPtr<UQzJixDefinition>(Third)};
	// One unresolved item makes the write return false, but the shape stays the same and only that
	// item is dropped: First, Missing, Third becomes Card.First, Boost.Third, with one error
	// logged.
	Template = Write(*Pack, false);
	EXPECT_EQ(Shape(Template), Expected);
	EXPECT_EQ(Template.Object->GetStringField(TEXT("static_loot_tier_group")), FString(TEXT("Group")));
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_loot_tier")), 4);
	EXPECT_TRUE(Template.Object->GetBoolField(TEXT("static_auto_open")));
	EXPECT_EQ(Template.Object->GetStringField(TEXT("static_optionalSubcategory")), FString(TEXT("Sub")));
	EXPECT_EQ(Template.Object->GetStringField(TEXT("static_required_token_to_open")), FString(TEXT("Token.Key")));
	EXPECT_EQ(Strings(Template.Object->GetArrayField(TEXT("static_explicit_items"))),
	          (TArray<FString>{"Card.First", "Boost.Third"}));
	EXPECT_EQ(Errors(TEXT("Starter cardpack contains invalid explicit items")), 1);

	// Only the required token is loaded for an export; a reference of another class is not a token.
	TArray<UObject*> Cards{Key};
	// Resolved items are appended after what the array already holds, so Key stays in front. The
	// unresolved item is skipped and adds no null entry.
	EXPECT_TRUE(Pack->GetExplicitCards(Cards));
	EXPECT_EQ(Cards, (TArray<UObject*>{Key, First, Third}));
	// The token is unloaded and registered again under the same path, which turns the pack's
	// reference into one that can be loaded but is not yet. Key must not be used from here on.
	Assets.Unload(Key);
	Pack->RequiredTokenToOpen = TAssetPtr<UQzJixTokenDefinition>(FStringAssetReference(TEXT("/Game/Tokens/Key.Key")));
	Assets.AddOnDiskOnly(UQzJixTokenDefinition::StaticClass(), TEXT("Tokens"), TEXT("Key"), true);
	// Confirms the starting point; if the token were still in memory, the check after the load
	// would prove nothing.
	EXPECT_EQ(Pack->RequiredTokenToOpen.Get(), nullptr);
	Pack->LoadDependenciesForExport();
	ASSERT_NE(Pack->RequiredTokenToOpen.Get(), nullptr);
	// Missing is still listed in ExplicitItems, so this shows that the load left explicit items
	// alone.
	EXPECT_EQ(StaticFindObject(nullptr, nullptr, *Missing.ObjectPath.ToString()), nullptr);
}

TEST_F(QzJixDefinitionTest, ExplicitCardsKeepTheListWhenNothingResolves)
{
	TOwned<UQzJixCardPackDefinition> Pack = MakeOwned<UQzJixCardPackDefinition>();
	Pack->ExplicitItems = {TAssetPtr<UQzJixDefinition>(FStringAssetReference(TEXT("/Game/None/A.A"))),
	                       TAssetPtr<UQzJixDefinition>(FStringAssetReference(TEXT("/Game/None/B.B")))};
	TOwned<UQzCardData> Held = MakeOwned<UQzCardData>();
	TArray<UObject*> Cards{Held.get()};
	// The result tells whether the array holds anything at the end, not whether something was
	// added: with Held already in it the answer is true although neither reference resolves, and
	// with an empty array it is false.
	EXPECT_TRUE(Pack->GetExplicitCards(Cards));
	EXPECT_EQ(Cards, (TArray<UObject*>{Held.get()}));
	TArray<UObject*> None;
	EXPECT_FALSE(Pack->GetExplicitCards(None));

	// Through reflection, as scripting calls it.
	UFunction* Function = Pack->FindFunctionChecked(FName(TEXT("GetExplicitCards")));
	FStructOnScope Parms(Function);
	// FStructOnScope sets up the parameters, so the array argument starts empty and the answer
	// must match the direct call with None. The return value is read from the same parameter
	// memory.
	Pack->ProcessEvent(Function, Parms.GetStructMemory());
	EXPECT_FALSE(*Function->GetReturnProperty()->ContainerPtrToValuePtr<bool>(Parms.GetStructMemory()));
}

TEST_F(QzJixDefinitionTest, TokenWritesSubstitutionsEquivalencyAndNotification)
{
	UQzJixTokenDefinition* Token = Assets.Make<UQzJixTokenDefinition>(TEXT("Tokens"), TEXT("Coin"));
	EXPECT_EQ(Token->GetItemInstanceClass(), UQzJixTokenItem::StaticClass());
	EXPECT_TRUE(Token->IsRewardToken());
	EXPECT_EQ(Token->GetMaxStackSize(), 1);
	// With no equivalency type and a quantity of 0 the write succeeds and static_equivalence_type
	// is left out altogether, while the quantity is still written.
	FTemplate Template = Write(*Token, true);
	TArray<TPair<FString, EJson>> Expected = StackingShape;
	Expected.Append({{"static_substitutions", EJson::Array},
	                 {"static_equivalence_quantity", EJson::Number},
	                 {"static_make_new_item_notification", EJson::Boolean}});
	EXPECT_EQ(Shape(Template), Expected);
	EXPECT_TRUE(Template.Object->GetArrayField(TEXT("static_substitutions")).IsEmpty());
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_equivalence_quantity")), 0);
	EXPECT_TRUE(Template.Object->GetBoolField(TEXT("static_make_new_item_notification")));

	UQzCardData* A = Assets.Make<UQzCardData>(TEXT("Cards"), TEXT("A"));
	UQzCardData* B = Assets.Make<UQzCardData>(TEXT("Cards"), TEXT("B"));
	UQzJixTokenDefinition* Named = Assets.Make<UQzJixTokenDefinition>(TEXT("Tokens"), TEXT("Named"));
	// An override replaces the token's name wherever it is referred to, so this substitution must
	// appear as Token.Legacy and not Token.Named.
	Field<FString>(Named, TEXT("PersistentNameOverride")) = TEXT("Token.Legacy");
	// Nothing is registered under this path, so the reference cannot resolve. It is used once as a
	// single substitution and twice in a composite.
	const TAssetPtr<UQzJixDefinition> Unloaded(FStringAssetReference(TEXT("/Game/Cards/Gone.Gone")));
	Field<TArray<TAssetPtr<UQzJixDefinition>>>(Token, TEXT("Substitutions")) = {
	    TAssetPtr<UQzJixDefinition>(A), Unloaded, TAssetPtr<UQzJixDefinition>(Named)};
	FCompositeSubtitution Pair;
	Pair.Substitutions = {TAssetPtr<UQzJixDefinition>(A), TAssetPtr<UQzJixDefinition>(B)};
	FCompositeSubtitution Broken;
	Broken.Substitutions = {Unloaded, Unloaded};
	Field<TArray<FCompositeSubtitution>>(Token, TEXT("CompositeSubstitutions")) = {Pair, Broken};
	Field<int32>(Token, TEXT("EquivalencyQuantity")) = 3;
	Field<bool>(Token, TEXT("bMakeNewItemNotification")) = false;
	// The quantity is now 3 with no type set. This adds static_equivalence_type as an empty string
	// and counts as an error, on top of the invalid references.
	Template = Write(*Token, false);
	Expected = StackingShape;
	Expected.Append({{"static_substitutions", EJson::Array},
	                 {"static_equivalence_type", EJson::String},
	                 {"static_equivalence_quantity", EJson::Number},
	                 {"static_make_new_item_notification", EJson::Boolean}});
	EXPECT_EQ(Shape(Template), Expected);
	// Single substitutions come first, each in an array of its own, then one array per composite:
	// A, Unloaded, Named, Pair, Broken become {Card.A}, {}, {Token.Legacy}, {Card.A, Card.B}, {}.
	// Invalid entries keep their place as empty arrays.
	EXPECT_EQ(NestedStrings(Template.Object->GetArrayField(TEXT("static_substitutions"))),
	          (TArray<TArray<FString>>{{"Card.A"}, {}, {"Token.Legacy"}, {"Card.A", "Card.B"}, {}}));
	EXPECT_TRUE(Template.Object->GetStringField(TEXT("static_equivalence_type")).IsEmpty());
	EXPECT_EQ(Template.Object->GetIntegerField(TEXT("static_equivalence_quantity")), 3);
	EXPECT_FALSE(Template.Object->GetBoolField(TEXT("static_make_new_item_notification")));
	EXPECT_EQ(Errors(TEXT("Coin token contains invalid substitutions")), 1);
	// Composite errors are counted per reference, not per composite: Broken holds two unresolved
	// references and gives two lines.
	EXPECT_EQ(Errors(TEXT("Coin token contains invalid compisite substitutions")), 2);
	EXPECT_EQ(Errors(TEXT("Coin token contains invalid equivalency")), 1);

	// Setting the type makes the same quantity valid, and dropping Unloaded and Broken removes the
	// other errors, so the write succeeds. Error counts are not taken again because the log still
	// holds the earlier lines.
	Field<TAssetPtr<UQzJixDefinition>>(Token, TEXT("EquivalencyType")) = TAssetPtr<UQzJixDefinition>(B);
	Field<TArray<TAssetPtr<UQzJixDefinition>>>(Token, TEXT("Substitutions")).Empty();
	Field<TArray<FCompositeSubtitution>>(Token, TEXT("CompositeSubstitutions")) = {Pair};
	Template = Write(*Token, true);
	EXPECT_EQ(Template.Object->GetStringField(TEXT("static_equivalence_type")), FString(TEXT("Card.B")));
	EXPECT_EQ(Token->GetEquivalencyType().Get(), B);
	EXPECT_EQ(Token->GetEquivalencyQuantity(), 3);
}

TEST_F(QzJixDefinitionTest, TokenOverrideNamesItAndRefusesExport)
{
	UQzJixTokenDefinition* Token = Assets.Make<UQzJixTokenDefinition>(TEXT("Tokens"), TEXT("Plain"));
	EXPECT_EQ(Token->GetPersistentName(), FString(TEXT("Token.Plain")));
	EXPECT_TRUE(Token->IsExportAllowed());
	// The override replaces the whole name, type part included, and also turns export off for the
	// token.
	Field<FString>(Token, TEXT("PersistentNameOverride")) = TEXT("Currency.Gold");
	EXPECT_EQ(Token->GetPersistentName(), FString(TEXT("Currency.Gold")));
	EXPECT_EQ(Token->GetTemplateId(), FString(TEXT("Currency.Gold")));
	EXPECT_FALSE(Token->IsExportAllowed());
}

TEST_F(QzJixDefinitionTest, TokenLoadsEverySetReferenceBeforeExport)
{
	UQzJixTokenDefinition* Token = Assets.Make<UQzJixTokenDefinition>(TEXT("Tokens"), TEXT("Loader"));
	TArray<FString> Paths;
	// Each path plays one role below: 0 is a single substitution, 1 and 2 form the composite, 3 is
	// the equivalency type. None is loaded yet.
	for (const TCHAR* Name : {TEXT("S1"), TEXT("C1"), TEXT("C2"), TEXT("E1")})
		Paths.Add(Assets.AddOnDiskOnly(UQzCardData::StaticClass(), TEXT("Deps"), Name, true).ObjectPath.ToString());
	auto Ref = [](const FString& Path) { return TAssetPtr<UQzJixDefinition>(FStringAssetReference(Path)); };
	// The second entry is an empty reference, which names nothing to load. The load has to pass
	// over it and still reach the others.
	Field<TArray<TAssetPtr<UQzJixDefinition>>>(Token, TEXT("Substitutions")) = {Ref(Paths[0]),
	                                                                            TAssetPtr<UQzJixDefinition>()};
	FCompositeSubtitution Composite;
	Composite.Substitutions = {Ref(Paths[1]), Ref(Paths[2])};
	Field<TArray<FCompositeSubtitution>>(Token, TEXT("CompositeSubstitutions")) = {Composite};
	Field<TAssetPtr<UQzJixDefinition>>(Token, TEXT("EquivalencyType")) = Ref(Paths[3]);
	FString Ignored;
	// The write fails before and after the load, because the empty entry is invalid either way.
	// The effect of loading therefore shows in the object lookups and error counts, not in this
	// result.
	EXPECT_FALSE(Token->WriteJsonTemplate(Ignored));
	Token->LoadDependenciesForExport();
	for (const FString& Path : Paths)
		EXPECT_NE(StaticFindObject(UQzCardData::StaticClass(), nullptr, *Path), nullptr) << *Path;
	// Drops what the first write logged, so that the counts below belong to the second write
	// alone.
	Log.Clear();
	FString Written;
	// The empty reference still counts as an invalid substitution.
	EXPECT_FALSE(Token->WriteJsonTemplate(Written));
	// Only the empty entry is left to report. Composite errors have another word between these
	// two, so they do not match this text and are counted separately.
	EXPECT_EQ(Errors(TEXT("invalid substitutions")), 1);
	EXPECT_EQ(Errors(TEXT("compisite")), 0);
}

TEST_F(QzJixDefinitionTest, IconAssetThroughScripting)
{
	UQzCardData* Icon = Assets.Make<UQzCardData>(TEXT("Icons"), TEXT("Star"));
	TOwned<UQzCardData> Card = MakeOwned<UQzCardData>();
	Card->ItemDisplayAsset = Icon;
	EXPECT_EQ(Card->GetIconAsset().Get(), Icon);
	UFunction* Function = Card->FindFunctionChecked(FName(TEXT("GetIconAsset")));
	FStructOnScope Parms(Function);
	// Scripting gets the asset pointer by value inside the parameter memory, so it has to be read
	// while Parms is alive. It must resolve to the same object as the direct call.
	Card->ProcessEvent(Function, Parms.GetStructMemory());
	EXPECT_EQ(Function->GetReturnProperty()->ContainerPtrToValuePtr<TAssetPtr<UObject>>(Parms.GetStructMemory())->Get(),
	          Icon);
}

TEST_F(QzJixDefinitionTest, DisplayActorResolvesOnlyALoadedClass)
{
	TOwned<UQzJixCardPackDefinition> Pack = MakeOwned<UQzJixCardPackDefinition>();
	// AActor is a native class and already in memory, so the reference resolves without a load.
	Pack->DisplayActor = TAssetSubclassOf<AActor>(AActor::StaticClass());
	bool bCalled = false;
	FDelegateHandle Handle;
	// For this class the call is expected neither to run the callback nor to fill in the handle. A
	// caller that waits for the callback would get nothing here; the class is read from
	// DisplayActor itself.
	Pack->LoadDisplayActor([&bCalled](UClass*) { bCalled = true; }, Handle);
	EXPECT_FALSE(bCalled);
	EXPECT_FALSE(Handle.IsValid());
	EXPECT_EQ(Pack->DisplayActor.Get(), AActor::StaticClass());
}
