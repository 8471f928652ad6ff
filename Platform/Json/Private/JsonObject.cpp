#include "Dom/JsonObject.h"

namespace
{
inline char Lower(char C) { return (C >= 'A' && C <= 'Z') ? char(C + ('a' - 'A')) : C; }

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
	uint32 H = 2166136261u;
	for (char C : S)
		H = (H ^ uint8(Lower(C))) * 16777619u;
	return H;
}

const TArray<TSharedPtr<FJsonValue>>& EmptyArray()
{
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

void FJsonObjectValues::Empty()
{
	Slots.clear();
	FreeFlags.clear();
	FreeList.clear();
	Index.clear();
	Count = 0;
}

int32 FJsonObjectValues::FindSlot(std::string_view Key) const
{
	if (!Index.empty())
	{
		const size_t Mask = Index.size() - 1;
		for (size_t B = HashNameIgnoringCase(Key) & Mask;; B = (B + 1) & Mask)
		{
			const int32 Slot = Index[B];
			if (Slot == INDEX_NONE)
				return INDEX_NONE;
			if (SameNameIgnoringCase(Slots[size_t(Slot)].Key.View(), Key))
				return Slot;
		}
	}
	for (size_t I = 0; I < Slots.size(); ++I)
		if (SameNameIgnoringCase(Slots[I].Key.View(), Key) && !IsFreeSlot(int32(I)))
			return int32(I);
	return INDEX_NONE;
}

void FJsonObjectValues::IndexInsert(int32 Slot)
{
	const size_t Mask = Index.size() - 1;
	size_t B = HashNameIgnoringCase(Slots[size_t(Slot)].Key.View()) & Mask;
	while (Index[B] != INDEX_NONE)
		B = (B + 1) & Mask;
	Index[B] = Slot;
}

void FJsonObjectValues::RebuildIndex()
{
	if (size_t(Count) < IndexThreshold)
	{
		Index.clear();
		return;
	}
	size_t Size = 32;
	while (Size < size_t(Count) * 2)
		Size *= 2;
	Index.assign(Size, INDEX_NONE);
	for (int32 I = 0; I < int32(Slots.size()); ++I)
		if (!IsFreeSlot(I))
			IndexInsert(I);
}

TSharedPtr<FJsonValue>* FJsonObjectValues::Find(FJsonFieldName Key)
{
	const int32 Slot = FindSlot(Key.View());
	return Slot == INDEX_NONE ? nullptr : &Slots[size_t(Slot)].Value;
}

const TSharedPtr<FJsonValue>* FJsonObjectValues::Find(FJsonFieldName Key) const
{
	const int32 Slot = FindSlot(Key.View());
	return Slot == INDEX_NONE ? nullptr : &Slots[size_t(Slot)].Value;
}

TSharedPtr<FJsonValue>& FJsonObjectValues::Add(FString Key, TSharedPtr<FJsonValue> Value)
{
	const int32 Existing = FindSlot(Key.View());
	if (Existing != INDEX_NONE)
	{
		// Same place; the engine map also takes the new spelling of the name.
		ElementType& Slot = Slots[size_t(Existing)];
		Slot.Key = std::move(Key);
		Slot.Value = std::move(Value);
		return Slot.Value;
	}
	int32 SlotIndex;
	if (!FreeList.empty())
	{
		SlotIndex = FreeList.back();
		FreeList.pop_back();
		FreeFlags[size_t(SlotIndex)] = 0;
		Slots[size_t(SlotIndex)].Key = std::move(Key);
		Slots[size_t(SlotIndex)].Value = std::move(Value);
	}
	else
	{
		SlotIndex = int32(Slots.size());
		Slots.emplace_back(std::move(Key), std::move(Value));
		if (!FreeFlags.empty())
			FreeFlags.push_back(0);
	}
	++Count;
	if (!Index.empty() && size_t(Count) * 2 <= Index.size())
		IndexInsert(SlotIndex);
	else if (size_t(Count) >= IndexThreshold)
		RebuildIndex();
	return Slots[size_t(SlotIndex)].Value;
}

int32 FJsonObjectValues::Remove(FJsonFieldName Key)
{
	const int32 Slot = FindSlot(Key.View());
	if (Slot == INDEX_NONE)
		return 0;
	if (FreeFlags.empty())
		FreeFlags.assign(Slots.size(), 0);
	FreeFlags[size_t(Slot)] = 1;
	FreeList.push_back(Slot);
	Slots[size_t(Slot)].Key = FString();
	Slots[size_t(Slot)].Value.Reset();
	--Count;
	if (!Index.empty())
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
	TryGetNumberField(FieldName, Number);
	return Number;
}

int32 FJsonObject::GetIntegerField(FJsonFieldName FieldName) const
{
	int32 Number = 0;
	TryGetNumberField(FieldName, Number);
	return Number;
}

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
	OutObject = *Object;
	return true;
}

void FJsonObject::SetObjectField(const FString& FieldName, const TSharedPtr<FJsonObject>& JsonObject)
{
	if (JsonObject.IsValid())
		Values.Add(FieldName, MakeShared<FJsonValueObject>(JsonObject));
	else
		Values.Add(FieldName, MakeShared<FJsonValueNull>());
}
