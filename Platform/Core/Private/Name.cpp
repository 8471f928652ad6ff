#include "Name.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace
{
struct FNameTable
{
	std::shared_mutex Mutex;
	// Every distinct spelling; index 0 is the empty name.
	std::deque<std::string> Spellings{std::string()};
	std::unordered_map<std::string, uint32> BySpelling{{std::string(), 0u}};
	// Lowercase form -> the index of its first spelling, which is the comparison index.
	std::unordered_map<std::string, uint32> ByLower{{std::string(), 0u}};
};

FNameTable& GetTable()
{
	static FNameTable* Table = new FNameTable(); // never destroyed: names may be used during static destruction
	return *Table;
}

std::string Lower(std::string_view S)
{
	std::string Out(S);
	for (char& C : Out)
		C = JixStringDetail::ToLowerAscii(C);
	return Out;
}
} // namespace

FName::FName(const TCHAR* Name, EFindName FindType) : ComparisonIndex(0), DisplayIndex(0)
{
	if (!Name || !*Name)
		return;
	const std::string Spelling(Name);
	std::string LowerSpelling = Lower(Spelling);
	// "None" is the empty name, in any case.
	if (LowerSpelling == "none")
		return;
	FNameTable& Table = GetTable();
	{
		std::shared_lock<std::shared_mutex> Read(Table.Mutex);
		auto Exact = Table.BySpelling.find(Spelling);
		if (Exact != Table.BySpelling.end())
		{
			DisplayIndex = Exact->second;
			ComparisonIndex = Table.ByLower.at(LowerSpelling);
			return;
		}
		if (FindType == FNAME_Find)
		{
			auto L = Table.ByLower.find(LowerSpelling);
			if (L != Table.ByLower.end())
				ComparisonIndex = DisplayIndex = L->second;
			return;
		}
	}
	std::unique_lock<std::shared_mutex> Write(Table.Mutex);
	auto Exact = Table.BySpelling.find(Spelling);
	if (Exact == Table.BySpelling.end())
	{
		const uint32 Index = uint32(Table.Spellings.size());
		Table.Spellings.push_back(Spelling);
		Exact = Table.BySpelling.emplace(Spelling, Index).first;
		Table.ByLower.emplace(std::move(LowerSpelling), Index);
		LowerSpelling = Lower(Spelling);
	}
	DisplayIndex = Exact->second;
	ComparisonIndex = Table.ByLower.at(LowerSpelling);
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
