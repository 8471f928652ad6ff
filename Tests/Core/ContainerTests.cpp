/*
 * Pins down the behaviour of the containers and smart pointers that other code can come to rely
 * on: the order in which a map or set is walked, how freed slots are reused, string keys that
 * ignore case, and when shared objects die. KeysInOrder copies a map's keys in iteration order, so
 * a test can compare the whole slot layout with a list. FString's == ignores case, so comparing
 * such lists doesn't show a key's spelling; Equals is used where that matters.
 */
#include "TestSupport.h"

namespace
{
template <typename MapType> TArray<FString> KeysInOrder(const MapType& Map)
{
	TArray<FString> Keys;
	for (const auto& Pair : Map)
		Keys.Add(Pair.Key);
	return Keys;
}
} // namespace

TEST(TMap, IteratesInInsertionOrderAndReusesTheMostRecentlyFreedSlot)
{
	TMap<FString, int32> Map;
	for (const char* K : {"a", "b", "c", "d", "e"})
		Map.Add(K, 1);
	EXPECT_EQ(KeysInOrder(Map), (TArray<FString>{"a", "b", "c", "d", "e"}));

	Map.Remove("b");
	Map.Remove("d");
	// "d" was freed last, so its slot is taken first, then "b"'s.
	Map.Add("x", 2);
	Map.Add("y", 3);
	Map.Add("z", 4);
	// The slots were a0 b1 c2 d3 e4. Removing b and then d frees 1 and 3; x takes 3, y takes 1,
	// and z finds no free slot and goes to the end as 5.
	EXPECT_EQ(KeysInOrder(Map), (TArray<FString>{"a", "y", "c", "x", "e", "z"}));
	EXPECT_EQ(Map.Num(), 6);
}

TEST(TMap, ReplacingAValueKeepsItsSlot)
{
	TMap<FString, int32> Map;
	Map.Add("a", 1);
	Map.Add("b", 2);
	// "A" equals the key "a", so this replaces the value in slot 0 and adds no element.
	Map.Add("A", 3);
	EXPECT_EQ(Map.Num(), 2);
	EXPECT_EQ(Map.FindRef("a"), 3);
	EXPECT_EQ(KeysInOrder(Map), (TArray<FString>{"a", "b"}));
}

TEST(TMap, StringKeysIgnoreCaseWhileExactComparisonStaysExact)
{
	TMap<FString, int32> Map;
	Map.Add("UserId", 7);
	ASSERT_NE(Map.Find("USERID"), nullptr);
	EXPECT_EQ(*Map.Find("userid"), 7);
	EXPECT_TRUE(Map.Contains("uSeRiD"));
	EXPECT_EQ(Map.Remove("USERID"), 1);
	EXPECT_FALSE(Map.Contains("UserId"));

	EXPECT_TRUE(FString("Abc") == FString("aBC"));
	EXPECT_FALSE(FString("Abc").Equals("aBC"));
	EXPECT_TRUE(FString("Abc").Equals("aBC", ESearchCase::IgnoreCase));
	// Keys that compare equal must hash equal, or a lookup in another case would search the wrong
	// place.
	EXPECT_EQ(GetTypeHash(FString("Abc")), GetTypeHash(FString("ABC")));
}

// Ignoring case folds ASCII letters only, at every position of texts of every length the word-wise code splits
// differently (short, one word, a word and a tail): bytes next to the letter ranges and bytes above 0x7F stay apart.
TEST(TMap, IgnoreCaseFoldsAsciiLettersOnlyAtEveryPositionAndLength)
{
	// A plain byte-by-byte fold serves as the reference that the word-wise comparison is measured
	// against.
	const auto Fold = [](unsigned char C) { return (C >= 'A' && C <= 'Z') ? (unsigned char)(C + 32) : C; };
	for (size_t Length = 1; Length <= 19; ++Length)
	{
		for (size_t At = 0; At < Length; ++At)
		{
			for (int Byte = 1; Byte < 256; ++Byte)
			{
				std::string A(Length, 'q');
				std::string B = A;
				A[At] = char(Byte);
				// Three partners for each byte: its lower-case form, the byte with the case bit
				// flipped, and the byte with the high bit flipped. For '@' (0x40) the case bit
				// gives '`' (0x60), which is no letter pair and must stay different; for 'A' it
				// gives 'a', which must match.
				for (int Other : {int(Fold((unsigned char)Byte)), Byte ^ 0x20, Byte ^ 0x80})
				{
					// Bytes 0x20 and 0x80 turn into zero under one of the flips; the test keeps to
					// texts without a zero byte.
					if (Other == 0)
						continue;
					B[At] = char(Other);
					const bool bExpected = Fold((unsigned char)Byte) == Fold((unsigned char)Other);
					ASSERT_EQ(FString(A) == FString(B), bExpected)
					    << "length " << Length << " at " << At << " byte " << Byte << " against " << Other;
					if (bExpected)
					{
						ASSERT_EQ(GetTypeHash(FString(A)), GetTypeHash(FString(B))) << Length << " " << At;
					}
				}
			}
		}
	}
	// A difference in the last byte only, where the tail word overlaps the one before.
	EXPECT_FALSE(FString("listed-file-12345.pak") == FString("listed-file-12345.pal"));
	EXPECT_TRUE(FString("LISTED-FILE-12345.PAK") == FString("listed-file-12345.pak"));
	EXPECT_FALSE(FString("abc") == FString("abcd"));
}

// A map of many string keys that differ in one place finds each, and each only by its own name.
TEST(TMap, ManySimilarStringKeysAreFoundOnce)
{
	TMap<FString, int32> Map;
	for (int32 I = 0; I < 5000; ++I)
		Map.Add(FString::Printf(TEXT("listed-file-%d.pak"), I), I);
	ASSERT_EQ(Map.Num(), 5000);
	for (int32 I = 0; I < 5000; ++I)
	{
		const int32* Found = Map.Find(FString::Printf(TEXT("LISTED-FILE-%d.PAK"), I));
		ASSERT_NE(Found, nullptr) << I;
		EXPECT_EQ(*Found, I);
	}
	EXPECT_EQ(Map.Find(FString(TEXT("listed-file-5000.pak"))), nullptr);
	// FindOrAdd must find the existing key in spite of its case; a new element would give another
	// value and raise the count to 5001.
	EXPECT_EQ(Map.FindOrAdd(TEXT("Listed-File-7.pak")), 7);
	EXPECT_EQ(Map.Num(), 5000);

	// A value that can only move is made in place by FindOrAdd.
	TMap<FString, std::unique_ptr<int32>> Owned;
	Owned.FindOrAdd(TEXT("a")) = std::make_unique<int32>(3);
	ASSERT_NE(Owned.FindOrAdd(TEXT("A")), nullptr);
	EXPECT_EQ(*Owned.FindOrAdd(TEXT("A")), 3);
	EXPECT_EQ(Owned.Num(), 1);
}

TEST(TMap, SurvivesManyAddsAndRemovesWithRehash)
{
	TMap<int32, int32> Map;
	for (int32 I = 0; I < 1000; ++I)
		Map.Add(I, I * 2);
	for (int32 I = 0; I < 1000; I += 2)
		EXPECT_EQ(Map.Remove(I), 1);
	EXPECT_EQ(Map.Num(), 500);
	for (int32 I = 0; I < 1000; ++I)
		EXPECT_EQ(Map.Contains(I), I % 2 == 1) << I;
	int32 Sum = 0;
	for (auto& Pair : Map)
		Sum += Pair.Value;
	// The odd numbers 1 to 999 add up to 500 * 500 = 250000, and each value is twice its key.
	EXPECT_EQ(Sum, 2 * 250000);
}

// Reserve sizes the index as well: elements already there, and those added after it, are found and keep their order.
TEST(TMap, ReserveKeepsTheElementsAndTheirOrder)
{
	TMap<int32, int32> Map;
	Map.Add(7, 70);
	Map.Reserve(0);
	Map.Reserve(300);
	for (int32 I = 0; I < 300; ++I)
		Map.Add(I, I);
	// Key 7 was already in slot 0, so the loop replaced its value 70 with 7 and added only 299 new
	// elements, 300 in all. That is why the keys below run 7, 0, 1 and so on.
	Map.Reserve(10); // smaller than now: nothing changes
	EXPECT_EQ(Map.Num(), 300);
	TArray<int32> Keys;
	for (auto& Pair : Map)
		Keys.Add(Pair.Key);
	ASSERT_EQ(Keys.Num(), 300);
	EXPECT_EQ(Keys[0], 7);
	EXPECT_EQ(Keys[1], 0);
	EXPECT_EQ(Keys[299], 299);
	for (int32 I = 0; I < 300; ++I)
		EXPECT_EQ(Map.FindRef(I), I) << I;

	TMultiMap<FString, int32> Multi;
	Multi.Add("k", 1);
	Multi.Reserve(64);
	Multi.Add("k", 2);
	TArray<int32> Values;
	Multi.MultiFind("k", Values, true);
	EXPECT_EQ(Values, TArray<int32>({1, 2}));
}

TEST(TMap, IteratorRemoveCurrentVisitsEveryOtherElement)
{
	TMap<FString, int32> Map;
	for (int32 I = 0; I < 6; ++I)
		Map.Add(FString::FromInt(I), I);
	// The loop still advances after RemoveCurrent, so the removal must not move the iterator
	// itself, or the element after each removed one would be skipped.
	for (auto It = Map.CreateIterator(); It; ++It)
		if (It.Value() % 2 == 0)
			It.RemoveCurrent();
	EXPECT_EQ(KeysInOrder(Map), (TArray<FString>{"1", "3", "5"}));
}

TEST(TMultiMap, KeepsDuplicatesAndFindsThemInBothOrders)
{
	TMultiMap<FString, int32> Map;
	Map.Add("k", 1);
	Map.Add("other", 9);
	Map.Add("K", 2);
	Map.Add("k", 3);
	TArray<int32> Values;
	Map.MultiFind("k", Values, true);
	EXPECT_EQ(Values, (TArray<int32>{1, 2, 3}));
	Values.Reset();
	// Without the third argument the values come newest first; with true they come in the order
	// they were added.
	Map.MultiFind("k", Values);
	EXPECT_EQ(Values, (TArray<int32>{3, 2, 1}));
	EXPECT_EQ(Map.Num("k"), 3);
	// RemoveSingle needs key and value to match, so only the pair with 2 goes and two pairs are
	// left for Remove.
	EXPECT_EQ(Map.RemoveSingle("k", 2), 1);
	EXPECT_EQ(Map.Remove("k"), 2);
	EXPECT_EQ(Map.Num(), 1);
}

TEST(TSet, IgnoresCaseForStringsAndKeepsSlotOrder)
{
	TSet<FString> Set{"one", "two", "three"};
	bool bAlready = false;
	Set.Add("TWO", &bAlready);
	EXPECT_TRUE(bAlready);
	EXPECT_EQ(Set.Num(), 3);
	Set.Remove("one");
	Set.Add("four");
	TArray<FString> Items = Set.Array();
	// Adding "TWO" overwrote the stored "two" in its slot, and "four" took slot 0, freed by "one".
	EXPECT_EQ(Items, (TArray<FString>{"four", "TWO", "three"}));
	EXPECT_TRUE(Items[1].Equals("TWO"));
}

TEST(TArray, RemoveAtSwapMovesTheLastElementIntoTheGap)
{
	struct FCase
	{
		TArray<int32> In;
		int32 Index;
		int32 Count;
		TArray<int32> Out;
	};
	// The third case shows the order when several go: 5 fills index 0 and 4 fills index 1, giving
	// 5, 4, 3 and not 4, 5, 3.
	const FCase Cases[] = {
	    {{1, 2, 3, 4, 5}, 1, 1, {1, 5, 3, 4}},
	    {{1, 2, 3, 4, 5}, 4, 1, {1, 2, 3, 4}},
	    {{1, 2, 3, 4, 5}, 0, 2, {5, 4, 3}},
	    {{1}, 0, 1, {}},
	};
	for (const FCase& C : Cases)
	{
		TArray<int32> A = C.In;
		A.RemoveAtSwap(C.Index, C.Count);
		EXPECT_EQ(A, C.Out) << "index " << C.Index << " count " << C.Count;
	}
}

TEST(TArray, RemoveOfAnElementOfTheSameArrayRemovesAllCopies)
{
	TArray<FString> A{"x", "y", "x", "z"};
	// The argument refers to an element that is itself removed, so the comparison must not depend
	// on that element staying in place.
	EXPECT_EQ(A.Remove(A[0]), 2);
	EXPECT_EQ(A, (TArray<FString>{"y", "z"}));
	EXPECT_EQ(A.Find("Z"), 1);
	EXPECT_EQ(A.IndexOfByPredicate([](const FString& S) { return S == "q"; }), INDEX_NONE);
}

TEST(TOptional, SetResetAndDefault)
{
	TOptional<int32> O;
	EXPECT_FALSE(O.IsSet());
	EXPECT_EQ(O.Get(5), 5);
	O = 3;
	EXPECT_TRUE(O.IsSet());
	EXPECT_EQ(O.GetValue(), 3);
	O.Reset();
	EXPECT_FALSE(O.IsSet());
}

TEST(TSharedPtr, UniquenessWeakPinAndSharedThis)
{
	struct FThing : TSharedFromThis<FThing>
	{
		int32 Value = 4;
		TSharedRef<FThing> Self() { return SharedThis(this); }
	};
	TSharedRef<FThing> Ref = MakeShared<FThing>();
	EXPECT_TRUE(Ref.IsUnique());
	TWeakPtr<FThing> Weak = Ref;
	{
		TSharedRef<FThing> Again = Ref->Self();
		EXPECT_FALSE(Ref.IsUnique());
		EXPECT_TRUE(Again == Ref);
	}
	EXPECT_TRUE(Ref.IsUnique());
	EXPECT_EQ(Weak.Pin()->Value, 4);
	TSharedPtr<FThing> Ptr = Ref;
	TMap<TSharedPtr<FThing>, int32> ByPointer;
	ByPointer.Add(Ptr, 1);
	EXPECT_EQ(ByPointer.FindRef(Ptr), 1);
	// Ptr and the map's key each hold a reference; both must go before Ref is the last owner.
	Ptr.Reset();
	ByPointer.Empty();
	{
		// The move hands over Ref's reference instead of adding one, so the object dies at the end
		// of this block.
		TSharedRef<FThing> Dropped = MoveTemp(Ref);
	}
	EXPECT_FALSE(Weak.IsValid());
	EXPECT_FALSE(Weak.Pin().IsValid());
}
