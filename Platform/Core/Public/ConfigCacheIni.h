// The config cache: ini files by name (GEngineIni is the engine ini), each made of named sections of ordered
// key/value entries. Section names and keys match ignoring case; a section name is taken exactly as written between
// the brackets, blanks included, so "Name " and "Name" are different sections. A key may repeat; its entries keep
// file order. Typed getters write their out value only when the key is present and say whether it was.
// Layering when several files or texts load into one ini: a plain "Key=" line replaces what earlier loads gave the
// key (further "Key=" lines of the same load add to it), "+Key=" adds a value not yet present, ".Key=" adds always,
// "-Key=" removes that value and "!Key=" removes the key.
// Thread-safe; a section pointer from FindSection stays valid until that ini changes.
#pragma once

#include "Array.h"
#include "CoreTypes.h"
#include "String.h"

class FText;

struct FConfigEntry
{
	FString Key;
	FString Value;
};

class FConfigSection
{
public:
	// The first value of Key, or null.
	const FString* Find(const FString& Key) const;
	// Every value of Key in file order.
	void MultiFind(const FString& Key, TArray<FString>& OutValues) const;
	int32 Num() const { return Entries.Num(); }
	const TArray<FConfigEntry>& GetEntries() const { return Entries; }
	auto begin() const { return Entries.begin(); }
	auto end() const { return Entries.end(); }

private:
	friend class FConfigCacheIni;
	TArray<FConfigEntry> Entries;
};

class FConfigCacheIni
{
public:
	FConfigCacheIni();
	~FConfigCacheIni();
	FConfigCacheIni(const FConfigCacheIni&) = delete;
	FConfigCacheIni& operator=(const FConfigCacheIni&) = delete;

	// Merges ini text into the ini named Filename (see the layering rules above).
	void LoadFromText(const FString& Filename, const FString& IniText);
	// Merges a file from disk into the ini named Filename; false when it cannot be read.
	bool LoadFile(const FString& Filename, const FString& Path);
	// Loads every "*.ini" of a directory: "DefaultEngine.ini" and then "Engine.ini" merge into the ini "Engine"
	// (GEngineIni), and likewise for other names. Returns the number of files loaded.
	int32 LoadConfigDirectory(const FString& Directory);

	bool GetString(const TCHAR* Section, const TCHAR* Key, FString& Value, const FString& Filename) const;
	bool GetText(const TCHAR* Section, const TCHAR* Key, FText& Value, const FString& Filename) const;
	bool GetInt(const TCHAR* Section, const TCHAR* Key, int32& Value, const FString& Filename) const;
	bool GetInt64(const TCHAR* Section, const TCHAR* Key, int64& Value, const FString& Filename) const;
	bool GetFloat(const TCHAR* Section, const TCHAR* Key, float& Value, const FString& Filename) const;
	bool GetDouble(const TCHAR* Section, const TCHAR* Key, double& Value, const FString& Filename) const;
	// "True", "Yes", "On" (any case) and non-zero numbers are true.
	bool GetBool(const TCHAR* Section, const TCHAR* Key, bool& Value, const FString& Filename) const;
	// Every value of Key in order; returns their number (0 and OutArray untouched when the key is absent).
	int32 GetArray(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutArray, const FString& Filename) const;
	// The section as "Key=Value" lines; false and Result untouched when there is no such section.
	bool GetSection(const TCHAR* Section, TArray<FString>& Result, const FString& Filename) const;
	const FConfigSection* FindSection(const TCHAR* Section, const FString& Filename) const;
	bool DoesSectionExist(const TCHAR* Section, const FString& Filename) const;
	// Names of the sections of an ini, in no particular order.
	bool GetSectionNames(const FString& Filename, TArray<FString>& OutSectionNames) const;

	// Setters replace every entry of the key.
	void SetString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value, const FString& Filename);
	void SetText(const TCHAR* Section, const TCHAR* Key, const FText& Value, const FString& Filename);
	void SetInt(const TCHAR* Section, const TCHAR* Key, int32 Value, const FString& Filename);
	void SetFloat(const TCHAR* Section, const TCHAR* Key, float Value, const FString& Filename);
	void SetDouble(const TCHAR* Section, const TCHAR* Key, double Value, const FString& Filename);
	void SetBool(const TCHAR* Section, const TCHAR* Key, bool Value, const FString& Filename);
	void SetArray(const TCHAR* Section, const TCHAR* Key, const TArray<FString>& Values, const FString& Filename);
	bool RemoveKey(const TCHAR* Section, const TCHAR* Key, const FString& Filename);
	bool EmptySection(const TCHAR* Section, const FString& Filename);

	// Forgets one ini, or all of them.
	void Empty(const FString& Filename);
	void EmptyAll();

private:
	struct FImpl;
	FImpl* Impl;
};

// Never null.
extern FConfigCacheIni* GConfig;
// Name of the engine ini, "Engine".
extern FString GEngineIni;
// Name of the game ini, "Game".
extern FString GGameIni;
