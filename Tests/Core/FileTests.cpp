/*
 * Checks the file manager, the whole-file load and save helpers, and the path functions, the first
 * two against a real directory on disk. The FileTest fixture points the global project directory
 * at a temporary root, so the paths built from FPaths end up below it, and puts the old one back
 * afterwards. The path tests at the end work on text alone and use no fixture.
 */
#include "FileManager.h"

#include "TestSupport.h"

#include <unistd.h>

#include <filesystem>

namespace
{
// Gives each test an empty project root. The project directory is global state, so it must be
// saved before it is changed and restored even though the tests themselves change it again.
class FileTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// The process id and the test's name keep runs at the same time, and tests within one run,
		// out of each other's files.
		Root =
		    (std::filesystem::temp_directory_path() / ("jix-files-" + std::to_string(::getpid()) + "-" +
		                                               testing::UnitTest::GetInstance()->current_test_info()->name()))
		        .string() +
		    "/";
		// A run that was cut short never reached TearDown, and a process id can come round again,
		// so leftovers are removed first.
		std::filesystem::remove_all(Root);
		SavedProjectDir = FPaths::ProjectDir();
		FPaths::SetProjectDir(FString(Root));
	}
	void TearDown() override
	{
		FPaths::SetProjectDir(SavedProjectDir);
		std::filesystem::remove_all(Root);
	}
	std::string Root;
	FString SavedProjectDir;
};

TEST_F(FileTest, DirectoriesLiveUnderTheProjectRoot)
{
	EXPECT_STREQ(*FPaths::ProjectDir(), Root.c_str());
	EXPECT_STREQ(*FPaths::ProjectSavedDir(), (Root + "Saved/").c_str());
	EXPECT_STREQ(*FPaths::CloudDir(), (Root + "Saved/Cloud/").c_str());
	EXPECT_STREQ(*FPaths::ProjectPersistentDownloadDir(), (Root + "Saved/PersistentDownloadDir").c_str());
	EXPECT_STREQ(*FPaths::GamePersistentDownloadDir(), *FPaths::ProjectPersistentDownloadDir());
	// A root given without its final '/' gets one.
	FPaths::SetProjectDir(FString(Root.substr(0, Root.size() - 1)));
	EXPECT_STREQ(*FPaths::ProjectDir(), Root.c_str());
}

TEST_F(FileTest, SaveLoadSizeMoveDelete)
{
	IFileManager& FM = IFileManager::Get();
	const FString File = FPaths::CloudDir() + TEXT("user/a.bin");
	TArray<uint8> Bytes{0, 1, 2, 255, 10, 13};
	EXPECT_FALSE(FPaths::FileExists(File));
	// A missing file has size -1, which keeps it apart from an empty one.
	EXPECT_EQ(FM.FileSize(*File), -1);
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(Bytes, *File)); // makes the directories
	EXPECT_TRUE(FPaths::FileExists(File));
	EXPECT_TRUE(FPaths::DirectoryExists(FPaths::CloudDir() + TEXT("user")));
	EXPECT_EQ(FM.FileSize(*File), 6);
	// The array starts with an element of its own to show that loading replaces the contents and
	// doesn't append.
	TArray<uint8> Loaded{9};
	ASSERT_TRUE(FFileHelper::LoadFileToArray(Loaded, *File));
	EXPECT_EQ(Loaded, Bytes);
	EXPECT_GT(FM.GetTimeStamp(*File), FDateTime(2020, 1, 1));

	const FString Moved = FPaths::Combine(FPaths::ProjectSavedDir(), TEXT("other"), TEXT("b.bin"));
	// The destination comes first and the source second. The folder "other" doesn't exist yet, so
	// Move has to make it.
	EXPECT_TRUE(FM.Move(*Moved, *File));
	EXPECT_FALSE(FM.FileExists(*File));
	EXPECT_EQ(FM.FileSize(*Moved), 6);
	EXPECT_FALSE(FM.Move(*Moved, *File)); // the source is gone
	EXPECT_TRUE(FM.Delete(*Moved, true));
	// With true as the second argument a missing file is a failure; without it, the call below
	// counts the file's absence as success.
	EXPECT_FALSE(FM.Delete(*Moved, true));
	EXPECT_TRUE(FM.Delete(*Moved)); // not required to exist

	// The last two bytes are one UTF-8 character, so this shows that text beyond ASCII comes back
	// unchanged.
	FString Text(TEXT("line one\ncaf\xC3\xA9"));
	const FString TextFile = FPaths::ProjectSavedDir() + TEXT("t.txt");
	ASSERT_TRUE(FFileHelper::SaveStringToFile(Text, *TextFile));
	FString Back;
	ASSERT_TRUE(FFileHelper::LoadFileToString(Back, *TextFile));
	EXPECT_STREQ(*Back, *Text);
	// A failed read leaves the output alone.
	FString Kept(TEXT("kept"));
	EXPECT_FALSE(FFileHelper::LoadFileToString(Kept, *(FPaths::ProjectSavedDir() + TEXT("missing.txt"))));
	EXPECT_FALSE(FFileHelper::LoadFileToString(Kept, *FPaths::ProjectSavedDir())); // a directory
	EXPECT_STREQ(*Kept, "kept");
}

TEST_F(FileTest, AFileBeyondAnArraysOrStringsCountIsRefusedWithAClearError)
{
	// Sparse: the sizes cost no disk and nothing is read.
	const FString Path = FPaths::ProjectSavedDir() + TEXT("huge.bin");
	ASSERT_TRUE(FFileHelper::SaveStringToFile(FString(TEXT("x")), *Path));
	// The first size is one more than an int32 can hold. The second is 2^32 + 1, which cut to 32
	// bits would be 1 and look harmless, so the limit must be checked on the full 64-bit size.
	for (const off_t Size : {off_t(2147483648LL), off_t(4294967297LL)})
	{
		// truncate lengthens the one-byte file with a hole.
		ASSERT_EQ(::truncate(*Path, Size), 0);
		FLogCapture Capture;
		TArray<uint8> Loaded{7};
		EXPECT_FALSE(FFileHelper::LoadFileToArray(Loaded, *Path));
		EXPECT_EQ(Loaded, TArray<uint8>{7});
		// The message must appear exactly once and name the file, its true size and the limit.
		EXPECT_EQ(Capture.Count(FString::Printf(TEXT("LoadFileToArray: %s is too large to load (%lld bytes, at most "
		                                             "2147483647)"),
		                                        *Path, (long long)Size)),
		          1);
		// A string counts its bytes in int32 as well.
		FString Text(TEXT("kept"));
		EXPECT_FALSE(FFileHelper::LoadFileToString(Text, *Path));
		EXPECT_STREQ(*Text, "kept");
		EXPECT_EQ(Capture.Count(FString::Printf(TEXT("LoadFileToString: %s is too large to load (%lld bytes, at most "
		                                             "2147483647)"),
		                                        *Path, (long long)Size)),
		          1);
	}
}

TEST_F(FileTest, FindFilesAndDirectoryTrees)
{
	IFileManager& FM = IFileManager::Get();
	const FString Dir = FPaths::Combine(FPaths::ProjectSavedDir(), TEXT("a/b/c"));
	EXPECT_FALSE(FM.MakeDirectory(*Dir)); // the parents are missing
	ASSERT_TRUE(FM.MakeDirectory(*Dir, true));
	for (const TCHAR* Name : {TEXT("one.json"), TEXT("two.JSON"), TEXT("three.txt")})
		ASSERT_TRUE(FFileHelper::SaveStringToFile(FString("x"), *(Dir / Name)));
	ASSERT_TRUE(FFileHelper::SaveStringToFile(FString("x"), *(FPaths::ProjectSavedDir() / TEXT("top.json"))));

	// The extension may be given with a dot, without one or as a wildcard, and in each form it
	// matches "two.JSON" too.
	for (const TCHAR* Ext : {TEXT(".json"), TEXT("json"), TEXT("*.json")})
	{
		SCOPED_TRACE(Ext);
		TArray<FString> Found;
		FM.FindFiles(Found, *Dir, Ext);
		Found.Sort();
		EXPECT_EQ(Found, (TArray<FString>{"one.json", "two.JSON"}));
	}
	TArray<FString> All;
	FM.FindFiles(All, *Dir);
	EXPECT_EQ(All.Num(), 3);
	TArray<FString> Wild;
	FM.FindFiles(Wild, *(Dir / TEXT("t*")), true, false);
	// The order of a directory listing isn't fixed, so results are sorted before they are
	// compared.
	Wild.Sort();
	EXPECT_EQ(Wild, (TArray<FString>{"three.txt", "two.JSON"}));
	TArray<FString> Deep;
	FM.FindFilesRecursive(Deep, *FPaths::ProjectSavedDir(), TEXT("*.json"), true, false);
	Deep.Sort();
	// Only one.json and top.json are found: unlike the extension filter above, the recursive
	// search leaves out "two.JSON". Sorted by full path, the one below "a" comes first.
	ASSERT_EQ(Deep.Num(), 2);
	EXPECT_TRUE(Deep[0].EndsWith(TEXT("/a/b/c/one.json")));
	EXPECT_TRUE(Deep[1].EndsWith(TEXT("/top.json")));

	// The second flag asks for the whole tree; the folder still holds b/c and its files.
	EXPECT_TRUE(FM.DeleteDirectory(*FPaths::Combine(FPaths::ProjectSavedDir(), TEXT("a")), true, true));
	EXPECT_FALSE(FM.DirectoryExists(*Dir));
}

struct FPathCase
{
	const char* Path;
	const char* Clean;
	const char* Base;
	const char* Extension;
	const char* Dir;
};

TEST(Paths, NameParts)
{
	// Only the last dot splits off the extension, so "c.tar.gz" has the base "c.tar". A dot in a
	// folder name doesn't count, and a path ending in '/' has an empty file name.
	const FPathCase Cases[] = {
	    {"/a/b/c.txt", "c.txt", "c", "txt", "/a/b"},   {"c.tar.gz", "c.tar.gz", "c.tar", "gz", ""},
	    {"/a.dir/file", "file", "file", "", "/a.dir"}, {"dir/", "", "", "", "dir"},
	    {"noext", "noext", "noext", "", ""},
	};
	for (const FPathCase& C : Cases)
	{
		SCOPED_TRACE(C.Path);
		const FString P(C.Path);
		EXPECT_STREQ(*FPaths::GetCleanFilename(P), C.Clean);
		EXPECT_STREQ(*FPaths::GetBaseFilename(P), C.Base);
		EXPECT_STREQ(*FPaths::GetExtension(P), C.Extension);
		EXPECT_STREQ(*FPaths::GetPath(P), C.Dir);
	}
	EXPECT_STREQ(*FPaths::GetExtension(FString("x.json"), true), ".json");
	EXPECT_STREQ(*FPaths::ChangeExtension(FString("/d/x.json"), FString("txt")), "/d/x.txt");
	// Parts are joined by a single '/', however many they bring along, and an empty part adds
	// none.
	EXPECT_STREQ(*FPaths::Combine(FString("a/"), TEXT("/b"), TEXT("c"), TEXT(""), TEXT("d.txt")), "a/b/c/d.txt");
	FString Messy(TEXT("/a/./b/../c//d/"));
	EXPECT_TRUE(FPaths::CollapseRelativeDirectories(Messy));
	// "." is dropped, ".." takes "b" with it, and the double '/' becomes one; the final '/' stays.
	EXPECT_STREQ(*Messy, "/a/c/d/");
	FString Climb(TEXT("a/../../b"));
	// The first ".." uses up "a" and the second has nothing left to climb from, so the call fails.
	EXPECT_FALSE(FPaths::CollapseRelativeDirectories(Climb));
	EXPECT_TRUE(FPaths::IsRelative(FString("a/b")));
	EXPECT_FALSE(FPaths::IsRelative(FString("/a/b")));
	EXPECT_FALSE(FPaths::IsRelative(FPaths::ConvertRelativePathToFull(FString("x/../y"))));
}
} // namespace
