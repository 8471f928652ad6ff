/*
 * Checks console variables through their life: constructing a TAutoConsoleVariable registers it
 * with the IConsoleManager singleton, text is converted to its own type on Set, and destruction
 * takes it out again. Values may also arrive by command line or by name, before the variable
 * exists. The manager outlives the single tests, so each test uses names of its own.
 */
#include "ConsoleManager.h"

#include "TestSupport.h"

namespace
{
TAutoConsoleVariable<int32> CVarTestPayloads(TEXT("Test.VerbosePayloads"), 1,
                                             TEXT("Enables verbose payloads\n1 Enables logging. 0 disables logging."));

TEST(ConsoleVariable, RegisteredAtLoadWithDefaultAndHelp)
{
	// The lookup is in lower case while the registration was not, so this also proves that names
	// ignore case.
	IConsoleVariable* Var = IConsoleManager::Get().FindConsoleVariable(TEXT("test.verbosepayloads"));
	ASSERT_NE(Var, nullptr);
	EXPECT_EQ(Var, CVarTestPayloads.AsVariable());
	EXPECT_EQ(CVarTestPayloads.GetValueOnGameThread(), 1);
	EXPECT_STREQ(Var->GetHelp(), "Enables verbose payloads\n1 Enables logging. 0 disables logging.");
	Var->Set(0);
	EXPECT_EQ(CVarTestPayloads.GetValueOnGameThread(), 0);
	EXPECT_EQ(CVarTestPayloads.GetValueOnAnyThread(), 0);
	Var->Set(TEXT("7"));
	EXPECT_EQ(CVarTestPayloads.GetValueOnGameThread(), 7);
	// The variable lives as long as the program, so its default is put back for later readers.
	Var->Set(1);
}

TEST(ConsoleVariable, KindsConvertOnSet)
{
	TAutoConsoleVariable<float> F(TEXT("Test.Float"), 0.5f, TEXT("f"));
	TAutoConsoleVariable<bool> B(TEXT("Test.Bool"), false, TEXT("b"));
	TAutoConsoleVariable<FString> S(TEXT("Test.String"), FString("abc"), TEXT("s"));
	EXPECT_FLOAT_EQ(F.GetValueOnGameThread(), 0.5f);
	EXPECT_FALSE(B.GetValueOnGameThread());
	EXPECT_STREQ(*S.GetValueOnGameThread(), "abc");
	F->Set(TEXT("2.25"));
	B->Set(TEXT("True"));
	S->Set(TEXT("x y"));
	EXPECT_FLOAT_EQ(F.GetValueOnGameThread(), 2.25f);
	// Reading a float variable as an integer drops the fraction: 2.25 gives 2.
	EXPECT_EQ(F->GetInt(), 2);
	EXPECT_TRUE(B.GetValueOnGameThread());
	EXPECT_STREQ(*S.GetValueOnGameThread(), "x y");
}

TEST(ConsoleVariable, UnregisteredWhenTheOwnerGoes)
{
	{
		TAutoConsoleVariable<int32> Scoped(TEXT("Test.Scoped"), 3, TEXT("scoped"));
		EXPECT_NE(IConsoleManager::Get().FindConsoleVariable(TEXT("Test.Scoped")), nullptr);
	}
	EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable(TEXT("Test.Scoped")), nullptr);
	// The same name registered twice shares one variable until both registrations are gone.
	auto* First = new TAutoConsoleVariable<int32>(TEXT("Test.Twice"), 1, TEXT("a"));
	{
		TAutoConsoleVariable<int32> Second(TEXT("Test.Twice"), 2, TEXT("b"));
		EXPECT_EQ(Second.AsVariable(), First->AsVariable());
	}
	// The second registration's default of 2 never replaced the value, and its end left the
	// variable registered for First.
	EXPECT_EQ(First->GetValueOnGameThread(), 1);
	delete First;
	EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable(TEXT("Test.Twice")), nullptr);
}

TEST(ConsoleVariable, CommandLineSetsNowAndLater)
{
	TAutoConsoleVariable<int32> Now(TEXT("Test.Now"), 1, TEXT("now"));
	IConsoleManager::Get().ApplyCommandLine(TEXT("-log -cvar=Test.Now=5 -dpcvars=Test.Later=9,Test.Other=2"));
	EXPECT_EQ(Now.GetValueOnGameThread(), 5);
	// A variable registered after the command line was applied starts with the command line's value.
	TAutoConsoleVariable<int32> Later(TEXT("Test.Later"), 1, TEXT("later"));
	EXPECT_EQ(Later.GetValueOnGameThread(), 9);
	// The name is unknown, so the call returns false, yet the value is kept: registering it next
	// starts at 4, not at the default 0.
	EXPECT_FALSE(IConsoleManager::Get().SetConsoleVariable(TEXT("Test.NotYet"), TEXT("4"), ECVF_SetByCode));
	TAutoConsoleVariable<int32> NotYet(TEXT("Test.NotYet"), 0, TEXT("not yet"));
	EXPECT_EQ(NotYet.GetValueOnGameThread(), 4);
}
} // namespace
