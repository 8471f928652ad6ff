/*
 * Keeps named console variables that can be registered, looked up, set from text and unregistered.
 * A value may arrive before its variable is registered; it then waits in Pending until Register
 * applies it over the default. One mutex guards both maps, while each variable guards its own
 * value, so reading a variable does not need the manager's lock. Variables belong to the manager
 * and end with their last unregistration.
 */
#include "ConsoleManager.h"

#include "CommandLine.h"

#include "Array.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace
{
// Decides how text is parsed and which field holds the value; a Bool lives in IntValue as 0 or 1.
enum class EKind
{
	Int,
	Float,
	Bool,
	String
};

// One variable; numbers live in atomics so any thread may read them while the game thread sets them.
class FConsoleVariable final : public IConsoleVariable
{
public:
	FConsoleVariable(EKind InKind, const TCHAR* InHelp, uint32 InFlags)
	    : Kind(InKind), Help(InHelp ? InHelp : ""), Flags(EConsoleVariableFlags(InFlags))
	{
	}

	// Values arrive as text and are converted here by Kind; null counts as empty text. SetBy has
	// no effect, so the last call wins.
	void Set(const TCHAR* InValue, EConsoleVariableFlags /*SetBy*/) override
	{
		const TCHAR* V = InValue ? InValue : "";
		switch (Kind)
		{
		case EKind::Int:
			IntValue.store(FCString::Atoi(V));
			break;
		case EKind::Float:
			FloatValue.store(FCString::Atof(V));
			break;
		case EKind::Bool:
			IntValue.store(FCString::ToBool(V) ? 1 : 0);
			break;
		case EKind::String:
		{
			std::lock_guard<std::mutex> Lock(StringMutex);
			StringValue = FString(V);
			break;
		}
		}
	}
	int32 GetInt() const override
	{
		switch (Kind)
		{
		case EKind::Float:
			// The cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
			return int32(FloatValue.load());
		case EKind::String:
			return FCString::Atoi(*GetString());
		default:
			return IntValue.load();
		}
	}
	float GetFloat() const override
	{
		switch (Kind)
		{
		case EKind::Float:
			return FloatValue.load();
		case EKind::String:
			return FCString::Atof(*GetString());
		default:
			return float(IntValue.load());
		}
	}
	bool GetBool() const override
	{
		switch (Kind)
		{
		case EKind::Float:
			return FloatValue.load() != 0.f;
		case EKind::String:
			return FCString::ToBool(*GetString());
		default:
			return IntValue.load() != 0;
		}
	}
	// Returns a copy, since another thread may replace StringValue once the lock is released.
	FString GetString() const override
	{
		switch (Kind)
		{
		case EKind::Int:
			return LexToString(IntValue.load());
		case EKind::Bool:
			return FString(IntValue.load() ? "true" : "false");
		case EKind::Float:
			return FString(fmt::format("{}", FloatValue.load()));
		default:
		{
			std::lock_guard<std::mutex> Lock(StringMutex);
			return StringValue;
		}
		}
	}
	const TCHAR* GetHelp() const override { return *Help; }
	EConsoleVariableFlags GetFlags() const override { return Flags; }

	// Changed only under the manager's mutex; the initial 1 stands for the registration that
	// creates the variable.
	int32 RegistrationCount = 1;

private:
	EKind Kind;
	FString Help;
	EConsoleVariableFlags Flags;
	std::atomic<int32> IntValue{0};
	std::atomic<float> FloatValue{0.f};
	mutable std::mutex StringMutex;
	FString StringValue;
};

class FConsoleManager final : public IConsoleManager
{
public:
	IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, int32 DefaultValue, const TCHAR* Help,
	                                          uint32 Flags) override
	{
		return Register(Name, EKind::Int, *LexToString(DefaultValue), Help, Flags);
	}
	IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, float DefaultValue, const TCHAR* Help,
	                                          uint32 Flags) override
	{
		return Register(Name, EKind::Float, fmt::format("{}", DefaultValue).c_str(), Help, Flags);
	}
	IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, bool DefaultValue, const TCHAR* Help,
	                                          uint32 Flags) override
	{
		return Register(Name, EKind::Bool, DefaultValue ? "1" : "0", Help, Flags);
	}
	IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, const FString& DefaultValue, const TCHAR* Help,
	                                          uint32 Flags) override
	{
		return Register(Name, EKind::String, *DefaultValue, Help, Flags);
	}

	void UnregisterConsoleObject(IConsoleVariable* Variable) override
	{
		if (!Variable)
			return;
		std::lock_guard<std::mutex> Lock(Mutex);
		for (auto It = Variables.begin(); It != Variables.end(); ++It)
		{
			// Searched by pointer, since the variable does not carry its name.
			if (It->second.get() == Variable)
			{
				if (--It->second->RegistrationCount == 0)
					Variables.erase(It);
				return;
			}
		}
	}

	IConsoleVariable* FindConsoleVariable(const TCHAR* Name) const override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		auto It = Variables.find(FString(Name ? Name : ""));
		return It == Variables.end() ? nullptr : It->second.get();
	}

	// True means the variable was set; false means it is not registered and the text waits in
	// Pending, where a later value for the same name replaces it.
	bool SetConsoleVariable(const TCHAR* Name, const TCHAR* Value, EConsoleVariableFlags SetBy) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		const FString Key(Name ? Name : "");
		auto It = Variables.find(Key);
		if (It != Variables.end())
		{
			It->second->Set(Value, SetBy);
			return true;
		}
		Pending[Key] = FString(Value ? Value : "");
		return false;
	}

	// "-cvar=" may occur many times, so tokens are checked one by one; "-dpcvars=" is read once as
	// a list, so "-dpcvars=a=1,b=2" sets a to 1 and b to 2. The list comes last and so wins for a
	// variable named in both.
	void ApplyCommandLine(const TCHAR* CommandLine) override
	{
		if (!CommandLine)
			return;
		const TCHAR* Cursor = CommandLine;
		FString Tok;
		while (FParse::Token(Cursor, Tok, false))
		{
			FString Assignment;
			// Stopping at separators is off, so a value may contain commas.
			if (FParse::Value(*Tok, TEXT("-cvar="), Assignment, false))
				ApplyAssignment(Assignment);
		}
		FString List;
		if (FParse::Value(CommandLine, TEXT("-dpcvars="), List, false))
		{
			TArray<FString> Parts;
			List.ParseIntoArray(Parts, TEXT(","), true);
			for (const FString& Part : Parts)
				ApplyAssignment(Part);
		}
	}

private:
	// Text without '=' is ignored. SetConsoleVariable locks Mutex, so it must not be held here.
	void ApplyAssignment(const FString& Assignment)
	{
		FString Name, Value;
		if (Assignment.Split(TEXT("="), &Name, &Value, ESearchCase::CaseSensitive))
			SetConsoleVariable(*Name.TrimStartAndEnd(), *Value.TrimStartAndEnd(), ECVF_SetByCommandline);
	}

	// The default goes through Set as text, so defaults and later values are parsed alike. If the
	// name already exists, the first registration's kind, value, help and flags stay.
	IConsoleVariable* Register(const TCHAR* Name, EKind Kind, const TCHAR* DefaultText, const TCHAR* Help, uint32 Flags)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		const FString Key(Name ? Name : "");
		auto Existing = Variables.find(Key);
		if (Existing != Variables.end())
		{
			// The same name registered twice shares one variable, which lives until both registrations are gone.
			++Existing->second->RegistrationCount;
			return Existing->second.get();
		}
		auto Var = std::make_unique<FConsoleVariable>(Kind, Help, Flags);
		Var->Set(DefaultText, ECVF_SetByConstructor);
		auto P = Pending.find(Key);
		if (P != Pending.end())
		{
			Var->Set(*P->second, ECVF_SetByCommandline);
			// Erased so that a later registration under this name starts from its own default.
			Pending.erase(P);
		}
		// The object sits behind a unique_ptr, so this pointer stays valid when the map grows.
		IConsoleVariable* Result = Var.get();
		Variables[Key] = std::move(Var);
		return Result;
	}

	mutable std::mutex Mutex;
	std::unordered_map<FString, std::unique_ptr<FConsoleVariable>> Variables;
	std::unordered_map<FString, FString> Pending;
};
} // namespace

void IConsoleVariable::Set(float InValue, EConsoleVariableFlags SetBy)
{
	// Goes through the text form, so the variable's own Kind decides how the number is stored.
	Set(fmt::format("{}", InValue).c_str(), SetBy);
}

IConsoleManager& IConsoleManager::Get()
{
	// Never destroyed: module statics unregister during process exit, after ordinary statics may be gone.
	static FConsoleManager* Manager = new FConsoleManager();
	return *Manager;
}
