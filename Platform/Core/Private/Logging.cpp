/*
 * Keeps the process-wide list of log categories and output devices, settles each category's
 * verbosity, and sends messages out. A category registers itself in its constructor and takes its
 * level there: a forced level first, then a setting stored under its name, then its own default.
 * Config and command-line settings are stored by name, so they also reach categories constructed
 * later. A message goes from Write or Fatal through the redirector to stderr and then to the added
 * devices, under the registry's mutex. That mutex is not recursive, so a device's Serialize must
 * neither log nor call back into the registry.
 */
#include "Logging.h"

#include "Array.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

DEFINE_LOG_CATEGORY(LogTemp);
DEFINE_LOG_CATEGORY(LogCore);

namespace
{
struct FRegistry
{
	// Guards every field below; Configured relies on its caller holding it.
	std::mutex Mutex;
	// Not owned: categories add and remove themselves.
	std::vector<FLogCategoryBase*> Categories;
	// Not owned: a device has to be removed before it is destroyed.
	std::vector<FOutputDevice*> Devices;
	bool bConsole = true;
	int32 ForcedVerbosity = -1; // SetAllVerbosity's level for categories registered later; -1 when unset
	// SetVerbosityByName's settings, kept for categories of a plug-in loaded later.
	std::vector<std::pair<FString, ELogVerbosity::Type>> Named;

	// The verbosity a category has when nothing forces one; call with Mutex held.
	ELogVerbosity::Type Configured(const FLogCategoryBase& Category, ELogVerbosity::Type Default) const
	{
		// SetVerbosityByName keeps at most one entry per name, so the first match is the only one.
		for (const auto& [Name, V] : Named)
			if (Name == Category.GetCategoryName())
				return V;
		return Default;
	}
};
FRegistry& Registry()
{
	static FRegistry* R = new FRegistry(); // never destroyed: categories unregister during static teardown
	return *R;
}
} // namespace

// ParseLogVerbosityFromString compares against these texts, so changing one also changes what a
// setting must spell.
const TCHAR* ToString(ELogVerbosity::Type V)
{
	switch (V)
	{
	case ELogVerbosity::NoLogging:
		return "NoLogging";
	case ELogVerbosity::Fatal:
		return "Fatal";
	case ELogVerbosity::Error:
		return "Error";
	case ELogVerbosity::Warning:
		return "Warning";
	case ELogVerbosity::Display:
		return "Display";
	case ELogVerbosity::Log:
		return "Log";
	case ELogVerbosity::Verbose:
		return "Verbose";
	case ELogVerbosity::VeryVerbose:
		return "VeryVerbose";
	default:
		return "Unknown";
	}
}

// Unknown text and "NoLogging" both give NoLogging; a caller that must tell them apart compares
// the text too, as ApplyLogSettings does.
ELogVerbosity::Type ParseLogVerbosityFromString(const FString& Text)
{
	for (int32 V = ELogVerbosity::Fatal; V <= ELogVerbosity::VeryVerbose; ++V)
		if (Text == ToString(ELogVerbosity::Type(V)))
			return ELogVerbosity::Type(V);
	if (Text == "All")
		return ELogVerbosity::All;
	return ELogVerbosity::NoLogging;
}

FLogCategoryBase::FLogCategoryBase(const TCHAR* InName, ELogVerbosity::Type InDefaultVerbosity, const TCHAR* InPrefix)
    : Name(InName), Prefix(InPrefix), DefaultVerbosity(InDefaultVerbosity), Verbosity(uint8(InDefaultVerbosity))
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	R.Categories.push_back(this);
	// A forced level beats a named one: with Error forced and Verbose stored for this name, the
	// category starts at Error.
	if (R.ForcedVerbosity >= 0)
		Verbosity.store(uint8(R.ForcedVerbosity), std::memory_order_relaxed);
	else
		Verbosity.store(uint8(R.Configured(*this, DefaultVerbosity)), std::memory_order_relaxed);
}

// Once this returns the registry holds no pointer to the category, so the loops over Categories
// cannot reach a destroyed one.
FLogCategoryBase::~FLogCategoryBase()
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	std::erase(R.Categories, this);
}

// The lock ends with the call, so the pointer is good only as long as the category itself lives.
FLogCategoryBase* FLogCategoryBase::Find(const FString& CategoryName)
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	for (FLogCategoryBase* C : R.Categories)
		if (C->GetCategoryName() == CategoryName)
			return C;
	return nullptr;
}

// Leaves the named settings in place, so that ResetAllVerbosity can go back to them.
void FLogCategoryBase::SetAllVerbosity(ELogVerbosity::Type V)
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	R.ForcedVerbosity = int32(V);
	for (FLogCategoryBase* C : R.Categories)
		C->SetVerbosity(V);
}

// Returns each category to its named setting, or else to its default: default Log, named Verbose,
// forced Error ends at Verbose.
void FLogCategoryBase::ResetAllVerbosity()
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	R.ForcedVerbosity = -1;
	for (FLogCategoryBase* C : R.Categories)
		C->SetVerbosity(R.Configured(*C, C->DefaultVerbosity));
}

void FLogCategoryBase::SetVerbosityByName(const FString& CategoryName, ELogVerbosity::Type V)
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	// The older entry has to go, since Configured stops at the first match and would keep
	// returning the old level.
	std::erase_if(R.Named, [&](const auto& Entry) { return Entry.first == CategoryName; });
	R.Named.emplace_back(CategoryName, V);
	for (FLogCategoryBase* C : R.Categories)
		if (C->GetCategoryName() == CategoryName)
			C->SetVerbosity(V);
}

// Unlike ResetAllVerbosity, this forgets the named settings themselves, so categories constructed
// later no longer pick them up.
void FLogCategoryBase::ClearVerbositySettings()
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	R.Named.clear();
	for (FLogCategoryBase* C : R.Categories)
		C->ResetVerbosity();
}

// Applies the config section first and the command line second, so the command line wins for a
// category named in both. Returns the accepted settings as "Name Level"; such a category is listed
// twice. It must not hold the registry's mutex itself, because SetVerbosityByName and the
// warning's log call both take it.
TArray<FString> FLogCategoryBase::ApplyLogSettings(const TCHAR* CommandLine)
{
	TArray<FString> Applied;
	auto Apply = [&Applied](const FString& Category, const FString& VerbosityText, const TCHAR* Origin)
	{
		const FString Name = Category.TrimStartAndEnd();
		const FString Level = VerbosityText.TrimStartAndEnd();
		const ELogVerbosity::Type V = ParseLogVerbosityFromString(Level);
		// The parser answers NoLogging for text it does not know, so only the literal word passes:
		// "LogTemp Loud" is refused, and so is "LogTemp" with no level.
		if (Name.IsEmpty() || (V == ELogVerbosity::NoLogging && Level != TEXT("NoLogging")))
		{
			UE_LOG(LogCore, Warning, TEXT("%s: \"%s %s\" is not \"Category Verbosity\"; ignored"), Origin, *Name,
			       *Level);
			return;
		}
		SetVerbosityByName(Name, V);
		Applied.Add(Name + TEXT(" ") + ToString(V));
	};
	if (const FConfigSection* Section = GConfig->FindSection(TEXT("Core.Log"), GEngineIni))
	{
		for (const FConfigEntry& Entry : *Section)
			Apply(Entry.Key, Entry.Value, TEXT("[Core.Log]"));
	}
	FString Commands;
	if (CommandLine && FParse::Value(CommandLine, TEXT("LogCmds="), Commands, false))
	{
		TArray<FString> Parts;
		Commands.ParseIntoArray(Parts, TEXT(","), true);
		for (const FString& Part : Parts)
		{
			const FString Trimmed = Part.TrimStartAndEnd();
			int32 Blank = INDEX_NONE;
			// Splits at the first blank: "LogTemp Verbose" gives Blank 7, "LogTemp" and "
			// Verbose", which Apply trims. Without a blank the level is empty and Apply refuses
			// the part.
			if (!Trimmed.FindChar(' ', Blank))
				Blank = Trimmed.Len();
			Apply(Trimmed.Left(Blank), Trimmed.Mid(Blank), TEXT("-LogCmds"));
		}
	}
	return Applied;
}

FOutputDeviceRedirector* FOutputDeviceRedirector::Get()
{
	static FOutputDeviceRedirector Instance;
	return &Instance;
}

// Ignores null and a device already listed, which would otherwise get each message twice.
void FOutputDeviceRedirector::AddOutputDevice(FOutputDevice* Device)
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	if (Device && std::find(R.Devices.begin(), R.Devices.end(), Device) == R.Devices.end())
		R.Devices.push_back(Device);
}

// Waits for a running Log call to finish, so after it returns no thread is inside the device
// through the redirector. Device destructors depend on this.
void FOutputDeviceRedirector::RemoveOutputDevice(FOutputDevice* Device)
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	std::erase(R.Devices, Device);
}

void FOutputDeviceRedirector::SetConsoleEnabled(bool bEnabled)
{
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	R.bConsole = bEnabled;
}

void FOutputDeviceRedirector::Log(const FLogCategoryBase& Category, ELogVerbosity::Type Verbosity,
                                  const FString& Message)
{
	// Needs nothing from the registry, so it is built before the lock is taken.
	const FString Line = Category.GetPrefix().IsEmpty() ? Message : Category.GetPrefix() + Message;
	FRegistry& R = Registry();
	std::lock_guard<std::mutex> Lock(R.Mutex);
	if (R.bConsole)
	{
		std::fprintf(stderr, "%s: %s: %s\n", *Category.GetCategoryName(), ToString(Verbosity), *Line);
	}
	for (FOutputDevice* D : R.Devices)
		D->Serialize(*Line, Verbosity, Category.GetCategoryName());
}

void JixLogDetail::Write(const FLogCategoryBase& Category, ELogVerbosity::Type Verbosity, const FString& Message)
{
	GLog->Log(Category, Verbosity, Message);
}

// Does not return. The message reaches the console and the devices first, as std::abort runs no
// destructors.
void JixLogDetail::Fatal(const FLogCategoryBase& Category, const FString& Message)
{
	GLog->Log(Category, ELogVerbosity::Fatal, Message);
	std::fflush(stderr);
	std::abort();
}

// Appends to an existing file. If opening fails File stays null and Serialize drops its messages.
// The device is not added to the log here; its creator does that.
FOutputDeviceFile::FOutputDeviceFile(const FString& Path)
{
	File = std::fopen(*Path, "a");
}

FOutputDeviceFile::~FOutputDeviceFile()
{
	// Must come before fclose, or another thread could still be writing to the closed file.
	GLog->RemoveOutputDevice(this);
	if (File)
		std::fclose(static_cast<FILE*>(File));
}

void FOutputDeviceFile::Serialize(const TCHAR* Message, ELogVerbosity::Type Verbosity, const FString& Category)
{
	if (!File)
		return;
	std::fprintf(static_cast<FILE*>(File), "%s: %s: %s\n", *Category, ToString(Verbosity), Message);
	// Flushed after each line, so that the last lines survive the abort in Fatal.
	std::fflush(static_cast<FILE*>(File));
}

// Has its own mutex because Serialize runs under the registry's mutex while the readers do not.
// The order is registry first, then this one, so nothing may log while holding it.
struct FLogCapture::FImpl
{
	mutable std::mutex Mutex;
	TArray<FLine> Lines;
};

FLogCapture::FLogCapture() : Impl(new FImpl)
{
	// Impl already exists at this point, which matters because another thread may call Serialize
	// at once.
	GLog->AddOutputDevice(this);
}

FLogCapture::~FLogCapture()
{
	// Detach before deleting Impl, which a running Serialize still uses.
	GLog->RemoveOutputDevice(this);
	delete Impl;
}

void FLogCapture::Serialize(const TCHAR* Message, ELogVerbosity::Type Verbosity, const FString& Category)
{
	std::lock_guard<std::mutex> Lock(Impl->Mutex);
	Impl->Lines.Add(FLine{Category, Verbosity, FString(Message)});
}

// Returns a copy, so the caller can walk it while other threads keep logging.
TArray<FLogCapture::FLine> FLogCapture::GetLines() const
{
	std::lock_guard<std::mutex> Lock(Impl->Mutex);
	return Impl->Lines;
}

// Counts messages that contain Text, not occurrences: "aaa" counts once for "a".
int32 FLogCapture::Count(const FString& Text) const
{
	std::lock_guard<std::mutex> Lock(Impl->Mutex);
	int32 N = 0;
	for (const FLine& L : Impl->Lines)
		N += L.Message.Contains(Text, ESearchCase::CaseSensitive) ? 1 : 0;
	return N;
}

FString FLogCapture::Joined() const
{
	std::lock_guard<std::mutex> Lock(Impl->Mutex);
	FString Out;
	for (const FLine& L : Impl->Lines)
	{
		Out += L.Category + ": " + L.Message;
		Out += '\n';
	}
	return Out;
}

void FLogCapture::Clear()
{
	std::lock_guard<std::mutex> Lock(Impl->Mutex);
	Impl->Lines.Reset();
}
