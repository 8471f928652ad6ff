/*
 * Holds ini settings in memory as files of sections of ordered key/value entries, where a key may
 * occur more than once. Loading goes from LoadConfigDirectory through LoadFile to Merge, which
 * applies each line on top of what earlier loads left, so load order decides which value wins. One
 * shared_mutex covers the store, shared for reading and exclusive for changing. The scalar getters
 * and setters convert to and from text around GetString and SetString. Changes stay in memory.
 */
#include "ConfigCacheIni.h"

#include "Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

FString GEngineIni(TEXT("Engine"));
FString GGameIni(TEXT("Game"));

namespace
{
using FSectionMap = std::unordered_map<FString, FConfigSection>;

// Removes one level of surrounding quotes, undoing \" and \\ inside.
FString UnquoteValue(const FString& Value)
{
	const std::string_view V = Value.View();
	if (V.size() < 2 || V.front() != '"' || V.back() != '"')
		return Value;
	std::string Out;
	for (size_t I = 1; I + 1 < V.size(); ++I)
	{
		if (V[I] == '\\' && I + 2 < V.size() && (V[I + 1] == '"' || V[I + 1] == '\\'))
			++I;
		Out += V[I];
	}
	return FString(std::move(Out));
}

std::string_view TrimView(std::string_view S)
{
	while (!S.empty() && FChar::IsWhitespace(S.front()))
		S.remove_prefix(1);
	while (!S.empty() && FChar::IsWhitespace(S.back()))
		S.remove_suffix(1);
	return S;
}
} // namespace

// With several entries under one key, the first one wins.
const FString* FConfigSection::Find(const FString& Key) const
{
	for (const FConfigEntry& E : Entries)
	{
		if (E.Key == Key)
			return &E.Value;
	}
	return nullptr;
}

// Adds to OutValues in stored order without clearing it.
void FConfigSection::MultiFind(const FString& Key, TArray<FString>& OutValues) const
{
	for (const FConfigEntry& E : Entries)
	{
		if (E.Key == Key)
			OutValues.Add(E.Value);
	}
}

// The store behind the cache. Its methods take no lock, so callers must hold Mutex, exclusively
// for SetValues and Merge; returned pointers lead into Files and must not outlive what they point
// to.
struct FConfigCacheIni::FImpl
{
	mutable std::shared_mutex Mutex;
	std::unordered_map<FString, FSectionMap> Files;

	const FConfigSection* Find(const TCHAR* Section, const FString& Filename) const
	{
		auto File = Files.find(Filename);
		if (File == Files.end())
			return nullptr;
		auto S = File->second.find(FString(Section ? Section : ""));
		return S == File->second.end() ? nullptr : &S->second;
	}

	const FString* FindValue(const TCHAR* Section, const TCHAR* Key, const FString& Filename) const
	{
		const FConfigSection* S = Find(Section, Filename);
		return S ? S->Find(FString(Key ? Key : "")) : nullptr;
	}

	static void RemoveKey(TArray<FConfigEntry>& Entries, const FString& Key)
	{
		// Goes backwards, so a removal does not shift entries still to be visited.
		for (int32 I = Entries.Num() - 1; I >= 0; --I)
		{
			if (Entries[I].Key == Key)
				Entries.RemoveAt(I);
		}
	}

	// Replaces all values of the key, creating the file and section if needed. New entries go to
	// the end, and an empty Values just removes the key.
	void SetValues(const TCHAR* Section, const TCHAR* Key, const TArray<FString>& Values, const FString& Filename)
	{
		FConfigSection& S = Files[Filename][FString(Section ? Section : "")];
		const FString K(Key ? Key : "");
		RemoveKey(S.Entries, K);
		for (const FString& V : Values)
			S.Entries.Add(FConfigEntry{K, V});
	}

	// Applies Text line by line to what Filename already holds. A plain "Key=" replaces values
	// from earlier loads, while the prefixes '+', '-', '.' and '!' edit them. With Maps=A loaded
	// before, the lines Maps=B and Maps=C leave B and C, whereas +Maps=B leaves A and B.
	void Merge(const FString& Filename, std::string_view Text)
	{
		FSectionMap& File = Files[Filename];
		FConfigSection* Current = nullptr;
		// Keys that a plain "Key=" line of this load has already reset, per section.
		std::unordered_set<std::string> ResetKeys;
		std::string CurrentName;
		size_t Pos = 0;
		while (Pos <= Text.size())
		{
			size_t Eol = Text.find('\n', Pos);
			if (Eol == std::string_view::npos)
				Eol = Text.size();
			std::string_view Line = TrimView(Text.substr(Pos, Eol - Pos));
			Pos = Eol + 1;
			// Comments are recognised only at the start of a line; a ';' after a value is part of
			// it.
			if (Line.empty() || Line.front() == ';' || Line.front() == '#' || Line.substr(0, 2) == "//")
				continue;
			if (Line.front() == '[')
			{
				const size_t Close = Line.rfind(']');
				if (Close == std::string_view::npos || Close == 0)
				{
					// Lines after a broken header must not land in the previous section, so they
					// are skipped until the next good one.
					Current = nullptr;
					continue;
				}
				CurrentName = std::string(Line.substr(1, Close - 1));
				Current = &File[FString(CurrentName)];
				continue;
			}
			if (!Current)
				continue;
			// The first '=' splits the line, so "A=b=c" has the value "b=c". A line without '=' is
			// skipped, whatever its prefix.
			const size_t Eq = Line.find('=');
			if (Eq == std::string_view::npos)
				continue;
			std::string_view KeyPart = TrimView(Line.substr(0, Eq));
			const FString Value = UnquoteValue(FString(TrimView(Line.substr(Eq + 1))));
			char Op = ' ';
			if (!KeyPart.empty() &&
			    (KeyPart.front() == '+' || KeyPart.front() == '-' || KeyPart.front() == '.' || KeyPart.front() == '!'))
			{
				Op = KeyPart.front();
				KeyPart = TrimView(KeyPart.substr(1));
			}
			if (KeyPart.empty())
				continue;
			const FString Key(KeyPart);
			TArray<FConfigEntry>& Entries = Current->Entries;
			switch (Op)
			{
			case '+':
			{
				const bool bPresent =
				    std::any_of(Entries.begin(), Entries.end(),
				                [&](const FConfigEntry& E)
				                { return E.Key == Key && E.Value.Equals(Value, ESearchCase::CaseSensitive); });
				if (!bPresent)
					Entries.Add(FConfigEntry{Key, Value});
				break;
			}
			case '.':
				// Unlike '+', this keeps duplicates.
				Entries.Add(FConfigEntry{Key, Value});
				break;
			case '-':
				for (int32 I = Entries.Num() - 1; I >= 0; --I)
				{
					if (Entries[I].Key == Key && Entries[I].Value.Equals(Value, ESearchCase::CaseSensitive))
						Entries.RemoveAt(I);
				}
				break;
			case '!':
				// The value on the line plays no part; all entries of the key go.
				RemoveKey(Entries, Key);
				break;
			default:
			{
				// A line break cannot occur in either name, so section "a" with key "bc" differs
				// from "ab" with "c". Lower case gives names that differ only in ASCII case the
				// same id.
				std::string ResetId = CurrentName + '\n' + Key.ToLower().ToStdString();
				for (char& C : ResetId)
					C = JixStringDetail::ToLowerAscii(C);
				// The insert succeeds only for the first plain line of a key, which drops the
				// older values; later plain lines add up to an array.
				if (ResetKeys.insert(ResetId).second)
					RemoveKey(Entries, Key);
				Entries.Add(FConfigEntry{Key, Value});
				break;
			}
			}
		}
	}
};

FConfigCacheIni::FConfigCacheIni() : Impl(new FImpl()) {}

FConfigCacheIni::~FConfigCacheIni()
{
	delete Impl;
}

void FConfigCacheIni::LoadFromText(const FString& Filename, const FString& IniText)
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	Impl->Merge(Filename, IniText.View());
}

// Merges, so what Filename already holds stays unless the new text changes it. False means the
// file could not be opened.
bool FConfigCacheIni::LoadFile(const FString& Filename, const FString& Path)
{
	std::ifstream In(Path.ToStdString(), std::ios::binary);
	if (!In)
		return false;
	std::stringstream Buffer;
	Buffer << In.rdbuf();
	std::string Text = Buffer.str();
	// A UTF-8 byte-order mark is not part of the first line.
	if (Text.size() >= 3 && uint8(Text[0]) == 0xEF && uint8(Text[1]) == 0xBB && uint8(Text[2]) == 0xBF)
		Text.erase(0, 3);
	// Taken only after the file is read, so other users of the cache do not wait for the disk.
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	Impl->Merge(Filename, Text);
	return true;
}

// Looks at .ini files directly in Directory, not in subfolders, and returns how many were loaded;
// a directory that cannot be opened gives 0.
int32 FConfigCacheIni::LoadConfigDirectory(const FString& Directory)
{
	namespace fs = std::filesystem;
	std::error_code Ec;
	// Branch name -> (is override, path); defaults load before overrides.
	std::vector<std::tuple<std::string, bool, std::string>> Found;
	for (fs::directory_iterator It(Directory.ToStdString(), Ec), End; !Ec && It != End; It.increment(Ec))
	{
		if (!It->is_regular_file(Ec))
			continue;
		const fs::path& P = It->path();
		if (!JixStringDetail::EqualsIgnoreCase(P.extension().string(), ".ini"))
			continue;
		std::string Stem = P.stem().string();
		bool bDefault = false;
		// "DefaultEngine.ini" holds the defaults for branch "Engine" and "Engine.ini" overrides
		// them. "Default.ini" has a stem of just 7 characters, so it is a branch of its own.
		if (Stem.size() > 7 && JixStringDetail::EqualsIgnoreCase(std::string_view(Stem).substr(0, 7), "Default"))
		{
			Stem = Stem.substr(7);
			bDefault = true;
		}
		Found.emplace_back(Stem, !bDefault, P.string());
	}
	// Directory order is unspecified, so sorting groups each branch and puts its default (false)
	// before its override (true).
	std::sort(Found.begin(), Found.end(),
	          [](const auto& A, const auto& B)
	          {
		          const int32 C = JixStringDetail::CompareIgnoreCase(std::get<0>(A), std::get<0>(B));
		          if (C != 0)
			          return C < 0;
		          return std::get<1>(A) < std::get<1>(B);
	          });
	int32 Loaded = 0;
	for (const auto& [Branch, bOverride, Path] : Found)
	{
		if (LoadFile(FString(Branch), FString(Path)))
			++Loaded;
	}
	return Loaded;
}

// Copies the value under the lock. Value is left alone when the key is missing, so callers can
// preset a fallback.
bool FConfigCacheIni::GetString(const TCHAR* Section, const TCHAR* Key, FString& Value, const FString& Filename) const
{
	std::shared_lock<std::shared_mutex> Lock(Impl->Mutex);
	const FString* Found = Impl->FindValue(Section, Key, Filename);
	if (!Found)
		return false;
	Value = *Found;
	return true;
}

bool FConfigCacheIni::GetText(const TCHAR* Section, const TCHAR* Key, FText& Value, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Value = FText::FromString(Text);
	return true;
}

// True means the key exists, even if its text is no number. GetString does the locking, so Mutex
// must not be held here.
bool FConfigCacheIni::GetInt(const TCHAR* Section, const TCHAR* Key, int32& Value, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Value = FCString::Atoi(*Text);
	return true;
}

bool FConfigCacheIni::GetInt64(const TCHAR* Section, const TCHAR* Key, int64& Value, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Value = FCString::Atoi64(*Text);
	return true;
}

bool FConfigCacheIni::GetFloat(const TCHAR* Section, const TCHAR* Key, float& Value, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Value = FCString::Atof(*Text);
	return true;
}

bool FConfigCacheIni::GetDouble(const TCHAR* Section, const TCHAR* Key, double& Value, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Value = FCString::Atod(*Text);
	return true;
}

bool FConfigCacheIni::GetBool(const TCHAR* Section, const TCHAR* Key, bool& Value, const FString& Filename) const
{
	FString Text;
	if (!GetString(Section, Key, Text, Filename))
		return false;
	Value = FCString::ToBool(*Text);
	return true;
}

// OutArray is replaced when the key has values and left alone when it has none.
int32 FConfigCacheIni::GetArray(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutArray,
                                const FString& Filename) const
{
	std::shared_lock<std::shared_mutex> Lock(Impl->Mutex);
	const FConfigSection* S = Impl->Find(Section, Filename);
	if (!S)
		return 0;
	TArray<FString> Values;
	S->MultiFind(FString(Key ? Key : ""), Values);
	if (Values.Num() == 0)
		return 0;
	OutArray = std::move(Values);
	return OutArray.Num();
}

bool FConfigCacheIni::GetSection(const TCHAR* Section, TArray<FString>& Result, const FString& Filename) const
{
	std::shared_lock<std::shared_mutex> Lock(Impl->Mutex);
	const FConfigSection* S = Impl->Find(Section, Filename);
	if (!S)
		return false;
	Result.Empty();
	// Values appear as stored, so quotes removed while loading are not put back.
	for (const FConfigEntry& E : S->Entries)
		Result.Add(E.Key + TEXT("=") + E.Value);
	return true;
}

// The cache owns the section; the pointer ends when EmptySection, Empty or EmptyAll removes it.
const FConfigSection* FConfigCacheIni::FindSection(const TCHAR* Section, const FString& Filename) const
{
	std::shared_lock<std::shared_mutex> Lock(Impl->Mutex);
	return Impl->Find(Section, Filename);
}

bool FConfigCacheIni::DoesSectionExist(const TCHAR* Section, const FString& Filename) const
{
	return FindSection(Section, Filename) != nullptr;
}

bool FConfigCacheIni::GetSectionNames(const FString& Filename, TArray<FString>& OutSectionNames) const
{
	std::shared_lock<std::shared_mutex> Lock(Impl->Mutex);
	auto File = Impl->Files.find(Filename);
	if (File == Impl->Files.end())
		return false;
	OutSectionNames.Empty();
	// The map is unordered, so the names come in no fixed order.
	for (const auto& [Name, Section] : File->second)
		OutSectionNames.Add(Name);
	return true;
}

// Replaces every value of the key, even if it held an array; a null Value stores empty text.
void FConfigCacheIni::SetString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value, const FString& Filename)
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	Impl->SetValues(Section, Key, TArray<FString>{FString(Value ? Value : "")}, Filename);
}

void FConfigCacheIni::SetText(const TCHAR* Section, const TCHAR* Key, const FText& Value, const FString& Filename)
{
	SetString(Section, Key, *Value.ToString(), Filename);
}

void FConfigCacheIni::SetInt(const TCHAR* Section, const TCHAR* Key, int32 Value, const FString& Filename)
{
	SetString(Section, Key, *LexToString(Value), Filename);
}

void FConfigCacheIni::SetFloat(const TCHAR* Section, const TCHAR* Key, float Value, const FString& Filename)
{
	// With "{}" fmt writes the shortest text that reads back as the same float.
	SetString(Section, Key, fmt::format("{}", Value).c_str(), Filename);
}

void FConfigCacheIni::SetDouble(const TCHAR* Section, const TCHAR* Key, double Value, const FString& Filename)
{
	SetString(Section, Key, fmt::format("{}", Value).c_str(), Filename);
}

void FConfigCacheIni::SetBool(const TCHAR* Section, const TCHAR* Key, bool Value, const FString& Filename)
{
	SetString(Section, Key, Value ? TEXT("True") : TEXT("False"), Filename);
}

void FConfigCacheIni::SetArray(const TCHAR* Section, const TCHAR* Key, const TArray<FString>& Values,
                               const FString& Filename)
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	Impl->SetValues(Section, Key, Values, Filename);
}

bool FConfigCacheIni::RemoveKey(const TCHAR* Section, const TCHAR* Key, const FString& Filename)
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	// The cast only undoes the const added by FImpl::Find; Files itself is not const, and the
	// exclusive lock permits the change.
	FConfigSection* S = const_cast<FConfigSection*>(Impl->Find(Section, Filename));
	if (!S)
		return false;
	const int32 Before = S->Entries.Num();
	FImpl::RemoveKey(S->Entries, FString(Key ? Key : ""));
	return S->Entries.Num() != Before;
}

// Removes the section itself, not just its entries, so DoesSectionExist returns false afterwards.
bool FConfigCacheIni::EmptySection(const TCHAR* Section, const FString& Filename)
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	auto File = Impl->Files.find(Filename);
	if (File == Impl->Files.end())
		return false;
	return File->second.erase(FString(Section ? Section : "")) > 0;
}

void FConfigCacheIni::Empty(const FString& Filename)
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	Impl->Files.erase(Filename);
}

void FConfigCacheIni::EmptyAll()
{
	std::unique_lock<std::shared_mutex> Lock(Impl->Mutex);
	Impl->Files.clear();
}

namespace
{
FConfigCacheIni& GetConfigInstance()
{
	static FConfigCacheIni Instance;
	return Instance;
}
} // namespace

// Set during static initialisation, so static code in other files that runs earlier still sees
// null.
FConfigCacheIni* GConfig = &GetConfigInstance();
