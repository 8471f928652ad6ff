// TArray: the engine's dynamic array over std::vector, with the members the modules use.
// Indices are int32; element order is kept except by RemoveAtSwap, which moves the last element into the gap.
#pragma once

#include "CoreTypes.h"

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

// Wraps one std::vector, so ownership, growth and element lifetime follow the vector's rules,
// while sizes and positions are int32 and a failed search gives INDEX_NONE. Searches by value, key
// or predicate are linear scans in index order, and the unique-add, single-remove and contains
// calls are built on them. Adding methods return the index of the first new element or a reference
// to it. Pointers, references and iterators point into the vector's buffer, so growth or removal
// can invalidate them. There is no locking, so callers sharing an array between threads must
// synchronise.
template <typename T> class TArray
{
public:
	using ElementType = T;
	using Storage = std::vector<T>;
	using iterator = typename Storage::iterator;
	using const_iterator = typename Storage::const_iterator;
	using value_type = T;

	TArray() = default;
	TArray(std::initializer_list<T> Init) : Items(Init) {}
	// Copies Count elements; Ptr must point to at least that many, and Count must not be negative.
	TArray(const T* Ptr, int32 Count) : Items(Ptr, Ptr + Count) {}
	explicit TArray(Storage In) : Items(std::move(In)) {}
	// Converts element by element from an array of another type. The condition removes this
	// overload when the types are equal or T cannot be built from Other; being explicit, it never
	// turns one array type into another silently.
	template <typename Other,
	          typename = std::enable_if_t<!std::is_same_v<Other, T> && std::is_constructible_v<T, const Other&>>>
	explicit TArray(const TArray<Other>& In)
	{
		Items.reserve(In.Num());
		for (const Other& E : In)
			Items.emplace_back(E);
	}

	// The vector's size is narrowed to int32, so an array must stay within int32's range for
	// indices to hold.
	int32 Num() const { return int32(Items.size()); }
	int32 Max() const { return int32(Items.capacity()); }
	bool IsEmpty() const { return Items.empty(); }
	bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Num(); }
	// Counts the array's own buffer, spare capacity included, but not memory that the elements
	// themselves own.
	SIZE_T GetAllocatedSize() const { return Items.capacity() * sizeof(T); }
	T* GetData() { return Items.data(); }
	const T* GetData() const { return Items.data(); }
	static constexpr uint32 GetTypeSize() { return sizeof(T); }
	Storage& GetStorage() { return Items; }
	const Storage& GetStorage() const { return Items; }

	T& operator[](int32 Index)
	{
		check(IsValidIndex(Index));
		return Items[size_t(Index)];
	}
	const T& operator[](int32 Index) const
	{
		check(IsValidIndex(Index));
		return Items[size_t(Index)];
	}
	// Counts back from the end: with 5 elements, Last(1) reads index 5 - 1 - 1 = 3. On an empty
	// array the index becomes -1, which the check in operator[] catches.
	T& Last(int32 IndexFromEnd = 0) { return (*this)[Num() - 1 - IndexFromEnd]; }
	const T& Last(int32 IndexFromEnd = 0) const { return (*this)[Num() - 1 - IndexFromEnd]; }
	T& Top() { return Last(); }
	const T& Top() const { return Last(); }

	int32 Add(const T& Item)
	{
		Items.push_back(Item);
		return Num() - 1;
	}
	int32 Add(T&& Item)
	{
		Items.push_back(std::move(Item));
		return Num() - 1;
	}
	template <typename... Args> int32 Emplace(Args&&... A)
	{
		Items.emplace_back(std::forward<Args>(A)...);
		return Num() - 1;
	}
	template <typename... Args> T& Emplace_GetRef(Args&&... A) { return Items.emplace_back(std::forward<Args>(A)...); }
	T& Add_GetRef(const T& Item) { return Items.emplace_back(Item); }
	T& Add_GetRef(T&& Item) { return Items.emplace_back(std::move(Item)); }
	// Returns the index of the equal element already present, or of the new one. Each call scans
	// the array, so filling a large array this way takes quadratic time.
	int32 AddUnique(const T& Item)
	{
		int32 Index = Find(Item);
		return Index != INDEX_NONE ? Index : Add(Item);
	}
	// Returns the index of the first new element: with 3 elements, AddDefaulted(2) returns 3 and
	// the size becomes 5.
	int32 AddDefaulted(int32 Count = 1)
	{
		int32 First = Num();
		Items.resize(Items.size() + size_t(Count));
		return First;
	}
	T& AddDefaulted_GetRef() { return Items.emplace_back(); }
	int32 AddZeroed(int32 Count = 1)
	{
		int32 First = Num();
		Items.resize(Items.size() + size_t(Count), T{});
		return First;
	}
	// The new elements are value-initialised like those of AddDefaulted, so plain numbers start at
	// zero.
	int32 AddUninitialized(int32 Count = 1) { return AddDefaulted(Count); }
	void Push(const T& Item) { Add(Item); }
	// The array must hold at least one element. The value is moved out before its slot is
	// destroyed, and capacity stays as it was.
	T Pop(bool bAllowShrinking = true)
	{
		(void)bAllowShrinking;
		T Result = std::move(Items.back());
		Items.pop_back();
		return Result;
	}

	void Append(const TArray& Other) { Items.insert(Items.end(), Other.Items.begin(), Other.Items.end()); }
	void Append(TArray&& Other)
	{
		Items.insert(Items.end(), std::make_move_iterator(Other.Items.begin()),
		             std::make_move_iterator(Other.Items.end()));
		// The elements left behind are moved-from, so they are dropped and the source ends up
		// empty.
		Other.Items.clear();
	}
	void Append(const T* Ptr, int32 Count) { Items.insert(Items.end(), Ptr, Ptr + Count); }
	void Append(std::initializer_list<T> Init) { Items.insert(Items.end(), Init); }
	TArray& operator+=(const TArray& Other)
	{
		Append(Other);
		return *this;
	}

	int32 Insert(const T& Item, int32 Index)
	{
		// Index may equal Num(), which inserts at the end.
		check(Index >= 0 && Index <= Num());
		Items.insert(Items.begin() + Index, Item);
		return Index;
	}
	int32 Insert(T&& Item, int32 Index)
	{
		check(Index >= 0 && Index <= Num());
		Items.insert(Items.begin() + Index, std::move(Item));
		return Index;
	}
	int32 Insert(const TArray& Other, int32 Index)
	{
		Items.insert(Items.begin() + Index, Other.Items.begin(), Other.Items.end());
		return Index;
	}
	template <typename... Args> void EmplaceAt(int32 Index, Args&&... A)
	{
		Items.emplace(Items.begin() + Index, std::forward<Args>(A)...);
	}

	void RemoveAt(int32 Index, int32 Count = 1, bool bAllowShrinking = true)
	{
		(void)bAllowShrinking;
		check(Index >= 0 && Count >= 0 && Index + Count <= Num());
		Items.erase(Items.begin() + Index, Items.begin() + Index + Count);
	}
	// Moves the last elements into the gap: O(Count), order not kept.
	void RemoveAtSwap(int32 Index, int32 Count = 1, bool bAllowShrinking = true)
	{
		(void)bAllowShrinking;
		check(Index >= 0 && Count >= 0 && Index + Count <= Num());
		for (int32 I = 0; I < Count; ++I)
		{
			int32 Last = Num() - 1;
			// When the gap is itself the last slot there is nothing to move in, and skipping it
			// avoids moving an element onto itself.
			if (Index + I != Last)
				Items[size_t(Index + I)] = std::move(Items[size_t(Last)]);
			Items.pop_back();
			if (Index + I >= Num())
				break;
		}
	}
	int32 Remove(const T& Item)
	{
		T Copy = Item; // Item may live in this array.
		// Shifts the kept elements forward in order and returns where the leftover tail starts.
		// Removing 1 from {1, 2, 1, 3} leaves {2, 3} in front, a tail of two, and a result of 2.
		auto It = std::remove(Items.begin(), Items.end(), Copy);
		int32 Removed = int32(Items.end() - It);
		Items.erase(It, Items.end());
		return Removed;
	}
	int32 RemoveSingle(const T& Item)
	{
		int32 Index = Find(Item);
		if (Index == INDEX_NONE)
			return 0;
		RemoveAt(Index);
		return 1;
	}
	// Goes through Remove, so it keeps element order despite the name.
	int32 RemoveSwap(const T& Item) { return Remove(Item); }
	int32 RemoveSingleSwap(const T& Item)
	{
		int32 Index = Find(Item);
		if (Index == INDEX_NONE)
			return 0;
		RemoveAtSwap(Index);
		return 1;
	}
	template <typename Pred> int32 RemoveAll(Pred P)
	{
		auto It = std::remove_if(Items.begin(), Items.end(), P);
		int32 Removed = int32(Items.end() - It);
		Items.erase(It, Items.end());
		return Removed;
	}
	template <typename Pred> void RemoveAllSwap(Pred P) { RemoveAll(P); }

	// Without slack this asks the vector to give its memory back. With slack it only guarantees at
	// least that much capacity, so a larger buffer is kept.
	void Empty(int32 Slack = 0)
	{
		Items.clear();
		if (Slack > 0)
			Items.reserve(size_t(Slack));
		else
			Items.shrink_to_fit();
	}
	// Unlike Empty, keeps the buffer when called with no size, which suits an array refilled
	// repeatedly.
	void Reset(int32 NewSize = 0)
	{
		Items.clear();
		if (NewSize > 0)
			Items.reserve(size_t(NewSize));
	}
	void Reserve(int32 N) { Items.reserve(size_t(N)); }
	void Shrink() { Items.shrink_to_fit(); }
	// Shrinking destroys the tail but keeps capacity; growing appends value-initialised elements.
	void SetNum(int32 N, bool bAllowShrinking = true)
	{
		(void)bAllowShrinking;
		Items.resize(size_t(N));
	}
	void SetNumZeroed(int32 N) { Items.resize(size_t(N), T{}); }
	void SetNumUninitialized(int32 N) { Items.resize(size_t(N)); }
	void Init(const T& Value, int32 N) { Items.assign(size_t(N), Value); }

	// K may be any type that T compares with through ==, so a key can be looked up without
	// building a T. The first match wins.
	template <typename K> int32 Find(const K& Item) const
	{
		for (size_t I = 0; I < Items.size(); ++I)
			if (Items[I] == Item)
				return int32(I);
		return INDEX_NONE;
	}
	// OutIndex is written even on failure, when it becomes INDEX_NONE.
	bool Find(const T& Item, int32& OutIndex) const
	{
		OutIndex = Find(Item);
		return OutIndex != INDEX_NONE;
	}
	int32 FindLast(const T& Item) const
	{
		// Uses a signed counter so that the loop can step below 0 and end; an empty array starts
		// at -1 and skips it.
		for (int32 I = Num() - 1; I >= 0; --I)
			if (Items[size_t(I)] == Item)
				return I;
		return INDEX_NONE;
	}
	template <typename K> int32 IndexOfByKey(const K& Key) const { return Find(Key); }
	template <typename Pred> int32 IndexOfByPredicate(Pred P) const
	{
		for (size_t I = 0; I < Items.size(); ++I)
			if (P(Items[I]))
				return int32(I);
		return INDEX_NONE;
	}
	// The pointer refers to the element in place, or is null when there is no match.
	template <typename K> T* FindByKey(const K& Key)
	{
		int32 I = Find(Key);
		return I == INDEX_NONE ? nullptr : &Items[size_t(I)];
	}
	template <typename K> const T* FindByKey(const K& Key) const
	{
		int32 I = Find(Key);
		return I == INDEX_NONE ? nullptr : &Items[size_t(I)];
	}
	template <typename Pred> T* FindByPredicate(Pred P)
	{
		int32 I = IndexOfByPredicate(P);
		return I == INDEX_NONE ? nullptr : &Items[size_t(I)];
	}
	template <typename Pred> const T* FindByPredicate(Pred P) const
	{
		int32 I = IndexOfByPredicate(P);
		return I == INDEX_NONE ? nullptr : &Items[size_t(I)];
	}
	template <typename Pred> TArray FilterByPredicate(Pred P) const
	{
		TArray Out;
		for (const T& E : Items)
			if (P(E))
				Out.Add(E);
		return Out;
	}
	template <typename K> bool Contains(const K& Item) const { return Find(Item) != INDEX_NONE; }
	template <typename Pred> bool ContainsByPredicate(Pred P) const { return IndexOfByPredicate(P) != INDEX_NONE; }

	void Sort() { std::sort(Items.begin(), Items.end()); }
	// P must be a strict ordering (true only when the first argument goes before the second).
	// Equal elements may change their relative order; StableSort keeps it.
	template <typename Pred> void Sort(Pred P) { std::sort(Items.begin(), Items.end(), P); }
	void StableSort() { std::stable_sort(Items.begin(), Items.end()); }
	template <typename Pred> void StableSort(Pred P) { std::stable_sort(Items.begin(), Items.end(), P); }
	void Swap(int32 A, int32 B) { std::swap(Items[size_t(A)], Items[size_t(B)]); }

	friend bool operator==(const TArray& A, const TArray& B)
	{
		if (A.Num() != B.Num())
			return false;
		for (int32 I = 0; I < A.Num(); ++I)
			if (!(A.Items[size_t(I)] == B.Items[size_t(I)]))
				return false;
		return true;
	}
	friend bool operator!=(const TArray& A, const TArray& B) { return !(A == B); }

	// These make range-for work; adding or removing elements inside such a loop can invalidate its
	// iterators.
	auto begin() { return Items.begin(); }
	auto end() { return Items.end(); }
	auto begin() const { return Items.begin(); }
	auto end() const { return Items.end(); }

private:
	Storage Items;
};

// Order matters: element hashes 1, 2 give 1 * 31 + 2 = 33, while 2, 1 give 63. An empty array
// hashes to 0, and overflow wraps as unsigned arithmetic does. Equal arrays hash alike as long as
// equal elements do.
template <typename T> inline uint32 GetTypeHash(const TArray<T>& A)
{
	uint32 H = 0;
	for (const T& E : A)
		H = H * 31u + GetTypeHash(E);
	return H;
}
