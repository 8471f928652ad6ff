#include "TestSupport.h"

#include <cstdlib>
#include <cstring>

bool JixTest::IsCI()
{
	const char* CI = std::getenv("CI");
	return CI && *CI && std::strcmp(CI, "false") != 0 && std::strcmp(CI, "0") != 0;
}

namespace
{
// Each test starts with a quiet console, a fresh ticker and the real clock, whatever the previous one left.
class FJixTestEnvironment : public ::testing::EmptyTestEventListener
{
	void OnTestStart(const ::testing::TestInfo&) override
	{
		FPlatformClock::SetReal();
		FEnsure::ResetForTests();
	}
	void OnTestEnd(const ::testing::TestInfo&) override { FPlatformClock::SetReal(); }
};
} // namespace

int main(int argc, char** argv)
{
	::testing::InitGoogleMock(&argc, argv);
	// Log lines reach stderr only when asked for (JIX_TEST_LOG=1); tests read them through FLogCapture.
	const char* Show = std::getenv("JIX_TEST_LOG");
	GLog->SetConsoleEnabled(Show && *Show == '1');
	::testing::UnitTest::GetInstance()->listeners().Append(new FJixTestEnvironment);
	return RUN_ALL_TESTS();
}
