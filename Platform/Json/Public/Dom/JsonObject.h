// FJsonObject: a JSON object whose fields keep document order and are looked up ignoring ASCII case.
//
// Contract:
// - Not thread-safe: one thread at a time changes an object; reading an object that nobody changes is safe from
//   any thread.
// - Field names compare ignoring ASCII case, as the engine's string-keyed map does: setting "Name" after "name"
//   replaces the value (and the spelling) in the same place. Removing a field frees its place; the next new
//   field takes the most recently freed place first (the engine map's order).
// - TryGet...Field MUST NOT change its output when the field is missing or cannot be read as that type
//   (conversions as in JsonValue.h). Get...Field gives the empty text, 0, false, an empty array or a null
//   object instead.
#pragma once

#include "Dom/JsonValue.h"
#include "Map.h"

class FJsonArena;

// The fields of one object: slots in document order with a case-insensitive index for the larger objects.
// The reader builds the slots of a parsed object in its document's arena; any later growth moves them to the heap.
class FJsonObjectValues
{
public:
	using ElementType = TPair<FString, TSharedPtr<FJsonValue>>;

	template <typename Owner, typename Elem> class TIteratorBase
	{
	public:
		TIteratorBase(Owner* InOwner, int32 InIndex) : Map(InOwner), Index(InIndex) { Skip(); }
		Elem& operator*() const { return Map->Data[Index]; }
		Elem* operator->() const { return &Map->Data[Index]; }
		TIteratorBase& operator++()
		{
			++Index;
			Skip();
			return *this;
		}
		bool operator==(const TIteratorBase& Other) const { return Index == Other.Index; }
		bool operator!=(const TIteratorBase& Other) const { return Index != Other.Index; }
		explicit operator bool() const { return Index < Map->SlotNum; }
		decltype(auto) Key() const { return (Map->Data[Index].Key); }
		decltype(auto) Value() const { return (Map->Data[Index].Value); }

	private:
		void Skip()
		{
			// Only a container that lost fields has free slots to skip.
			while (Index < Map->SlotNum && Map->Count != Map->SlotNum && Map->IsFreeSlot(Index))
				++Index;
		}
		Owner* Map;
		int32 Index;
	};
	using TIterator = TIteratorBase<FJsonObjectValues, ElementType>;
	using TConstIterator = TIteratorBase<const FJsonObjectValues, const ElementType>;

	FJsonObjectValues() = default;
	FJsonObjectValues(const FJsonObjectValues& Other);
	FJsonObjectValues(FJsonObjectValues&& Other) noexcept;
	FJsonObjectValues& operator=(const FJsonObjectValues& Other);
	FJsonObjectValues& operator=(FJsonObjectValues&& Other) noexcept;
	~FJsonObjectValues();

	int32 Num() const { return Count; }
	bool IsEmpty() const { return Count == 0; }
	void Reserve(int32 N);
	void Empty();
	void Reset() { Empty(); }

	TSharedPtr<FJsonValue>* Find(FJsonFieldName Key);
	const TSharedPtr<FJsonValue>* Find(FJsonFieldName Key) const;
	TSharedPtr<FJsonValue> FindRef(FJsonFieldName Key) const
	{
		const TSharedPtr<FJsonValue>* Found = Find(Key);
		return Found ? *Found : TSharedPtr<FJsonValue>();
	}
	bool Contains(FJsonFieldName Key) const { return FindSlot(Key.View()) != INDEX_NONE; }

	// Adds the field, or replaces the name and value of the field that has this name ignoring case.
	TSharedPtr<FJsonValue>& Add(FString Key, TSharedPtr<FJsonValue> Value);
	TSharedPtr<FJsonValue>& Emplace(FString Key, TSharedPtr<FJsonValue> Value)
	{
		return Add(std::move(Key), std::move(Value));
	}
	int32 Remove(FJsonFieldName Key);

	void GenerateKeyArray(TArray<FString>& OutKeys) const;
	void GetKeys(TArray<FString>& OutKeys) const { GenerateKeyArray(OutKeys); }

	TIterator CreateIterator() { return TIterator(this, 0); }
	TConstIterator CreateConstIterator() const { return TConstIterator(this, 0); }
	TIterator begin() { return TIterator(this, 0); }
	TIterator end() { return TIterator(this, SlotNum); }
	TConstIterator begin() const { return TConstIterator(this, 0); }
	TConstIterator end() const { return TConstIterator(this, SlotNum); }

private:
	friend class FJsonNodeMaker;
	struct FRemovedSlots;

	// Objects with fewer fields are searched from the start; the name lengths decide most comparisons.
	static constexpr int32 IndexThreshold = 32;

	bool IsFreeSlot(int32 I) const;
	int32 FindSlot(std::string_view Key) const;
	void IndexInsert(int32 Slot);
	void RebuildIndex();
	void Grow(int32 MinSlots);
	void ReleaseStorage();
	// The reader's way in: room for exactly N fields in the arena, which this container then helps keep alive.
	void ReserveInArena(FJsonArena* InArena, int32 N);
	// Appends a field the caller knows to be new (the reader, whose quick filter ruled out a duplicate).
	void AppendNew(FString&& Key, TSharedPtr<FJsonValue>&& Value);

	ElementType* Data = nullptr;
	int32* Index = nullptr;           // open addressing over the slots; null for small objects
	FRemovedSlots* Removed = nullptr; // null until a field is removed
	FJsonArena* Arena = nullptr;      // set when Data or Index may live in that arena
	int32 SlotNum = 0;                // slots in use, free ones included
	int32 SlotMax = 0;
	int32 Count = 0;
	uint32 IndexSize = 0;
	bool bDataInArena = false;
	bool bIndexInArena = false;
};

class FJsonObject
{
public:
	FJsonObjectValues Values;

	FJsonObject() = default;

	template <EJson JsonType> TSharedPtr<FJsonValue> GetField(FJsonFieldName FieldName) const
	{
		const TSharedPtr<FJsonValue>* Field = Values.Find(FieldName);
		if (Field && Field->IsValid() && (JsonType == EJson::None || (*Field)->Type == JsonType))
			return *Field;
		return TSharedPtr<FJsonValue>();
	}
	TSharedPtr<FJsonValue> TryGetField(FJsonFieldName FieldName) const { return Values.FindRef(FieldName); }
	bool HasField(FJsonFieldName FieldName) const;
	template <EJson JsonType> bool HasTypedField(FJsonFieldName FieldName) const
	{
		return HasTypedField(JsonType, FieldName);
	}
	bool HasTypedField(EJson JsonType, FJsonFieldName FieldName) const;
	void SetField(const FString& FieldName, const TSharedPtr<FJsonValue>& Value) { Values.Add(FieldName, Value); }
	void RemoveField(FJsonFieldName FieldName) { Values.Remove(FieldName); }

	double GetNumberField(FJsonFieldName FieldName) const;
	int32 GetIntegerField(FJsonFieldName FieldName) const;
	bool TryGetNumberField(FJsonFieldName FieldName, double& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, float& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, int8& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, int16& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, int32& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, int64& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, uint8& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, uint16& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, uint32& OutNumber) const;
	bool TryGetNumberField(FJsonFieldName FieldName, uint64& OutNumber) const;
	void SetNumberField(const FString& FieldName, double Number);
	template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
	                                                  !std::is_same_v<T, double>>>
	void SetNumberField(const FString& FieldName, T Number)
	{
		Values.Add(FieldName, MakeShared<FJsonValueNumber>(Number));
	}

	FString GetStringField(FJsonFieldName FieldName) const;
	bool TryGetStringField(FJsonFieldName FieldName, FString& OutString) const;
	// Fills the array with the texts of the elements, only when the field is an array whose every element is text.
	bool TryGetStringArrayField(FJsonFieldName FieldName, TArray<FString>& OutArray) const;
	void SetStringField(const FString& FieldName, const FString& StringValue);

	bool GetBoolField(FJsonFieldName FieldName) const;
	bool TryGetBoolField(FJsonFieldName FieldName, bool& OutBool) const;
	void SetBoolField(const FString& FieldName, bool InValue);

	const TArray<TSharedPtr<FJsonValue>>& GetArrayField(FJsonFieldName FieldName) const;
	bool TryGetArrayField(FJsonFieldName FieldName, const TArray<TSharedPtr<FJsonValue>>*& OutArray) const;
	void SetArrayField(const FString& FieldName, const TArray<TSharedPtr<FJsonValue>>& Array);
	void SetArrayField(const FString& FieldName, TArray<TSharedPtr<FJsonValue>>&& Array);

	const TSharedPtr<FJsonObject>& GetObjectField(FJsonFieldName FieldName) const;
	bool TryGetObjectField(FJsonFieldName FieldName, const TSharedPtr<FJsonObject>*& OutObject) const;
	bool TryGetObjectField(FJsonFieldName FieldName, TSharedPtr<FJsonObject>& OutObject) const;
	void SetObjectField(const FString& FieldName, const TSharedPtr<FJsonObject>& JsonObject);
};
