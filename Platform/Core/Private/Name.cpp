#include "Name.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace
{
// FNV-1a: names are short, and the constructor folds it into its search for a NUL.
constexpr uint64 SpellingHashStart = 14695981039346656037ull;
constexpr uint64 SpellingHashStep(uint64 Hash, char C)
{
	return (Hash ^ uint8(C)) * 1099511628211ull;
}

// Finds std::string keys by any text view, so that a lookup copies nothing.
struct FSpellingHash
{
	using is_transparent = void;
	size_t operator()(std::string_view S) const
	{
		uint64 Hash = SpellingHashStart;
		for (char C : S)
			Hash = SpellingHashStep(Hash, C);
		return size_t(Hash);
	}
};
template <typename V> using TSpellingMap = std::unordered_map<std::string, V, FSpellingHash, std::equal_to<>>;

struct FNameEntry
{
	uint32 DisplayIndex;
	uint32 ComparisonIndex;
};

struct FNameTable
{
	std::shared_mutex Mutex;
	// Every distinct spelling; index 0 is the empty name.
	std::deque<std::string> Spellings{std::string()};
	// Each spelling with its own index and its comparison index, so a known spelling costs one lookup.
	TSpellingMap<FNameEntry> BySpelling{{std::string(), FNameEntry{0u, 0u}}};
	// Lowercase form -> the index of its first spelling, which is the comparison index.
	TSpellingMap<uint32> ByLower{{std::string(), 0u}};
};

FNameTable& GetTable()
{
	static FNameTable* Table = new FNameTable(); // never destroyed: names may be used during static destruction
	return *Table;
}

// The names this thread made lately, by a hash of their spelling: a name made again (a setting key read from each
// of a thousand documents) is found without the table's lock. Entries never go stale, as names are never removed.
// Plain storage, so the cache has no destructor and stays usable during static destruction.
class FRecentNames
{
public:
	// Two places per hash, so that two names in use together rarely push each other out.
	const FNameEntry* Find(std::string_view Spelling, size_t Hash) const
	{
		const size_t First = (Hash % NumSlots) & ~size_t(1);
		for (size_t Place = First; Place < First + 2; ++Place)
		{
			const FSlot& Slot = Slots[Place];
			if (Slot.Len != 0 && std::string_view(Slot.Spelling, Slot.Len) == Spelling)
			{
				return &Slot.Entry;
			}
		}
		return nullptr;
	}
	void Add(std::string_view Spelling, size_t Hash, FNameEntry Entry)
	{
		if (Spelling.size() > MaxChars)
		{
			return;
		}
		// The place not taken last time, so the newer of the two stays.
		const size_t First = (Hash % NumSlots) & ~size_t(1);
		const size_t Place = First + (Slots[First].bNewer ? 1 : 0);
		Slots[First].bNewer = Place == First;
		FSlot& Slot = Slots[Place];
		std::memcpy(Slot.Spelling, Spelling.data(), Spelling.size());
		Slot.Len = uint8(Spelling.size());
		Slot.Entry = Entry;
	}

private:
	static constexpr size_t NumSlots = 128;
	static constexpr size_t MaxChars = 45;
	struct FSlot
	{
		FNameEntry Entry;
		uint8 Len;   // 0: unused (the empty name is never cached)
		bool bNewer; // in the first place of a pair: that place was written last
		char Spelling[MaxChars];
	};
	FSlot Slots[NumSlots];
};

thread_local constinit FRecentNames RecentNames{};

std::string Lower(std::string_view S)
{
	std::string Out(S);
	for (char& C : Out)
		C = JixStringDetail::ToLowerAscii(C);
	return Out;
}
} // namespace

FName::FName(std::string_view Name, EFindName FindType) : ComparisonIndex(0), DisplayIndex(0)
{
	// A name ends at its first NUL, as the C text it is often made from does; the spelling's hash on the way.
	uint64 Spelling = SpellingHashStart;
	size_t Len = 0;
	for (; Len < Name.size() && Name[Len] != '\0'; ++Len)
		Spelling = SpellingHashStep(Spelling, Name[Len]);
	Name = Name.substr(0, Len);
	const size_t Hash = size_t(Spelling);
	// "None" is the empty name, in any case.
	if (Name.empty() || JixStringDetail::EqualsIgnoreCase(Name, "none"))
		return;
	if (const FNameEntry* Recent = RecentNames.Find(Name, Hash))
	{
		DisplayIndex = Recent->DisplayIndex;
		ComparisonIndex = Recent->ComparisonIndex;
		return;
	}
	FNameTable& Table = GetTable();
	{
		std::shared_lock<std::shared_mutex> Read(Table.Mutex);
		auto Exact = Table.BySpelling.find(Name);
		if (Exact != Table.BySpelling.end())
		{
			DisplayIndex = Exact->second.DisplayIndex;
			ComparisonIndex = Exact->second.ComparisonIndex;
			RecentNames.Add(Name, Hash, Exact->second);
			return;
		}
		if (FindType == FNAME_Find)
		{
			auto L = Table.ByLower.find(Lower(Name));
			if (L != Table.ByLower.end())
				ComparisonIndex = DisplayIndex = L->second;
			return;
		}
	}
	std::unique_lock<std::shared_mutex> Write(Table.Mutex);
	auto Exact = Table.BySpelling.find(Name);
	if (Exact == Table.BySpelling.end())
	{
		const uint32 Index = uint32(Table.Spellings.size());
		Table.Spellings.emplace_back(Name);
		const uint32 Comparison = Table.ByLower.emplace(Lower(Name), Index).first->second;
		Exact = Table.BySpelling.emplace(std::string(Name), FNameEntry{Index, Comparison}).first;
	}
	DisplayIndex = Exact->second.DisplayIndex;
	ComparisonIndex = Exact->second.ComparisonIndex;
	RecentNames.Add(Name, Hash, Exact->second);
}

int32 FName::GetNumNames()
{
	FNameTable& Table = GetTable();
	std::shared_lock<std::shared_mutex> Read(Table.Mutex);
	return int32(Table.Spellings.size());
}

FString FName::ToString() const
{
	if (ComparisonIndex == 0)
		return FString("None");
	FNameTable& Table = GetTable();
	std::shared_lock<std::shared_mutex> Read(Table.Mutex);
	return FString(Table.Spellings[DisplayIndex]);
}

bool operator==(const FName& A, const TCHAR* B)
{
	if (!B || !*B)
		return A.IsNone();
	if (A.IsNone())
		return JixStringDetail::EqualsIgnoreCase(B, "None");
	return JixStringDetail::EqualsIgnoreCase(A.ToString().View(), B);
}
