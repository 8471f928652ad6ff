// Console variables: named int32/float/bool/FString settings registered at load (usually through a static
// TAutoConsoleVariable) with a default and a help text. Values may be read from any thread; set them from the game
// thread (tests and the host's command line do). A value set before its variable is registered (the host applies
// its command line before plug-ins load) is kept and applied at registration.
#pragma once

#include "CoreTypes.h"
#include "String.h"

#include <type_traits>

enum EConsoleVariableFlags : uint32
{
	ECVF_Default = 0,
	ECVF_Cheat = 0x1,
	ECVF_ReadOnly = 0x4,
	ECVF_Unregistered = 0x8,
	ECVF_SetByConstructor = 0x0,
	ECVF_SetByCommandline = 0x10000,
	ECVF_SetByCode = 0x20000,
	ECVF_SetByConsole = 0x40000,
};

class IConsoleVariable
{
public:
	virtual ~IConsoleVariable() = default;
	// Sets from text: numbers parse their leading digits, a bool is true for "True"/"Yes"/"On"/non-zero.
	virtual void Set(const TCHAR* InValue, EConsoleVariableFlags SetBy = ECVF_SetByCode) = 0;
	virtual int32 GetInt() const = 0;
	virtual float GetFloat() const = 0;
	virtual bool GetBool() const = 0;
	virtual FString GetString() const = 0;
	virtual const TCHAR* GetHelp() const = 0;
	virtual EConsoleVariableFlags GetFlags() const = 0;

	void Set(int32 InValue, EConsoleVariableFlags SetBy = ECVF_SetByCode) { Set(*LexToString(InValue), SetBy); }
	void Set(float InValue, EConsoleVariableFlags SetBy = ECVF_SetByCode);
	void Set(bool InValue, EConsoleVariableFlags SetBy = ECVF_SetByCode)
	{
		Set(InValue ? TEXT("1") : TEXT("0"), SetBy);
	}
	void Set(const FString& InValue, EConsoleVariableFlags SetBy = ECVF_SetByCode) { Set(*InValue, SetBy); }
};

class IConsoleManager
{
public:
	static IConsoleManager& Get();
	virtual ~IConsoleManager() = default;

	virtual IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, int32 DefaultValue, const TCHAR* Help,
	                                                  uint32 Flags = ECVF_Default) = 0;
	virtual IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, float DefaultValue, const TCHAR* Help,
	                                                  uint32 Flags = ECVF_Default) = 0;
	virtual IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, bool DefaultValue, const TCHAR* Help,
	                                                  uint32 Flags = ECVF_Default) = 0;
	virtual IConsoleVariable* RegisterConsoleVariable(const TCHAR* Name, const FString& DefaultValue, const TCHAR* Help,
	                                                  uint32 Flags = ECVF_Default) = 0;
	// Deletes the variable; pointers to it become invalid.
	virtual void UnregisterConsoleObject(IConsoleVariable* Variable) = 0;
	// Name matched ignoring case; null when not registered.
	virtual IConsoleVariable* FindConsoleVariable(const TCHAR* Name) const = 0;
	// Sets a variable by name, or keeps the value for its registration. Returns true when it was registered.
	virtual bool SetConsoleVariable(const TCHAR* Name, const TCHAR* Value, EConsoleVariableFlags SetBy) = 0;
	// Applies "-cvar=Name=Value" switches and the "-dpcvars=Name=Value,Name2=Value2" list of a command line.
	virtual void ApplyCommandLine(const TCHAR* CommandLine) = 0;
};

namespace JixConsoleDetail
{
template <typename T> T GetValue(const IConsoleVariable* Var)
{
	if constexpr (std::is_same_v<T, int32>)
		return Var->GetInt();
	else if constexpr (std::is_same_v<T, float>)
		return Var->GetFloat();
	else if constexpr (std::is_same_v<T, bool>)
		return Var->GetBool();
	else
		return Var->GetString();
}
} // namespace JixConsoleDetail

// A console variable registered for as long as this object lives (a static in a module: from load to unload).
template <typename T> class TAutoConsoleVariable
{
	static_assert(std::is_same_v<T, int32> || std::is_same_v<T, float> || std::is_same_v<T, bool> ||
	                  std::is_same_v<T, FString>,
	              "console variables hold int32, float, bool or FString");

public:
	TAutoConsoleVariable(const TCHAR* Name, const T& DefaultValue, const TCHAR* Help, uint32 Flags = ECVF_Default)
	    : Variable(IConsoleManager::Get().RegisterConsoleVariable(Name, DefaultValue, Help, Flags))
	{
	}
	~TAutoConsoleVariable() { IConsoleManager::Get().UnregisterConsoleObject(Variable); }
	TAutoConsoleVariable(const TAutoConsoleVariable&) = delete;
	TAutoConsoleVariable& operator=(const TAutoConsoleVariable&) = delete;

	T GetValueOnGameThread() const { return JixConsoleDetail::GetValue<T>(Variable); }
	T GetValueOnAnyThread() const { return JixConsoleDetail::GetValue<T>(Variable); }
	IConsoleVariable* AsVariable() const { return Variable; }
	IConsoleVariable* operator->() const { return Variable; }
	IConsoleVariable& operator*() const { return *Variable; }

private:
	IConsoleVariable* Variable;
};
