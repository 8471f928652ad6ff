// TMap, TMultiMap and TSet: hashed containers with the engine's slot order.
// Elements live in slots; iteration visits slots in order, so it follows insertion order until something is removed.
// A removed element frees its slot, and the next add takes the most recently freed slot first. Keys compare with ==
// and hash with GetTypeHash, so FString keys ignore case. Pointers to elements stay valid until the next add.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "TypeHash.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// Three containers share one hash table, THashSlots, which stores whole elements in slots and
// keeps chains of slot indices per bucket. TMapBase holds what both maps do over a table of TPair.
// TMap looks a key up before inserting so that keys stay unique, while TMultiMap inserts without
// looking and gathers every slot of a key when asked. TSet uses the same table with the element as
// its own key. A lookup goes from hash to bucket to chain to slot, and an iterator walks the slots
// directly, skipping freed ones. The table does not reject duplicates itself, so uniqueness rests
// on the callers.
template <typename K, typename V> struct TPair
{
	K Key;
	V Value;

	TPair() = default;
	TPair(const K& InKey, const V& InValue) : Key(InKey), Value(InValue) {}
	// Moves and conversions alike (a second (K&&, V&&) form made {TEXT("a"), 0} ambiguous for clang).
	template <typename KK, typename VV>
	TPair(KK&& InKey, VV&& InValue) : Key(std::forward<KK>(InKey)), Value(std::forward<VV>(InValue))
	{
	}

	friend bool operator==(const TPair& A, const TPair& B) { return A.Key == B.Key && A.Value == B.Value; }
};
template <typename K, typename V> using TTuple = TPair<K, V>;

namespace JixHashDetail
{
// Slot storage with a chained hash index; KeyOf extracts the key of an element.
template <typename ElementType, typename KeyType, typename KeyOf> class THashSlots
{
public:
	// Num counts live elements, while GetMaxIndex also counts freed slots and is the bound for
	// walking. After three adds and one removal Num is 2 and GetMaxIndex is 3.
	int32 Num() const { return Count; }
	int32 GetMaxIndex() const { return int32(Slots.size()); }
	bool IsValidIndex(int32 I) const { return I >= 0 && I < int32(Slots.size()) && Slots[size_t(I)].has_value(); }
	// The slot must be occupied: the optional is dereferenced without a check, so pass an index
	// from a lookup, an insert or IsValidIndex.
	ElementType& At(int32 I) { return *Slots[size_t(I)]; }
	const ElementType& At(int32 I) const { return *Slots[size_t(I)]; }

	template <typename K> int32 FindIndex(const K& Key) const
	{
		// Look up by the key type itself, so "text" finds an FString key by its hash, not the pointer's.
		if constexpr (!std::is_same_v<std::decay_t<K>, KeyType>)
			return FindIndex(KeyType(Key));
		else
			return FindIndexHashed(Key, GetTypeHash(Key));
	}
	// With the key's hash already known: an add looks up and links with one hash of the key.
	int32 FindIndexHashed(const KeyType& Key, uint32 Hash) const
	{
		// Mask() means nothing while there are no buckets, so an empty index has to leave before
		// the chain is read.
		if (Buckets.empty())
			return INDEX_NONE;
		// The low bits of the hash pick the chain: with 8 buckets, hash 21 goes to bucket 21 & 7 =
		// 5. Hash 13 lands there too, so the full hash is compared first and the costlier == runs
		// only when the hashes agree.
		for (int32 I = Buckets[Hash & Mask()]; I != INDEX_NONE; I = Next[size_t(I)])
			if (Hashes[size_t(I)] == Hash && KeyOf::Get(*Slots[size_t(I)]) == Key)
				return I;
		return INDEX_NONE;
	}
	// Calls Fn with each slot index holding an equal key, in chain order. That order is not
	// reliably the order of adding, because reused slots and rehashing change it.
	template <typename K, typename F> void ForEachIndexWithKey(const K& Key, F&& Fn) const
	{
		if constexpr (!std::is_same_v<std::decay_t<K>, KeyType>)
		{
			ForEachIndexWithKey(KeyType(Key), Fn);
			return;
		}
		if (Buckets.empty())
			return;
		const uint32 Hash = GetTypeHash(Key);
		for (int32 I = Buckets[Hash & Mask()]; I != INDEX_NONE;)
		{
			int32 NextI = Next[size_t(I)];
			if (Hashes[size_t(I)] == Hash && KeyOf::Get(*Slots[size_t(I)]) == Key)
				Fn(I);
			I = NextI;
		}
	}

	// Stores a new element without looking for an equal key. The element is built first and the
	// hash is taken from the stored key, because the arguments may have been moved from by then.
	template <typename... Args> int32 Insert(Args&&... A)
	{
		const int32 I = Place(std::forward<Args>(A)...);
		Hashes[size_t(I)] = GetTypeHash(KeyOf::Get(*Slots[size_t(I)]));
		LinkOrGrow(I);
		return I;
	}
	// Hash is the hash of the key the arguments make.
	template <typename... Args> int32 InsertHashed(uint32 Hash, Args&&... A)
	{
		const int32 I = Place(std::forward<Args>(A)...);
		Hashes[size_t(I)] = Hash;
		LinkOrGrow(I);
		return I;
	}

	void RemoveIndex(int32 I)
	{
		Unlink(I);
		Slots[size_t(I)].reset();
		FreeList.push_back(I);
		--Count;
	}

	void Empty()
	{
		Slots.clear();
		Next.clear();
		Hashes.clear();
		FreeList.clear();
		// Dropping the buckets as well sends the next lookup out at once and makes the next insert
		// build a fresh index of 8.
		Buckets.clear();
		Count = 0;
	}
	void Reserve(int32 N)
	{
		if (N <= 0)
			return;
		Slots.reserve(size_t(N));
		Next.reserve(size_t(N));
		Hashes.reserve(size_t(N));
		// The index too, so the first N adds link without rehashing.
		size_t Wanted = 8;
		// The bucket count must be a power of two for Mask() to work, so N is rounded up by
		// doubling from 8: Reserve(20) gives 32 buckets. A smaller request leaves the present
		// index alone.
		while (Wanted < size_t(N))
			Wanted *= 2;
		if (Wanted > Buckets.size())
			Rehash(Wanted);
	}

private:
	// Valid only when the bucket count is a power of two, so that size minus one has all its low
	// bits set: 16 buckets give 15.
	uint32 Mask() const { return uint32(Buckets.size() - 1); }
	// Builds the element in a free slot or a new one and counts it, but leaves it unlinked. The
	// caller must set Hashes[I] and then call LinkOrGrow, or lookups will not find the element.
	template <typename... Args> int32 Place(Args&&... A)
	{
		int32 I;
		if (!FreeList.empty())
		{
			I = FreeList.back();
			FreeList.pop_back();
			Slots[size_t(I)].emplace(std::forward<Args>(A)...);
		}
		else
		{
			I = int32(Slots.size());
			Slots.emplace_back(std::in_place, std::forward<Args>(A)...);
			// Next and Hashes grow together with Slots, so one index is valid in all three.
			Next.push_back(INDEX_NONE);
			Hashes.push_back(0);
		}
		++Count;
		return I;
	}
	void LinkOrGrow(int32 I)
	{
		if (size_t(Count) > Buckets.size())
			Rehash(std::max<size_t>(8, Buckets.size() * 2));
		else
			Link(I);
	}
	void Link(int32 I)
	{
		uint32 B = Hashes[size_t(I)] & Mask();
		Next[size_t(I)] = Buckets[B];
		Buckets[B] = I;
	}
	void Unlink(int32 I)
	{
		uint32 B = Hashes[size_t(I)] & Mask();
		// Link points at the index that leads to the current slot, whether that is the bucket head
		// or another slot's Next, so removing the first and a middle element is the same
		// assignment.
		int32* Link = &Buckets[B];
		while (*Link != INDEX_NONE && *Link != I)
			Link = &Next[size_t(*Link)];
		if (*Link == I)
			*Link = Next[size_t(I)];
		Next[size_t(I)] = INDEX_NONE;
	}
	// Rebuilds every chain from the stored hashes. Elements do not move between slots, so
	// iteration order and indices are unaffected. NewSize must be a power of two.
	void Rehash(size_t NewSize)
	{
		Buckets.assign(NewSize, INDEX_NONE);
		// Linking in slot order puts later slots first in each chain, as adding one by one does.
		for (int32 I = 0; I < int32(Slots.size()); ++I)
			if (Slots[size_t(I)])
				Link(I);
	}

	// An empty optional marks a freed slot. A slot's index is what Next, FreeList, Buckets and the
	// iterators refer to.
	std::vector<std::optional<ElementType>> Slots;
	// For each slot, the following slot in its chain, or INDEX_NONE at the end.
	std::vector<int32> Next;
	// Each slot's key hash, kept so that growing, removing and a chain walk never hash a key again.
	std::vector<uint32> Hashes;
	std::vector<int32> FreeList;
	// For each bucket, the first slot of its chain or INDEX_NONE. The size is zero or a power of
	// two of at least 8.
	std::vector<int32> Buckets;
	int32 Count = 0;
};

template <typename Table, typename Elem> class TSlotIterator
{
public:
	// Skipping here lets begin() land on the first live element even when slot 0 has been freed.
	// On an empty table it stops at GetMaxIndex, which equals end().
	TSlotIterator(Table* InTable, int32 InIndex) : T(InTable), Index(InIndex) { Skip(); }
	Elem& operator*() const { return T->At(Index); }
	Elem* operator->() const { return &T->At(Index); }
	TSlotIterator& operator++()
	{
		++Index;
		Skip();
		return *this;
	}
	bool operator!=(const TSlotIterator& O) const { return Index != O.Index; }
	bool operator==(const TSlotIterator& O) const { return Index == O.Index; }
	// Compares with the table's current size, whereas an end() iterator keeps the index it was
	// made with, so elements added during a range-for may go unvisited.
	explicit operator bool() const { return Index < T->GetMaxIndex(); }
	int32 GetIndex() const { return Index; }
	// Removing the current element keeps the iterator usable: ++ moves on to the next one.
	void RemoveCurrent() { T->RemoveIndex(Index); }
	// The extra parentheses make decltype(auto) return a reference to the member instead of a
	// copy. On a mutable map the key can be written through it, but its stored hash would not
	// follow, so change only the value.
	decltype(auto) Key() const { return (T->At(Index).Key); }
	decltype(auto) Value() const { return (T->At(Index).Value); }

private:
	void Skip()
	{
		while (Index < T->GetMaxIndex() && !T->IsValidIndex(Index))
			++Index;
	}
	Table* T;
	int32 Index;
};

template <typename K, typename V> struct TPairKey
{
	static const K& Get(const TPair<K, V>& P) { return P.Key; }
};
template <typename K> struct TSelfKey
{
	static const K& Get(const K& E) { return E; }
};
} // namespace JixHashDetail

template <typename K, typename V, bool bMulti> class TMapBase
{
protected:
	using TableType = JixHashDetail::THashSlots<TPair<K, V>, K, JixHashDetail::TPairKey<K, V>>;

public:
	using ElementType = TPair<K, V>;
	using KeyType = K;
	using ValueType = V;
	using TIterator = JixHashDetail::TSlotIterator<TableType, ElementType>;
	using TConstIterator = JixHashDetail::TSlotIterator<const TableType, const ElementType>;

	TMapBase() = default;
	TMapBase(std::initializer_list<ElementType> Init)
	{
		for (const ElementType& E : Init)
			Emplace(E.Key, E.Value);
	}

	int32 Num() const { return Table.Num(); }
	bool IsEmpty() const { return Table.Num() == 0; }
	void Empty(int32 Slack = 0)
	{
		Table.Empty();
		if (Slack > 0)
			Table.Reserve(Slack);
	}
	// Does the same as Empty() with no slack.
	void Reset() { Table.Empty(); }
	void Reserve(int32 N) { Table.Reserve(N); }

	template <typename KK> V* Find(const KK& Key)
	{
		int32 I = Table.FindIndex(Key);
		return I == INDEX_NONE ? nullptr : &Table.At(I).Value;
	}
	template <typename KK> const V* Find(const KK& Key) const
	{
		int32 I = Table.FindIndex(Key);
		return I == INDEX_NONE ? nullptr : &Table.At(I).Value;
	}
	// Returns a copy, or a default-made V when the key is missing, so the caller cannot tell a
	// missing key from a stored default. Use Find where that matters.
	template <typename KK> V FindRef(const KK& Key) const
	{
		const V* P = Find(Key);
		return P ? *P : V();
	}
	template <typename KK> V& FindChecked(const KK& Key)
	{
		V* P = Find(Key);
		check(P);
		return *P;
	}
	template <typename KK> const V& FindChecked(const KK& Key) const
	{
		const V* P = Find(Key);
		check(P);
		return *P;
	}
	template <typename KK> bool Contains(const KK& Key) const { return Table.FindIndex(Key) != INDEX_NONE; }
	// Scans every element, since only keys are hashed, and returns the first match in slot order.
	const K* FindKey(const V& Value) const
	{
		for (const ElementType& E : *this)
			if (E.Value == Value)
				return &E.Key;
		return nullptr;
	}

	// Lists each distinct key once: a multimap may hold a key several times, so there AddUnique
	// filters the repeats, while a TMap needs no such search.
	void GetKeys(TArray<K>& OutKeys) const
	{
		OutKeys.Reset();
		for (const ElementType& E : *this)
			if constexpr (bMulti)
				OutKeys.AddUnique(E.Key);
			else
				OutKeys.Add(E.Key);
	}
	// Gives one key per element, repeats included, so entry N here belongs to entry N of
	// GenerateValueArray as long as the map is not changed in between.
	void GenerateKeyArray(TArray<K>& OutKeys) const
	{
		OutKeys.Reset();
		for (const ElementType& E : *this)
			OutKeys.Add(E.Key);
	}
	void GenerateValueArray(TArray<V>& OutValues) const
	{
		OutValues.Reset();
		for (const ElementType& E : *this)
			OutValues.Add(E.Value);
	}

	TIterator CreateIterator() { return TIterator(&Table, 0); }
	TConstIterator CreateConstIterator() const { return TConstIterator(&Table, 0); }
	TIterator begin() { return TIterator(&Table, 0); }
	TIterator end() { return TIterator(&Table, Table.GetMaxIndex()); }
	TConstIterator begin() const { return TConstIterator(&Table, 0); }
	TConstIterator end() const { return TConstIterator(&Table, Table.GetMaxIndex()); }

	// Rebuilds in sorted order (slots are packed afresh).
	template <typename Pred> void KeySort(Pred P)
	{
		SortBy([&](const ElementType& A, const ElementType& B) { return P(A.Key, B.Key); });
	}
	template <typename Pred> void ValueSort(Pred P)
	{
		SortBy([&](const ElementType& A, const ElementType& B) { return P(A.Value, B.Value); });
	}
	// Passing nullptr skips the sort, so the elements keep their order and only the holes between
	// them close. Slot indices change.
	void Compact() { SortBy(nullptr); }

	friend bool operator==(const TMapBase& A, const TMapBase& B)
	{
		// Equal counts keep IA from running past its end while B is walked.
		if (A.Num() != B.Num())
			return false;
		auto IA = A.begin();
		for (const ElementType& E : B)
		{
			// Pairs are matched position by position in slot order, so two maps holding the same
			// pairs in a different order compare unequal.
			if (!(IA->Key == E.Key) || !(IA->Value == E.Value))
				return false;
			++IA;
		}
		return true;
	}

protected:
	template <typename Pred> void SortBy(Pred P)
	{
		std::vector<ElementType> All;
		All.reserve(size_t(Num()));
		// Elements are moved out, which leaves moved-from keys in the table. It must be emptied
		// before anything looks in it again; the inserts below then hash each key afresh.
		for (ElementType& E : *this)
			All.push_back(std::move(E));
		// The sort is stable, so elements the predicate ranks as equal, such as repeated keys in a
		// multimap, keep their earlier order.
		if constexpr (!std::is_same_v<Pred, std::nullptr_t>)
			std::stable_sort(All.begin(), All.end(), P);
		Table.Empty();
		for (ElementType& E : All)
			Table.Insert(std::move(E));
	}

	TableType Table;
};

template <typename K, typename V> class TMap : public TMapBase<K, V, false>
{
	using Super = TMapBase<K, V, false>;

public:
	using Super::Super;

	// Adds or replaces; returns the stored value.
	V& Add(const K& Key, const V& Value) { return Emplace(Key, Value); }
	V& Add(const K& Key, V&& Value) { return Emplace(Key, std::move(Value)); }
	V& Add(K&& Key, V&& Value) { return Emplace(std::move(Key), std::move(Value)); }
	V& Add(const K& Key) { return Emplace(Key, V()); }
	template <typename KK, typename VV> V& Emplace(KK&& Key, VV&& Value)
	{
		// A key of another type is turned into K once and the call starts again, so hashing,
		// comparing and storing all use the same K object.
		if constexpr (!std::is_same_v<std::decay_t<KK>, K>)
		{
			return Emplace(K(std::forward<KK>(Key)), std::forward<VV>(Value));
		}
		else
		{
			// The hash is taken before the key is forwarded, because the insert may move from it.
			const uint32 Hash = GetTypeHash(Key);
			int32 I = this->Table.FindIndexHashed(Key, Hash);
			// On a match only the value is assigned and the stored key stays. With FString keys,
			// adding "ABC" over "abc" changes the value but leaves the key spelled "abc".
			if (I != INDEX_NONE)
			{
				// The engine keeps the slot and replaces the pair.
				this->Table.At(I).Value = V(std::forward<VV>(Value));
				return this->Table.At(I).Value;
			}
			return this->Table.At(this->Table.InsertHashed(Hash, std::forward<KK>(Key), std::forward<VV>(Value))).Value;
		}
	}
	template <typename KK> V& Emplace(KK&& Key) { return Emplace(std::forward<KK>(Key), V()); }
	V& FindOrAdd(const K& Key)
	{
		const uint32 Hash = GetTypeHash(Key);
		int32 I = this->Table.FindIndexHashed(Key, Hash);
		return I != INDEX_NONE ? this->Table.At(I).Value
		                       : this->Table.At(this->Table.InsertHashed(Hash, Key, V())).Value;
	}
	// Default is used only when the key is missing; an existing value is returned untouched.
	V& FindOrAdd(const K& Key, const V& Default)
	{
		const uint32 Hash = GetTypeHash(Key);
		int32 I = this->Table.FindIndexHashed(Key, Hash);
		return I != INDEX_NONE ? this->Table.At(I).Value
		                       : this->Table.At(this->Table.InsertHashed(Hash, Key, Default)).Value;
	}
	template <typename KK> int32 Remove(const KK& Key)
	{
		int32 I = this->Table.FindIndex(Key);
		if (I == INDEX_NONE)
			return 0;
		this->Table.RemoveIndex(I);
		return 1;
	}
	// The value is moved out before its slot is destroyed. When the key is missing, OutValue keeps
	// what it had.
	template <typename KK> bool RemoveAndCopyValue(const KK& Key, V& OutValue)
	{
		int32 I = this->Table.FindIndex(Key);
		if (I == INDEX_NONE)
			return false;
		OutValue = std::move(this->Table.At(I).Value);
		this->Table.RemoveIndex(I);
		return true;
	}
	template <typename KK> V FindAndRemoveChecked(const KK& Key)
	{
		int32 I = this->Table.FindIndex(Key);
		check(I != INDEX_NONE);
		V Out = std::move(this->Table.At(I).Value);
		this->Table.RemoveIndex(I);
		return Out;
	}
	// Where both maps hold a key, the value from Other wins.
	void Append(const TMap& Other)
	{
		for (const auto& E : Other)
			Add(E.Key, E.Value);
	}
	// Unlike std::map, indexing does not add a missing key; it goes through FindChecked, so the
	// key must be present. Use FindOrAdd to create one.
	template <typename KK> V& operator[](const KK& Key) { return this->FindChecked(Key); }
	template <typename KK> const V& operator[](const KK& Key) const { return this->FindChecked(Key); }
};

template <typename K, typename V> class TMultiMap : public TMapBase<K, V, true>
{
	using Super = TMapBase<K, V, true>;

public:
	using Super::Super;

	// Inserts without a lookup, so even an identical pair is stored again. AddUnique is the form
	// that returns the existing pair's value instead.
	V& Add(const K& Key, const V& Value) { return this->Table.At(this->Table.Insert(Key, Value)).Value; }
	V& Emplace(const K& Key, const V& Value) { return Add(Key, Value); }
	V& AddUnique(const K& Key, const V& Value)
	{
		if (V* Existing = FindPair(Key, Value))
			return *Existing;
		return Add(Key, Value);
	}
	// The engine lists the most recently added value first unless asked to keep the order of adding.
	template <typename KK> void MultiFind(const KK& Key, TArray<V>& OutValues, bool bMaintainOrder = false) const
	{
		TArray<int32> Indices;
		// Chain order can change with a rehash, so the slots are collected and sorted by index.
		// Values 10, 20 and 30 added in turn to a fresh map under one key come out as 30, 20, 10,
		// or as 10, 20, 30 with bMaintainOrder. Once freed slots are reused, slot order may differ
		// from the order of adding. OutValues is not cleared first.
		this->Table.ForEachIndexWithKey(Key, [&](int32 I) { Indices.Add(I); });
		if (bMaintainOrder)
			std::sort(Indices.begin(), Indices.end());
		else
			std::sort(Indices.begin(), Indices.end(), [](int32 A, int32 B) { return A > B; });
		for (int32 I : Indices)
			OutValues.Add(this->Table.At(I).Value);
	}
	template <typename KK> int32 Num(const KK& Key) const
	{
		int32 N = 0;
		this->Table.ForEachIndexWithKey(Key, [&](int32) { ++N; });
		return N;
	}
	// The keyed Num above hides the base class's Num(), so it is brought back here.
	int32 Num() const { return Super::Num(); }
	template <typename KK> int32 Remove(const KK& Key)
	{
		TArray<int32> Indices;
		// Slots are gathered first and removed afterwards, so Key may refer to a key inside this
		// map: it stays alive until the last comparison is done.
		this->Table.ForEachIndexWithKey(Key, [&](int32 I) { Indices.Add(I); });
		for (int32 I : Indices)
			this->Table.RemoveIndex(I);
		return Indices.Num();
	}
	template <typename KK> int32 Remove(const KK& Key, const V& Value)
	{
		TArray<int32> Indices;
		this->Table.ForEachIndexWithKey(Key,
		                                [&](int32 I)
		                                {
			                                if (this->Table.At(I).Value == Value)
				                                Indices.Add(I);
		                                });
		for (int32 I : Indices)
			this->Table.RemoveIndex(I);
		return Indices.Num();
	}
	// Removes one matching pair even when identical ones exist: the first found in the chain,
	// which need not be the oldest.
	template <typename KK> int32 RemoveSingle(const KK& Key, const V& Value)
	{
		int32 Found = INDEX_NONE;
		this->Table.ForEachIndexWithKey(Key,
		                                [&](int32 I)
		                                {
			                                if (Found == INDEX_NONE && this->Table.At(I).Value == Value)
				                                Found = I;
		                                });
		if (Found == INDEX_NONE)
			return 0;
		this->Table.RemoveIndex(Found);
		return 1;
	}
	template <typename KK> V* FindPair(const KK& Key, const V& Value)
	{
		int32 Found = INDEX_NONE;
		this->Table.ForEachIndexWithKey(Key,
		                                [&](int32 I)
		                                {
			                                if (Found == INDEX_NONE && this->Table.At(I).Value == Value)
				                                Found = I;
		                                });
		return Found == INDEX_NONE ? nullptr : &this->Table.At(Found).Value;
	}
};

template <typename T> class TSet
{
	using TableType = JixHashDetail::THashSlots<T, T, JixHashDetail::TSelfKey<T>>;

public:
	using ElementType = T;
	using TIterator = JixHashDetail::TSlotIterator<TableType, const T>;
	using TConstIterator = JixHashDetail::TSlotIterator<const TableType, const T>;

	TSet() = default;
	TSet(std::initializer_list<T> Init)
	{
		for (const T& E : Init)
			Add(E);
	}
	explicit TSet(const TArray<T>& Init)
	{
		for (const T& E : Init)
			Add(E);
	}

	int32 Num() const { return Table.Num(); }
	bool IsEmpty() const { return Table.Num() == 0; }
	void Empty(int32 Slack = 0)
	{
		Table.Empty();
		if (Slack > 0)
			Table.Reserve(Slack);
	}
	void Reset() { Table.Empty(); }
	void Reserve(int32 N) { Table.Reserve(N); }

	// Adds unless an equal element is there, which is then replaced (as the engine does).
	const T& Add(const T& E, bool* bIsAlreadyInSet = nullptr)
	{
		const uint32 Hash = GetTypeHash(E);
		int32 I = Table.FindIndexHashed(E, Hash);
		// Reported before the insert, and only when the caller passed a pointer.
		if (bIsAlreadyInSet)
			*bIsAlreadyInSet = I != INDEX_NONE;
		if (I != INDEX_NONE)
		{
			// The stored hash is left as it is, which holds because equal elements must have equal
			// hashes. The new element's form wins: adding "ABC" to a set of FString holding "abc"
			// leaves "ABC".
			Table.At(I) = E;
			return Table.At(I);
		}
		return Table.At(Table.InsertHashed(Hash, E));
	}
	const T& Emplace(const T& E) { return Add(E); }
	void Append(const TArray<T>& Arr)
	{
		for (const T& E : Arr)
			Add(E);
	}
	void Append(const TSet& Other)
	{
		for (const T& E : Other)
			Add(E);
	}
	template <typename K> bool Contains(const K& E) const { return Table.FindIndex(E) != INDEX_NONE; }
	template <typename K> const T* Find(const K& E) const
	{
		int32 I = Table.FindIndex(E);
		return I == INDEX_NONE ? nullptr : &Table.At(I);
	}
	template <typename K> int32 Remove(const K& E)
	{
		int32 I = Table.FindIndex(E);
		if (I == INDEX_NONE)
			return 0;
		Table.RemoveIndex(I);
		return 1;
	}
	TArray<T> Array() const
	{
		TArray<T> Out;
		Out.Reserve(Num());
		for (const T& E : *this)
			Out.Add(E);
		return Out;
	}
	// Starts from a copy of this set, so where both hold equal elements the one from Other
	// replaces it.
	TSet Union(const TSet& Other) const
	{
		TSet Out = *this;
		Out.Append(Other);
		return Out;
	}
	// The results are copies of this set's elements, in this set's order, even where Other holds
	// an equal element that looks different.
	TSet Intersect(const TSet& Other) const
	{
		TSet Out;
		for (const T& E : *this)
			if (Other.Contains(E))
				Out.Add(E);
		return Out;
	}
	TSet Difference(const TSet& Other) const
	{
		TSet Out;
		for (const T& E : *this)
			if (!Other.Contains(E))
				Out.Add(E);
		return Out;
	}
	// True when every element of Other is here, and so also when Other is empty.
	bool Includes(const TSet& Other) const
	{
		for (const T& E : Other)
			if (!Contains(E))
				return false;
		return true;
	}

	TIterator CreateIterator() { return TIterator(&Table, 0); }
	TConstIterator CreateConstIterator() const { return TConstIterator(&Table, 0); }
	// Even the mutable iterator yields const elements, because an element is its own key and
	// changing it in place would leave it in the wrong chain.
	TIterator begin() { return TIterator(&Table, 0); }
	TIterator end() { return TIterator(&Table, Table.GetMaxIndex()); }
	TConstIterator begin() const { return TConstIterator(&Table, 0); }
	TConstIterator end() const { return TConstIterator(&Table, Table.GetMaxIndex()); }

private:
	TableType Table;
};
