// The object model the profile module runs on: lifetime and weak references, lookup, soft references, reflected
// calls, parameter records, JSON to properties and the asset registry.
#include "JsonObjectConverter.h"
#include "ProfileTestSupport.h"
#include "UObject/ReflectionBuilder.h"

using namespace QzTest;

namespace
{
// A network function whose callspace the test chooses, with a native body that counts.
class UTestNetObject : public UObject
{
	DECLARE_JIX_CLASS(UTestNetObject, UObject)
	using UObject::UObject;

	// Returned by GetFunctionCallspace for whatever function is asked about. A test sets it before
	// ProcessEvent to choose the route.
	int32 Callspace = FunctionCallspace::Local;
	// The sum of the values passed to OnPing, not the number of calls: one call with 5 gives 5.
	int32 LocalRuns = 0;
	TArray<FString> RemoteCalls;

	int32 GetFunctionCallspace(UFunction*, void*, FFrame*) override { return Callspace; }
	// Records the name instead of sending anything, and reports the call as handled.
	bool CallRemoteFunction(UFunction* Function, void*, FOutParmRec*, FFrame*) override
	{
		RemoteCalls.Add(Function->GetName());
		return true;
	}
	void OnPing(int32 Value) { LocalRuns += Value; }
	DECLARE_FUNCTION(execPing)
	{
		// The thunk reads the raw parameter record through this layout, so it has to match
		// FPingParms, whose size and offsets are registered for the function.
		struct FParms
		{
			int32 Value;
		};
		P_THIS->OnPing(Stack.GetParms<FParms>().Value);
	}
};
struct FPingParms
{
	int32 Value = 0;
};
} // namespace

IMPLEMENT_JIX_CLASS(UTestNetObject, "/Script/QzJixProfileTests", nullptr, CLASS_None,
                    [](UClass* Class)
                    {
	                    // Binds the native body under the name "Ping". Only this name gets one,
	                    // which is why a call to LocalPing does not reach OnPing.
	                    Class->AddNativeFunction(TEXT("Ping"), &UTestNetObject::execPing);
	                    JixUObject::AddFunction(Class, TEXT("Ping"), FUNC_Net | FUNC_Native | FUNC_Public,
	                                            int32(sizeof(FPingParms)),
	                                            [](UFunction* F) { JIX_PROPERTY(F, FPingParms, Value, CPF_Parm); });
	                    // Registered without FUNC_Net, so ProcessEvent does not route it by
	                    // callspace, even when the object answers Remote.
	                    JixUObject::AddFunction(Class, TEXT("LocalPing"), FUNC_Native | FUNC_Public,
	                                            int32(sizeof(FPingParms)),
	                                            [](UFunction* F) { JIX_PROPERTY(F, FPingParms, Value, CPF_Parm); });
                    })

TEST(QzObjectModel, ObjectsHaveNamesPathsAndClasses)
{
	TOwned<UTestNetObject> Object = MakeOwned<UTestNetObject>(UTestNetObject::StaticClass(), FName(TEXT("Pinger")));
	EXPECT_EQ(Object->GetName(), FString(TEXT("Pinger")));
	// Objects made without an outer land in the transient package, which gives the path its first
	// part.
	EXPECT_EQ(Object->GetPathName(), FString(TEXT("/Engine/Transient.Pinger")));
	EXPECT_EQ(StaticFindObject(UTestNetObject::StaticClass(), nullptr, TEXT("/Engine/Transient.Pinger")), Object.get());
	// The path is right but the object is not a UClass, so the class filter turns the match into
	// null.
	EXPECT_EQ(StaticFindObject(UClass::StaticClass(), nullptr, TEXT("/Engine/Transient.Pinger")), nullptr);
	EXPECT_TRUE(Object->IsA(UObject::StaticClass()));
	EXPECT_FALSE(Object->IsA<UClass>());
	EXPECT_EQ(Cast<UTestNetObject>(Object.get()), Object.get());
	EXPECT_EQ(Cast<UClass>(Object.get()), nullptr);
	EXPECT_EQ(Cast<UTestNetObject>(static_cast<UObject*>(nullptr)), nullptr);

	TOwned<UTestNetObject> Unnamed = MakeOwned<UTestNetObject>();
	// A generated name is the class name without its U prefix, an underscore and a suffix that
	// keeps it unique.
	EXPECT_TRUE(Unnamed->GetName().StartsWith(TEXT("TestNetObject_")));
	EXPECT_NE(Unnamed->GetName(), Object->GetName());

	EXPECT_EQ(StaticFindObject(UClass::StaticClass(), nullptr, TEXT("QzJixProfileTests.TestNetObject")),
	          UTestNetObject::StaticClass());
	// The fourth argument asks for an exact class. The object found is a UClass, so UClass
	// matches, while UObject below does not, although UClass derives from it.
	EXPECT_EQ(StaticFindObject(UClass::StaticClass(), nullptr, TEXT("QzJixProfileTests.TestNetObject"), true),
	          UTestNetObject::StaticClass());
	EXPECT_EQ(StaticFindObject(UObject::StaticClass(), nullptr, TEXT("QzJixProfileTests.TestNetObject"), true),
	          nullptr);
	EXPECT_EQ(StaticFindObject(nullptr, nullptr, TEXT("QzJixProfileTests.NoSuchThing")), nullptr);
	EXPECT_EQ(StaticLoadClass(UObject::StaticClass(), nullptr, TEXT("/Script/QzJixProfileTests.TestNetObject")),
	          UTestNetObject::StaticClass());
	// The class exists but does not derive from UClass, the required base, so the load gives null
	// just as for an unknown path.
	EXPECT_EQ(StaticLoadClass(UClass::StaticClass(), nullptr, TEXT("/Script/QzJixProfileTests.TestNetObject")),
	          nullptr);
	EXPECT_EQ(StaticLoadClass(UObject::StaticClass(), nullptr, TEXT("/Script/Nowhere.Nothing")), nullptr);
}

TEST(QzObjectModel, WeakReferencesAndObjectDelegatesStopWithTheObject)
{
	// A raw pointer, because the test destroys the object itself; an owning pointer would destroy
	// it a second time at the end.
	UTestNetObject* Object = NewObject<UTestNetObject>();
	UTestNetObject* Inner = NewObject<UTestNetObject>(Object);
	TWeakObjectPtr<UTestNetObject> Weak(Object);
	TWeakObjectPtr<UTestNetObject> WeakInner(Inner);
	// Taken now because Inner is gone once its outer is destroyed, and the path is needed for the
	// last lookup.
	const FString InnerPath = Inner->GetPathName();
	TDelegate<void(int32)> Delegate = MakeUObjectDelegate<TDelegate<void(int32)>>(Object, &UTestNetObject::OnPing);
	Delegate.Execute(2);
	EXPECT_EQ(Object->LocalRuns, 2);
	EXPECT_TRUE(Delegate.IsBound());
	EXPECT_EQ(Weak.Get(), Object);

	// Destroying the outer takes the inner object with it. Both weak references, the delegate and
	// the path lookup have to notice without touching freed memory.
	DestroyObject(Object);
	EXPECT_EQ(Weak.Get(), nullptr);
	EXPECT_EQ(WeakInner.Get(), nullptr);
	EXPECT_FALSE(Delegate.IsBound());
	// An object delegate holds its target weakly, so after the target is gone the call is skipped
	// and reported as false.
	EXPECT_FALSE(Delegate.ExecuteIfBound(3));
	EXPECT_EQ(StaticFindObject(nullptr, nullptr, *InnerPath), nullptr);
}

TEST(QzObjectModel, ProcessEventRoutesNetFunctionsByCallspace)
{
	struct FCase
	{
		int32 Callspace;
		int32 LocalRuns;
		int32 RemoteCalls;
	};
	// With a value of 5, Local adds 5 to LocalRuns and Remote records one call. The two are flags,
	// so together they do both, and Absorbed does neither.
	for (const FCase& Case :
	     {FCase{FunctionCallspace::Local, 5, 0}, FCase{FunctionCallspace::Remote, 0, 1},
	      FCase{FunctionCallspace::Local | FunctionCallspace::Remote, 5, 1}, FCase{FunctionCallspace::Absorbed, 0, 0}})
	{
		TOwned<UTestNetObject> Object = MakeOwned<UTestNetObject>();
		Object->Callspace = Case.Callspace;
		FPingParms Parms{5};
		// ProcessEvent takes the address of a plain struct as the parameter record, so FPingParms
		// must have the layout the function was registered with.
		Object->ProcessEvent(Object->FindFunctionChecked(FName(TEXT("Ping"))), &Parms);
		EXPECT_EQ(Object->LocalRuns, Case.LocalRuns) << Case.Callspace;
		EXPECT_EQ(Object->RemoteCalls.Num(), Case.RemoteCalls) << Case.Callspace;
	}
	TOwned<UTestNetObject> Object = MakeOwned<UTestNetObject>();
	Object->Callspace = FunctionCallspace::Remote;
	FPingParms Parms{7};
	Object->ProcessEvent(Object->FindFunctionChecked(FName(TEXT("LocalPing"))), &Parms);
	// Remote is set, yet nothing is recorded: the function is no network function, and it has no
	// native body to run either.
	EXPECT_EQ(Object->LocalRuns, 0);
	EXPECT_TRUE(Object->RemoteCalls.IsEmpty());
	EXPECT_EQ(Object->FindFunction(FName(TEXT("Missing"))), nullptr);
}

TEST(QzObjectModel, ParameterRecordsAreCopiedThroughTheirProperties)
{
	UFunction* Function = UQzJixProfile::StaticClass()->FindFunctionByName(FName(TEXT("SetAvatarAndFlag")));
	ASSERT_NE(Function, nullptr);
	// Without a source the record is built from the parameters' defaults. The URL key below shows
	// that the context was really constructed and not just zeroed.
	FStructOnScope Fresh(Function);
	const auto& Defaults = Fresh.Get<QzJixProfile_eventSetAvatarAndFlag_Parms>();
	EXPECT_TRUE(Defaults.newAvatar.IsEmpty());
	EXPECT_EQ(Defaults.Context.UrlConfig, FString(TEXT("JixClientCommandUrl")));

	// The callback captures this flag by reference, so the flag is declared before the records
	// that hold the callback and outlives them.
	bool bCalled = false;
	QzJixProfile_eventSetAvatarAndFlag_Parms Source;
	Source.newAvatar = TEXT("Fox");
	Source.newFlag = TEXT("SE");
	Source.Context =
	    FClientUrlContext(FJixQueryComplete::CreateLambda([&bCalled](const FJixQueryResult&) { bCalled = true; }));
	Source.Context.UrlConfig = TEXT("Other");
	FStructOnScope Copy(Function, &Source);
	// Changing the source after the copy shows that the strings were copied and are not shared
	// with it.
	Source.newAvatar = TEXT("Changed");
	const auto& Copied = Copy.Get<QzJixProfile_eventSetAvatarAndFlag_Parms>();
	EXPECT_EQ(Copied.newAvatar, FString(TEXT("Fox")));
	EXPECT_EQ(Copied.newFlag, FString(TEXT("SE")));
	EXPECT_EQ(Copied.Context.UrlConfig, FString(TEXT("Other")));
	// The delegate inside the context travels with the copy, so calling it from there still sets
	// the flag.
	Copied.Context.Callback.ExecuteIfBound(FJixQueryResult(true));
	EXPECT_TRUE(bCalled);
}

TEST(QzObjectModel, SoftReferencesResolveOnlyLoadedObjectsAndLoadOnRequest)
{
	FAssets Assets;
	// Makes a registry entry and a loader but no object, so the reference names something that
	// exists only on disk.
	FAssetData OnDisk = Assets.AddOnDiskOnly(UQZProfileItem::StaticClass(), TEXT("Soft"), TEXT("Later"), true);
	TAssetPtr<UQZProfileItem> Reference(FStringAssetReference(OnDisk.ObjectPath.ToString()));
	// Get only looks among loaded objects. The reference is pending rather than null: it has a
	// path, but the object behind it is not in memory.
	EXPECT_EQ(Reference.Get(), nullptr);
	EXPECT_TRUE(Reference.IsPending());
	EXPECT_FALSE(Reference.IsNull());
	// The first step that runs the loader; afterwards Get finds the same object without another
	// load.
	UQZProfileItem* Loaded = Reference.LoadSynchronous();
	ASSERT_NE(Loaded, nullptr);
	EXPECT_EQ(Loaded->GetPathName(), FString(TEXT("/Game/Soft/Later.Later")));
	EXPECT_EQ(Reference.Get(), Loaded);

	// A reference made before its object exists finds it once objects changed.
	TAssetPtr<UQZProfileItem> Early(FStringAssetReference(TEXT("/Game/Soft/Made.Made")));
	// This miss matters: it shows that a failed lookup is not remembered once the object has been
	// made.
	EXPECT_EQ(Early.Get(), nullptr);
	UQZProfileItem* Made = Assets.Make<UQZProfileItem>(TEXT("Soft"), TEXT("Made"));
	EXPECT_EQ(Early.Get(), Made);
	Assets.Unload(Made);
	EXPECT_EQ(Early.Get(), nullptr);

	// The wrong class does not resolve.
	TAssetPtr<UQzJixDefinition> WrongClass(FStringAssetReference(Loaded->GetPathName()));
	// The path leads to a loaded object, but it is no UQzJixDefinition, so the typed reference
	// gives null instead of a wrong pointer.
	EXPECT_EQ(WrongClass.Get(), nullptr);
	TAssetPtr<UObject> Empty;
	EXPECT_TRUE(Empty.IsNull());
	EXPECT_EQ(Empty.LoadSynchronous(), nullptr);

	TAssetSubclassOf<UQZProfileItem> ClassReference(UQZProfileItemVariant::StaticClass());
	EXPECT_EQ(ClassReference.Get(), UQZProfileItemVariant::StaticClass());
	// A class reference checks the base in the same way: the profile item class does not derive
	// from AActor.
	TAssetSubclassOf<AActor> NotAnActor(UQZProfileItem::StaticClass());
	EXPECT_EQ(NotAnActor.Get(), nullptr);
}

TEST(QzObjectModel, JsonAttributesFillMatchingPropertiesIgnoringCase)
{
	TOwned<UTestItemAware> Object = MakeOwned<UTestItemAware>();
	TMap<FString, TSharedPtr<FJsonValue>> Attributes;
	Attributes.Add(TEXT("TEMPLATEID"), MakeShared<FJsonValueString>(TEXT("Item.Hat")));
	Attributes.Add(TEXT("unknown"), MakeShared<FJsonValueNumber>(3));
	// Keys match without regard to case, and a key with no property is passed over without making
	// the result false. The cast passes the address of the UObject part, from which property
	// offsets are counted.
	EXPECT_TRUE(FJsonObjectConverter::JsonAttributesToUStruct(Attributes, UQzJixItemAware::StaticClass(),
	                                                          static_cast<UObject*>(Object.get()), 0, 0));
	EXPECT_EQ(Object->GetTemplateId(), FString(TEXT("Item.Hat")));

	TMap<FString, TSharedPtr<FJsonValue>> NotText;
	NotText.Add(TEXT("templateId"), MakeShared<FJsonValueArray>(TArray<TSharedPtr<FJsonValue>>()));
	EXPECT_FALSE(FJsonObjectConverter::JsonAttributesToUStruct(NotText, UQzJixItemAware::StaticClass(),
	                                                           static_cast<UObject*>(Object.get()), 0, 0));
	// A value that cannot be converted makes the call fail and leaves the earlier text in place.
	EXPECT_EQ(Object->GetTemplateId(), FString(TEXT("Item.Hat")));

	// Only the first letter is lowered, so "ABC" becomes "aBC". The comparison has to be
	// case-sensitive because FString's == ignores case and would pass for unchanged input.
	for (const auto& [In, Out] : TArray<TPair<FString, FString>>{{TEXT("Profile0"), TEXT("profile0")},
	                                                             {TEXT("x"), TEXT("x")},
	                                                             {TEXT(""), TEXT("")},
	                                                             {TEXT("ABC"), TEXT("aBC")}})
		EXPECT_TRUE(FJsonObjectConverter::StandardizeCase(In).Equals(Out, ESearchCase::CaseSensitive)) << In;
}

TEST(QzObjectModel, AssetRegistryFiltersByClassPathAndDisk)
{
	FAssets Assets;
	Assets.Make<UQZProfileItem>(TEXT("Reg/A"), TEXT("One"));
	Assets.Make(UQZProfileItemVariant::StaticClass(), TEXT("Reg/B"), TEXT("Two"));
	Assets.Make(UQZUnrelatedAsset::StaticClass(), TEXT("Reg/A"), TEXT("Three"));
	Assets.Make(UQZProfileItem::StaticClass(), TEXT("Reg/A"), TEXT("Memory"), true, false);
	// Keeps only entries under "/Game/Reg", because the registry is shared and may hold assets
	// that do not belong to this test.
	auto Names = [](const FARFilter& Filter)
	{
		TArray<FAssetData> Found;
		AssetRegistry().GetAssets(Filter, Found);
		TArray<FString> Result;
		for (const FAssetData& Asset : Found)
			if (Asset.PackagePath.ToString().StartsWith(TEXT("/Game/Reg")))
				Result.Add(Asset.AssetName.ToString());
		return Result;
	};
	FARFilter Filter;
	Filter.ClassNames.Add(UQZProfileItem::StaticClass()->GetFName());
	EXPECT_EQ(Names(Filter), (TArray<FString>{"One", "Memory"}));
	// The filter is built up step by step, so the order of these checks matters. Taking derived
	// classes adds "Two"; the unrelated "Three" stays out.
	Filter.bRecursiveClasses = true;
	EXPECT_EQ(Names(Filter), (TArray<FString>{"One", "Two", "Memory"}));
	// Drops "Memory", which was registered as not being on disk.
	Filter.bIncludeOnlyOnDiskAssets = true;
	EXPECT_EQ(Names(Filter), (TArray<FString>{"One", "Two"}));
	// The assets lie one level deeper, in "Reg/A" and "Reg/B", so the path alone matches nothing
	// until subfolders are included.
	Filter.PackagePaths.Add(FName(TEXT("/Game/Reg")));
	EXPECT_TRUE(Names(Filter).IsEmpty());
	Filter.bRecursivePaths = true;
	EXPECT_EQ(Names(Filter), (TArray<FString>{"One", "Two"}));
	FARFilter Everything;
	EXPECT_EQ(Names(Everything), (TArray<FString>{"One", "Two", "Three", "Memory"}));
}
