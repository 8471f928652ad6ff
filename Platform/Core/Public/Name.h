// FName: an interned name. Names compare and hash ignoring ASCII case; ToString gives the spelling the name was
// first made with. Interning is thread-safe; FName values are plain and cheap to copy.
#pragma once

#include "CoreTypes.h"
#include "String.h"

enum EName : uint32
{
	NAME_None = 0,
};

enum EFindName
{
	FNAME_Find,
	FNAME_Add,
};

class FName
{
public:
	constexpr FName() : ComparisonIndex(0), DisplayIndex(0) {}
	constexpr FName(EName) : ComparisonIndex(0), DisplayIndex(0) {}
	FName(const TCHAR* Name, EFindName FindType = FNAME_Add) : FName(std::string_view(Name ? Name : ""), FindType) {}
	FName(const FString& Name, EFindName FindType = FNAME_Add) : FName(Name.View(), FindType) {}
	// A name read from a larger text: no copy of the text is needed to find it.
	explicit FName(std::string_view Name, EFindName FindType = FNAME_Add);

	// "None" for the empty name.
	FString ToString() const;
	void ToString(FString& Out) const { Out = ToString(); }
	bool IsNone() const { return ComparisonIndex == 0; }
	bool IsValid() const { return true; }
	uint32 GetComparisonIndex() const { return ComparisonIndex; }

	bool IsEqual(const FName& Other) const { return ComparisonIndex == Other.ComparisonIndex; }
	friend bool operator==(const FName& A, const FName& B) { return A.ComparisonIndex == B.ComparisonIndex; }
	friend bool operator!=(const FName& A, const FName& B) { return !(A == B); }
	friend bool operator==(const FName& A, EName B) { return A.ComparisonIndex == uint32(B); }
	friend bool operator!=(const FName& A, EName B) { return !(A == B); }
	// Compares the text ignoring case, without interning it.
	friend bool operator==(const FName& A, const TCHAR* B);
	friend bool operator!=(const FName& A, const TCHAR* B) { return !(A == B); }
	// Alphabetical, ignoring case.
	bool LexicalLess(const FName& Other) const { return ToString() < Other.ToString(); }
	friend bool operator<(const FName& A, const FName& B) { return A.LexicalLess(B); }

	friend uint32 GetTypeHash(const FName& N) { return N.ComparisonIndex; }

	// How many distinct spellings were ever interned (names are never freed), the empty name included.
	static int32 GetNumNames();

private:
	uint32 ComparisonIndex;
	uint32 DisplayIndex;
};

inline FString LexToString(const FName& N)
{
	return N.ToString();
}

template <> struct fmt::formatter<FName> : fmt::formatter<std::string_view>
{
	template <typename Ctx> auto format(const FName& N, Ctx& C) const
	{
		const FString S = N.ToString();
		return fmt::formatter<std::string_view>::format(S.View(), C);
	}
};
