// Log categories, verbosity and output devices.
// Any thread may log; sinks are called under one lock, in the order they were added. Verbose and VeryVerbose lines
// are dropped unless a category's runtime verbosity allows them. Fatal logs, then aborts.
#pragma once

#include "CoreTypes.h"
#include "String.h"

#include <atomic>

namespace ELogVerbosity
{
enum Type : uint8
{
	NoLogging = 0,
	Fatal,
	Error,
	Warning,
	Display,
	Log,
	Verbose,
	VeryVerbose,
	All = VeryVerbose,
	NumVerbosity,
};
}

const TCHAR* ToString(ELogVerbosity::Type Verbosity);
// Parses "Warning", "verbose", ... ignoring case; NoLogging when unknown.
ELogVerbosity::Type ParseLogVerbosityFromString(const FString& Text);

class FLogCategoryBase
{
public:
	FLogCategoryBase(const TCHAR* InName, ELogVerbosity::Type InDefaultVerbosity, const TCHAR* InPrefix = TEXT(""));
	~FLogCategoryBase();

	const FString& GetCategoryName() const { return Name; }
	// Text put in front of every line of this category ("JIX: ").
	const FString& GetPrefix() const { return Prefix; }
	void SetPrefix(const FString& InPrefix) { Prefix = InPrefix; }
	ELogVerbosity::Type GetVerbosity() const { return ELogVerbosity::Type(Verbosity.load(std::memory_order_relaxed)); }
	void SetVerbosity(ELogVerbosity::Type V) { Verbosity.store(uint8(V), std::memory_order_relaxed); }
	void ResetVerbosity() { SetVerbosity(DefaultVerbosity); }
	bool IsSuppressed(ELogVerbosity::Type V) const { return V > GetVerbosity(); }
	bool IsEnabled(ELogVerbosity::Type V) const { return !IsSuppressed(V); }

	// Finds a registered category by name, ignoring case; null when none.
	static FLogCategoryBase* Find(const FString& CategoryName);
	// Sets every category, and every one registered later (a plug-in loaded afterwards), to V until
	// ResetAllVerbosity puts each back to its default.
	static void SetAllVerbosity(ELogVerbosity::Type V);
	// Puts every category back to its configured verbosity (SetVerbosityByName's, else its default).
	static void ResetAllVerbosity();

	// Sets the category named CategoryName to V, now and whenever a category of that name registers later.
	static void SetVerbosityByName(const FString& CategoryName, ELogVerbosity::Type V);
	// Forgets every SetVerbosityByName setting and puts each category back to its default.
	static void ClearVerbositySettings();
	// The engine's log controls: every "Category=Verbosity" of the engine ini's [Core.Log] section, then the command
	// line's -LogCmds="Category Verbosity, Category Verbosity" (the command line wins). An entry whose verbosity is
	// unknown is skipped with a warning. Returns the settings made, as "Category Verbosity" texts.
	static TArray<FString> ApplyLogSettings(const TCHAR* CommandLine);

private:
	FString Name;
	FString Prefix;
	ELogVerbosity::Type DefaultVerbosity;
	std::atomic<uint8> Verbosity;
};

class FOutputDevice
{
public:
	virtual ~FOutputDevice() = default;
	virtual void Serialize(const TCHAR* Message, ELogVerbosity::Type Verbosity, const FString& Category) = 0;
};

class FOutputDeviceRedirector
{
public:
	void AddOutputDevice(FOutputDevice* Device);
	void RemoveOutputDevice(FOutputDevice* Device);
	void Log(const FLogCategoryBase& Category, ELogVerbosity::Type Verbosity, const FString& Message);
	// Standard error output on or off (tests turn it off and capture instead).
	void SetConsoleEnabled(bool bEnabled);
	static FOutputDeviceRedirector* Get();
};

// A sink writing one line per message to a file, opened in append mode.
class FOutputDeviceFile : public FOutputDevice
{
public:
	explicit FOutputDeviceFile(const FString& Path);
	~FOutputDeviceFile() override;
	void Serialize(const TCHAR* Message, ELogVerbosity::Type Verbosity, const FString& Category) override;
	bool IsOpen() const { return File != nullptr; }

private:
	void* File = nullptr;
};

// Collects log lines for tests; registers itself on construction and unregisters on destruction.
class FLogCapture : public FOutputDevice
{
public:
	struct FLine
	{
		FString Category;
		ELogVerbosity::Type Verbosity;
		FString Message;
	};
	FLogCapture();
	~FLogCapture() override;
	void Serialize(const TCHAR* Message, ELogVerbosity::Type Verbosity, const FString& Category) override;
	TArray<FLine> GetLines() const;
	// Number of lines that contain Text (case-sensitive).
	int32 Count(const FString& Text) const;
	bool Contains(const FString& Text) const { return Count(Text) > 0; }
	FString Joined() const;
	void Clear();

private:
	struct FImpl;
	FImpl* Impl;
};

#define GLog (FOutputDeviceRedirector::Get())

#define DECLARE_LOG_CATEGORY_EXTERN(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                              \
	struct FLogCategory##CategoryName : public FLogCategoryBase                                                        \
	{                                                                                                                  \
		FLogCategory##CategoryName() : FLogCategoryBase(TEXT(#CategoryName), ELogVerbosity::DefaultVerbosity) {}       \
	};                                                                                                                 \
	extern FLogCategory##CategoryName CategoryName
#define DEFINE_LOG_CATEGORY(CategoryName) FLogCategory##CategoryName CategoryName
#define DEFINE_LOG_CATEGORY_STATIC(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                               \
	static FLogCategoryBase CategoryName(TEXT(#CategoryName), ELogVerbosity::DefaultVerbosity)
// A category whose lines all start with Prefix.
#define DEFINE_LOG_CATEGORY_PREFIXED(CategoryName, Prefix)                                                             \
	FLogCategory##CategoryName CategoryName;                                                                           \
	static const bool CategoryName##PrefixSet = (CategoryName.SetPrefix(Prefix), true)

namespace JixLogDetail
{
void Write(const FLogCategoryBase& Category, ELogVerbosity::Type Verbosity, const FString& Message);
[[noreturn]] void Fatal(const FLogCategoryBase& Category, const FString& Message);
} // namespace JixLogDetail

#define UE_LOG(CategoryName, Verbosity, Format, ...)                                                                   \
	do                                                                                                                 \
	{                                                                                                                  \
		if constexpr (ELogVerbosity::Verbosity == ELogVerbosity::Fatal)                                                \
			::JixLogDetail::Fatal(CategoryName, FString::Printf(Format __VA_OPT__(, ) __VA_ARGS__));                   \
		else if (!(CategoryName).IsSuppressed(ELogVerbosity::Verbosity))                                               \
			::JixLogDetail::Write(CategoryName, ELogVerbosity::Verbosity,                                              \
			                      FString::Printf(Format __VA_OPT__(, ) __VA_ARGS__));                                 \
	} while (0)

#define UE_LOG_ACTIVE(CategoryName, Verbosity) (!(CategoryName).IsSuppressed(ELogVerbosity::Verbosity))
#define UE_SUPPRESS(CategoryName, Verbosity, Body)                                                                     \
	do                                                                                                                 \
	{                                                                                                                  \
		if (UE_LOG_ACTIVE(CategoryName, Verbosity))                                                                    \
		{                                                                                                              \
			Body;                                                                                                      \
		}                                                                                                              \
	} while (0)

DECLARE_LOG_CATEGORY_EXTERN(LogTemp, Log, All);
DECLARE_LOG_CATEGORY_EXTERN(LogCore, Log, All);
