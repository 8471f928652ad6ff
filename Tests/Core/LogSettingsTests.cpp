/*
 * Sets log category verbosity through the engine ini and the command line, then reads it back from
 * live categories and captured lines. ApplyLogSettings handles the [Core.Log] section first and
 * -LogCmds second, and returns the accepted entries as text. Settings are remembered, so they also
 * reach categories made later. The ini section and the remembered settings outlive a single test,
 * so the fixture clears them.
 */
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "Logging.h"

#include "TestSupport.h"

#include <memory>

namespace
{
// TearDown runs after the categories local to a test body are gone. Only TearDown drops the
// remembered settings; without it they would apply to categories of the same name in a later test.
class LogSettingsTest : public testing::Test
{
protected:
	void SetUp() override { GConfig->EmptySection(TEXT("Core.Log"), GEngineIni); }
	void TearDown() override
	{
		GConfig->EmptySection(TEXT("Core.Log"), GEngineIni);
		FLogCategoryBase::ClearVerbositySettings();
	}
};

TEST_F(LogSettingsTest, IniSectionAndCommandLineSetCategoryVerbosity)
{
	FLogCategoryBase Online(TEXT("LogSettingsOnline"), ELogVerbosity::Log);
	FLogCategoryBase Http(TEXT("LogSettingsHttp"), ELogVerbosity::Log);
	// Starts at Warning so that the lower-case "log" in the ini makes a visible change.
	FLogCategoryBase Xmpp(TEXT("LogSettingsXmpp"), ELogVerbosity::Warning);
	FLogCategoryBase Untouched(TEXT("LogSettingsUntouched"), ELogVerbosity::Log);
	GConfig->LoadFromText(GEngineIni, TEXT("[Core.Log]\n"
	                                       "LogSettingsOnline=Verbose\n"
	                                       "LogSettingsXmpp=log\n"
	                                       "LogSettingsHttp=VeryVerbose\n"));
	// The command line wins over the ini; blanks around the entries do not matter.
	const TArray<FString> Applied = FLogCategoryBase::ApplyLogSettings(
	    TEXT("-client -LogCmds=\"LogSettingsHttp Warning,  logsettingsuntouched NoLogging\" -frames=3"));
	EXPECT_EQ(Online.GetVerbosity(), ELogVerbosity::Verbose);
	EXPECT_EQ(Xmpp.GetVerbosity(), ELogVerbosity::Log);
	EXPECT_EQ(Http.GetVerbosity(), ELogVerbosity::Warning);
	EXPECT_EQ(Untouched.GetVerbosity(), ELogVerbosity::NoLogging);
	// Three ini entries and two from the command line. LogSettingsHttp is listed twice, because
	// its ini entry is applied before the command line replaces it; index 3 is therefore the first
	// command line entry.
	ASSERT_EQ(Applied.Num(), 5);
	EXPECT_STREQ(*Applied[0], "LogSettingsOnline Verbose");
	EXPECT_STREQ(*Applied[3], "LogSettingsHttp Warning");

	// A category's lines follow its setting.
	FLogCapture Capture;
	UE_LOG(Online, Verbose, TEXT("online verbose line"));
	UE_LOG(Http, Log, TEXT("http log line"));
	UE_LOG(Http, Warning, TEXT("http warning line"));
	EXPECT_TRUE(Capture.Contains(TEXT("online verbose line")));
	EXPECT_FALSE(Capture.Contains(TEXT("http log line")));
	EXPECT_TRUE(Capture.Contains(TEXT("http warning line")));
}

TEST_F(LogSettingsTest, CategoryRegisteredLaterTakesItsSetting)
{
	// A plug-in's categories register when it is loaded, which may be after the settings were read.
	FLogCategoryBase::ApplyLogSettings(TEXT("-LogCmds=\"LogSettingsLater Verbose\""));
	auto Later = std::make_unique<FLogCategoryBase>(TEXT("LogSettingsLater"), ELogVerbosity::Log);
	// No such category existed when the settings were applied, so the constructor must have looked
	// up the remembered entry instead of keeping its default of Log.
	EXPECT_EQ(Later->GetVerbosity(), ELogVerbosity::Verbose);
	// The all-categories switch of the secret scanner still reaches it, and its reset goes back to the setting.
	FLogCategoryBase::SetAllVerbosity(ELogVerbosity::VeryVerbose);
	EXPECT_EQ(Later->GetVerbosity(), ELogVerbosity::VeryVerbose);
	FLogCategoryBase::ResetAllVerbosity();
	EXPECT_EQ(Later->GetVerbosity(), ELogVerbosity::Verbose);
	FLogCategoryBase::ClearVerbositySettings();
	// Clearing goes one step further than the reset: with no setting left, the category returns to
	// the default given to its constructor.
	EXPECT_EQ(Later->GetVerbosity(), ELogVerbosity::Log);
}

TEST_F(LogSettingsTest, BadEntriesAreSkippedWithAWarning)
{
	FLogCategoryBase Online(TEXT("LogSettingsBad"), ELogVerbosity::Log);
	GConfig->LoadFromText(GEngineIni, TEXT("[Core.Log]\nLogSettingsBad=Loud\n"));
	FLogCapture Capture;
	// The entries are a name without a level, a blank one, and one with an unknown level.
	const TArray<FString> Applied =
	    FLogCategoryBase::ApplyLogSettings(TEXT("-LogCmds=\"LogSettingsBad, , LogSettingsBad Shouty\""));
	EXPECT_EQ(Applied.Num(), 0);
	EXPECT_EQ(Online.GetVerbosity(), ELogVerbosity::Log);
	EXPECT_TRUE(Capture.Contains(TEXT("[Core.Log]: \"LogSettingsBad Loud\" is not \"Category Verbosity\"")))
	    << *Capture.Joined();
	// The blank before the closing quote is part of the message: name and level are joined by a
	// blank even when the level is empty.
	EXPECT_TRUE(Capture.Contains(TEXT("-LogCmds: \"LogSettingsBad \" is not"))) << *Capture.Joined();
	EXPECT_TRUE(Capture.Contains(TEXT("-LogCmds: \"LogSettingsBad Shouty\" is not"))) << *Capture.Joined();
}
} // namespace
