/*
 * Stores a JSON object's fields and reads or writes them by name with type conversion. Fields sit
 * in an array of slots, looked up ignoring ASCII case by a scan or, in larger objects, through a
 * hash table of slot numbers. The reader can place both arrays in the document's arena; growing or
 * rebuilding moves them to the heap one at a time, so each has its own flag saying who frees it.
 * The typed getters look a field up and leave conversion to its value, and the setters wrap their
 * argument in a new value and replace any field of that name.
 */
#include "Dom/JsonObject.h"

#include "JsonArena.h"

#include <algorithm>
#include <new>
#include <vector>

namespace
{
inline char Lower(char C)
{
	// Only the bytes A to Z change ('A', 65, becomes 'a', 97); any other byte must match exactly.
	return (C >= 'A' && C <= 'Z') ? char(C + ('a' - 'A')) : C;
}

inline bool SameNameIgnoringCase(std::string_view A, std::string_view B)
{
	if (A.size() != B.size())
		return false;
	for (size_t I = 0; I < A.size(); ++I)
		if (A[I] != B[I] && Lower(A[I]) != Lower(B[I]))
			return false;
	return true;
}

inline uint32 HashNameIgnoringCase(std::string_view S)
{
	// FNV-1a over the lowered bytes, with unsigned wrap-around. It must fold case just as
	// SameNameIgnoringCase does, or "Id" and "ID" would start probing at different buckets and be
	// taken for two fields.
	uint32 H = 2166136261u;
	for (char C : S)
		H = (H ^ uint8(Lower(C))) * 16777619u;
	return H;
}

const TArray<TSharedPtr<FJsonValue>>& EmptyArray()
{
	// The getters return references, so the answer for a missing field needs an object that
	// outlives the call.
	static const TArray<TSharedPtr<FJsonValue>> Empty;
	return Empty;
}

const TSharedPtr<FJsonObject>& NullObject()
{
	static const TSharedPtr<FJsonObject> Null;
	return Null;
}
} // namespace

// ---- FJsonObjectValues ----

struct FJsonObjectValues::FRemovedSlots
{
	// Non-zero marks a slot emptied by Remove. Its element stays constructed, so growing, reusing
	// and destroying treat it like any other slot.
	std::vector<uint8> Flags;    // one per slot
	std::vector<int32> FreeList; // most recently freed last
};

namespace
{
template <typename T> T* AllocateHeap(size_t Count)
{
	// Raw memory with no constructor run: callers build the elements in place, and the memory goes
	// back through a plain operator delete.
	return static_cast<T*>(::operator new(Count * sizeof(T)));
}
} // namespace

FJsonObjectValues::FJsonObjectValues(const FJsonObjectValues& Other)
{
	// The copy lives on the heap even when the source is in an arena, so it does not hold the
	// source's storage. The values themselves are shared, not cloned.
	Reserve(Other.Count);
	for (const ElementType& Pair : Other)
		Add(Pair.Key, Pair.Value);
}

FJsonObjectValues::FJsonObjectValues(FJsonObjectValues&& Other) noexcept
    : Data(Other.Data), Index(Other.Index), Removed(Other.Removed), Arena(Other.Arena), SlotNum(Other.SlotNum),
      SlotMax(Other.SlotMax), Count(Other.Count), IndexSize(Other.IndexSize), bDataInArena(Other.bDataInArena),
      bIndexInArena(Other.bIndexInArena)
{
	// The source gives up its pointers and its one use of the arena. The arena's count stays
	// unchanged because the new container will release that use instead.
	Other.Data = nullptr;
	Other.Index = nullptr;
	Other.Removed = nullptr;
	Other.Arena = nullptr;
	Other.SlotNum = Other.SlotMax = Other.Count = 0;
	Other.IndexSize = 0;
	Other.bDataInArena = Other.bIndexInArena = false;
}

FJsonObjectValues& FJsonObjectValues::operator=(const FJsonObjectValues& Other)
{
	// The full copy is made before the old content is released by the move.
	if (this != &Other)
		*this = FJsonObjectValues(Other);
	return *this;
}

FJsonObjectValues& FJsonObjectValues::operator=(FJsonObjectValues&& Other) noexcept
{
	if (this != &Other)
	{
		ReleaseStorage();
		// After ReleaseStorage this container owns nothing, so constructing over it without
		// running the destructor loses nothing.
		new (this) FJsonObjectValues(std::move(Other));
	}
	return *this;
}

FJsonObjectValues::~FJsonObjectValues()
{
	ReleaseStorage();
}

void FJsonObjectValues::ReleaseStorage()
{
	// Covers freed slots too, since their elements are still constructed.
	for (int32 I = 0; I < SlotNum; ++I)
		Data[I].~ElementType();
	if (!bDataInArena && Data)
		::operator delete(static_cast<void*>(Data));
	if (!bIndexInArena && Index)
		::operator delete(static_cast<void*>(Index));
	delete Removed;
	// Must come after the slots are destroyed: this may be the arena's last user, and releasing it
	// then frees the memory that Data and Index lie in.
	if (Arena)
		Arena->Release();
	Data = nullptr;
	Index = nullptr;
	Removed = nullptr;
	Arena = nullptr;
	SlotNum = SlotMax = Count = 0;
	IndexSize = 0;
	bDataInArena = bIndexInArena = false;
}

void FJsonObjectValues::Empty()
{
	ReleaseStorage();
}

void FJsonObjectValues::ReserveInArena(FJsonArena* InArena, int32 N)
{
	// Only a fresh container built by the reader gets arena storage.
	if (Data || N <= 0)
		return;
	Arena = InArena;
	// The container counts as one arena user however many arrays it takes. The arrays are
	// allocated uncounted because they may exceed a chunk, where an arena cannot be found from an
	// address; hence the stored Arena pointer.
	Arena->AddBuildUser();
	Data = static_cast<ElementType*>(Arena->AllocateUncounted(size_t(N) * sizeof(ElementType), alignof(ElementType)));
	SlotMax = N;
	bDataInArena = true;
	if (N >= IndexThreshold)
	{
		// A power of two at least twice N, so probing can wrap with a mask and always meets an
		// empty bucket: N = 16 gives 32, N = 20 gives 64.
		IndexSize = 32;
		while (IndexSize < uint32(N) * 2)
			IndexSize *= 2;
		Index = static_cast<int32*>(Arena->AllocateUncounted(IndexSize * sizeof(int32), alignof(int32)));
		std::fill(Index, Index + IndexSize, INDEX_NONE);
		bIndexInArena = true;
	}
}

void FJsonObjectValues::Reserve(int32 N)
{
	if (N > SlotMax)
		Grow(N);
}

void FJsonObjectValues::Grow(int32 MinSlots)
{
	// At least doubles, so repeated adds stay cheap: an empty container asked for 1 slot gets 4, a
	// full one of 4 gets 8, and Reserve(10) on an empty one gets exactly 10.
	const int32 NewMax = std::max(MinSlots, std::max(4, SlotMax * 2));
	ElementType* NewData = AllocateHeap<ElementType>(size_t(NewMax));
	for (int32 I = 0; I < SlotNum; ++I)
	{
		// Slots keep their numbers, so the index stays valid, but pointers from Find and
		// references from Add do not.
		new (&NewData[I]) ElementType(std::move(Data[I]));
		Data[I].~ElementType();
	}
	if (!bDataInArena && Data)
		::operator delete(static_cast<void*>(Data));
	Data = NewData;
	SlotMax = NewMax;
	// The old arena memory is simply left behind. Arena stays set, because the index may still be
	// there and the use is given back only in ReleaseStorage.
	bDataInArena = false;
}

bool FJsonObjectValues::IsFreeSlot(int32 I) const
{
	return Removed && Removed->Flags[size_t(I)] != 0;
}

int32 FJsonObjectValues::FindSlot(std::string_view Key) const
{
	if (Index)
	{
		const uint32 Mask = IndexSize - 1;
		for (uint32 B = HashNameIgnoringCase(Key) & Mask;; B = (B + 1) & Mask)
		{
			const int32 Slot = Index[B];
			// An empty bucket ends the search, which is right only while the index has no holes
			// from removed fields; Remove rebuilds it for that reason.
			if (Slot == INDEX_NONE)
				return INDEX_NONE;
			if (SameNameIgnoringCase(Data[Slot].Key.View(), Key))
				return Slot;
		}
	}
	// A freed slot has an empty name, so without the IsFreeSlot test a lookup of the empty name
	// would find it.
	for (int32 I = 0; I < SlotNum; ++I)
		if (SameNameIgnoringCase(Data[I].Key.View(), Key) && !IsFreeSlot(I))
			return I;
	return INDEX_NONE;
}

void FJsonObjectValues::IndexInsert(int32 Slot)
{
	const uint32 Mask = IndexSize - 1;
	uint32 B = HashNameIgnoringCase(Data[Slot].Key.View()) & Mask;
	while (Index[B] != INDEX_NONE)
		B = (B + 1) & Mask;
	Index[B] = Slot;
}

void FJsonObjectValues::RebuildIndex()
{
	if (!bIndexInArena && Index)
		::operator delete(static_cast<void*>(Index));
	Index = nullptr;
	IndexSize = 0;
	bIndexInArena = false;
	// Below the threshold no index is kept and FindSlot scans the slots.
	if (Count < IndexThreshold)
		return;
	IndexSize = 32;
	while (IndexSize < uint32(Count) * 2)
		IndexSize *= 2;
	Index = AllocateHeap<int32>(IndexSize);
	std::fill(Index, Index + IndexSize, INDEX_NONE);
	for (int32 I = 0; I < SlotNum; ++I)
		if (!IsFreeSlot(I))
			IndexInsert(I);
}

TSharedPtr<FJsonValue>* FJsonObjectValues::Find(FJsonFieldName Key)
{
	const int32 Slot = FindSlot(Key.View());
	return Slot == INDEX_NONE ? nullptr : &Data[Slot].Value;
}

const TSharedPtr<FJsonValue>* FJsonObjectValues::Find(FJsonFieldName Key) const
{
	const int32 Slot = FindSlot(Key.View());
	return Slot == INDEX_NONE ? nullptr : &Data[Slot].Value;
}

TSharedPtr<FJsonValue>& FJsonObjectValues::Add(FString Key, TSharedPtr<FJsonValue> Value)
{
	const int32 Existing = FindSlot(Key.View());
	if (Existing != INDEX_NONE)
	{
		// Same place; the engine map also takes the new spelling of the name.
		ElementType& Slot = Data[Existing];
		// The index needs no update: both spellings have the same hash and the slot number stays.
		Slot.Key = std::move(Key);
		Slot.Value = std::move(Value);
		return Slot.Value;
	}
	int32 SlotIndex;
	if (Removed && !Removed->FreeList.empty())
	{
		// The most recently freed slot is used first, so a new field can take a place in the
		// middle: with A, B, C, removing B and adding D gives A, D, C.
		SlotIndex = Removed->FreeList.back();
		Removed->FreeList.pop_back();
		Removed->Flags[size_t(SlotIndex)] = 0;
		Data[SlotIndex].Key = std::move(Key);
		Data[SlotIndex].Value = std::move(Value);
	}
	else
	{
		if (SlotNum == SlotMax)
			Grow(SlotNum + 1);
		SlotIndex = SlotNum++;
		new (&Data[SlotIndex]) ElementType(std::move(Key), std::move(Value));
		if (Removed)
			Removed->Flags.push_back(0);
	}
	++Count;
	// The index is kept at most half full: 32 buckets serve 16 fields, and the 17th (34 > 32)
	// causes a rebuild with 64. The new slot is already filled and counted here, so the rebuild
	// includes it.
	if (Index && uint32(Count) * 2 <= IndexSize)
		IndexInsert(SlotIndex);
	else if (Count >= IndexThreshold)
		RebuildIndex();
	return Data[SlotIndex].Value;
}

void FJsonObjectValues::AppendNew(FString&& Key, TSharedPtr<FJsonValue>&& Value)
{
	// The name is not looked up on the fast path, so the caller must know it is new. Once anything
	// has been removed, Add takes over, since it reuses freed slots and keeps the flags as long as
	// the slot array.
	if (SlotNum == SlotMax || Removed)
	{
		Add(std::move(Key), std::move(Value));
		return;
	}
	const int32 SlotIndex = SlotNum++;
	new (&Data[SlotIndex]) ElementType(std::move(Key), std::move(Value));
	++Count;
	if (Index && uint32(Count) * 2 <= IndexSize)
		IndexInsert(SlotIndex);
	else if (Count >= IndexThreshold)
		RebuildIndex();
}

int32 FJsonObjectValues::Remove(FJsonFieldName Key)
{
	const int32 Slot = FindSlot(Key.View());
	if (Slot == INDEX_NONE)
		return 0;
	if (!Removed)
	{
		Removed = new FRemovedSlots();
		Removed->Flags.assign(size_t(SlotNum), 0);
	}
	Removed->Flags[size_t(Slot)] = 1;
	Removed->FreeList.push_back(Slot);
	// Frees the name and drops the value now, not when the slot is reused.
	Data[Slot].Key = FString();
	Data[Slot].Value.Reset();
	--Count;
	// Emptying just one bucket would cut off fields that had probed past it. Removing from an
	// indexed object therefore costs a pass over all its slots.
	if (Index)
		RebuildIndex();
	return 1;
}

void FJsonObjectValues::GenerateKeyArray(TArray<FString>& OutKeys) const
{
	OutKeys.Reset(Count);
	for (const ElementType& Pair : *this)
		OutKeys.Add(Pair.Key);
}

// ---- FJsonObject ----

bool FJsonObject::HasField(FJsonFieldName FieldName) const
{
	const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
	// A field holding JSON null counts as present, since it has a value object; only a null
	// pointer counts as missing.
	return Field && Field->IsValid();
}

bool FJsonObject::HasTypedField(EJson JsonType, FJsonFieldName FieldName) const
{
	const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
	return Field && Field->IsValid() && (*Field)->Type == JsonType;
}

double FJsonObject::GetNumberField(FJsonFieldName FieldName) const
{
	double Number = 0.0;
	// The result is ignored on purpose: a missing field leaves the initial zero as the answer.
	TryGetNumberField(FieldName, Number);
	return Number;
}

int32 FJsonObject::GetIntegerField(FJsonFieldName FieldName) const
{
	int32 Number = 0;
	// Picks the int32 overload, so the value converts straight to int32 without passing through
	// GetNumberField's double.
	TryGetNumberField(FieldName, Number);
	return Number;
}

// The bodies differ only in the type of OutNumber, which selects the value's matching TryGetNumber
// overload. A missing field leaves OutNumber untouched.
#define JIX_JSON_TRY_GET_NUMBER(Type)                                                                                  \
	bool FJsonObject::TryGetNumberField(FJsonFieldName FieldName, Type& OutNumber) const                               \
	{                                                                                                                  \
		const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);                                                  \
		return Field && Field->IsValid() && (*Field)->TryGetNumber(OutNumber);                                         \
	}
JIX_JSON_TRY_GET_NUMBER(double)
JIX_JSON_TRY_GET_NUMBER(float)
JIX_JSON_TRY_GET_NUMBER(int8)
JIX_JSON_TRY_GET_NUMBER(int16)
JIX_JSON_TRY_GET_NUMBER(int32)
JIX_JSON_TRY_GET_NUMBER(int64)
JIX_JSON_TRY_GET_NUMBER(uint8)
JIX_JSON_TRY_GET_NUMBER(uint16)
JIX_JSON_TRY_GET_NUMBER(uint32)
JIX_JSON_TRY_GET_NUMBER(uint64)
#undef JIX_JSON_TRY_GET_NUMBER

void FJsonObject::SetNumberField(const FString& FieldName, double Number)
{
	Values.Add(FieldName, MakeShared<FJsonValueNumber>(Number));
}

FString FJsonObject::GetStringField(FJsonFieldName FieldName) const
{
	FString Text;
	TryGetStringField(FieldName, Text);
	return Text;
}

bool FJsonObject::TryGetStringField(FJsonFieldName FieldName, FString& OutString) const
{
	const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
	return Field && Field->IsValid() && (*Field)->TryGetString(OutString);
}

bool FJsonObject::TryGetStringArrayField(FJsonFieldName FieldName, TArray<FString>& OutArray) const
{
	const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
	if (!TryGetArrayField(FieldName, Array))
		return false;
	// Collected aside so that one null or unconvertible element fails the whole call and leaves
	// OutArray as it was. An empty array succeeds and empties OutArray.
	TArray<FString> Texts;
	Texts.Reserve(Array->Num());
	for (const TSharedPtr<FJsonValue>& Element : *Array)
	{
		FString Text;
		if (!Element.IsValid() || !Element->TryGetString(Text))
			return false;
		Texts.Add(std::move(Text));
	}
	OutArray = std::move(Texts);
	return true;
}

void FJsonObject::SetStringField(const FString& FieldName, const FString& StringValue)
{
	Values.Add(FieldName, MakeShared<FJsonValueString>(StringValue));
}

bool FJsonObject::GetBoolField(FJsonFieldName FieldName) const
{
	bool Value = false;
	TryGetBoolField(FieldName, Value);
	return Value;
}

bool FJsonObject::TryGetBoolField(FJsonFieldName FieldName, bool& OutBool) const
{
	const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
	return Field && Field->IsValid() && (*Field)->TryGetBool(OutBool);
}

void FJsonObject::SetBoolField(const FString& FieldName, bool InValue)
{
	Values.Add(FieldName, MakeShared<FJsonValueBoolean>(InValue));
}

const TArray<TSharedPtr<FJsonValue>>& FJsonObject::GetArrayField(FJsonFieldName FieldName) const
{
	const TArray<TSharedPtr<FJsonValue>>* Array = nullptr;
	return TryGetArrayField(FieldName, Array) ? *Array : EmptyArray();
}

bool FJsonObject::TryGetArrayField(FJsonFieldName FieldName, const TArray<TSharedPtr<FJsonValue>>*& OutArray) const
{
	const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
	return Field && Field->IsValid() && (*Field)->TryGetArray(OutArray);
}

void FJsonObject::SetArrayField(const FString& FieldName, const TArray<TSharedPtr<FJsonValue>>& Array)
{
	Values.Add(FieldName, MakeShared<FJsonValueArray>(Array));
}

void FJsonObject::SetArrayField(const FString& FieldName, TArray<TSharedPtr<FJsonValue>>&& Array)
{
	Values.Add(FieldName, MakeShared<FJsonValueArray>(std::move(Array)));
}

const TSharedPtr<FJsonObject>& FJsonObject::GetObjectField(FJsonFieldName FieldName) const
{
	const TSharedPtr<FJsonObject>* Object = nullptr;
	return TryGetObjectField(FieldName, Object) ? *Object : NullObject();
}

bool FJsonObject::TryGetObjectField(FJsonFieldName FieldName, const TSharedPtr<FJsonObject>*& OutObject) const
{
	const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
	return Field && Field->IsValid() && (*Field)->TryGetObject(OutObject);
}

bool FJsonObject::TryGetObjectField(FJsonFieldName FieldName, TSharedPtr<FJsonObject>& OutObject) const
{
	const TSharedPtr<FJsonObject>* Object = nullptr;
	if (!TryGetObjectField(FieldName, Object))
		return false;
	// Copies the shared pointer, so the caller's object stays alive even if this field is later
	// replaced or removed.
	OutObject = *Object;
	return true;
}

void FJsonObject::SetObjectField(const FString& FieldName, const TSharedPtr<FJsonObject>& JsonObject)
{
	// A null object is written as JSON null instead of being skipped, so the field exists
	// afterwards and HasField returns true.
	if (JsonObject.IsValid())
		Values.Add(FieldName, MakeShared<FJsonValueObject>(JsonObject));
	else
		Values.Add(FieldName, MakeShared<FJsonValueNull>());
}
