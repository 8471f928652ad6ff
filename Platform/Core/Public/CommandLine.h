// The process command line (FCommandLine) and the parser of switches and values in command lines and ini values
// (FParse). The host sets the command line once at start; tests may replace it. Set it from the game thread only;
// reading is safe from any thread while nobody sets it.
#pragma once

#include "CoreTypes.h"
#include "String.h"

class FName;

struct FCommandLine
{
	static const TCHAR* Get();
	// Replaces the whole command line.
	static bool Set(const TCHAR* NewCommandLine);
	// Adds text at the end (the caller supplies any separating blank).
	static void Append(const TCHAR* AppendString);
	// The command line as first set, before any Append.
	static const TCHAR* GetOriginal();
	// Joins argv[1..] into one line, quoting arguments that hold blanks.
	static FString BuildFromArgV(int32 ArgC, char** ArgV);
};

struct FParse
{
	// Finds Match (for example "TESKAPP=") in Stream, ignoring case; it must start Stream or follow a character that
	// is not a letter, digit or '_', outside any quoted text. The value after it ends at white space and, with
	// bShouldStopOnSeparator, at ',' or ')'; a value that starts with '"' runs to the next '"' and keeps any separator
	// inside. Returns false and leaves Value untouched when Match is absent.
	static bool Value(const TCHAR* Stream, const TCHAR* Match, FString& Value, bool bShouldStopOnSeparator = true);
	// Numbers take the leading digits of the value (0 when there are none), as Atoi/Atof do.
	static bool Value(const TCHAR* Stream, const TCHAR* Match, int32& Value);
	static bool Value(const TCHAR* Stream, const TCHAR* Match, uint32& Value);
	static bool Value(const TCHAR* Stream, const TCHAR* Match, int64& Value);
	static bool Value(const TCHAR* Stream, const TCHAR* Match, uint64& Value);
	static bool Value(const TCHAR* Stream, const TCHAR* Match, float& Value);
	static bool Value(const TCHAR* Stream, const TCHAR* Match, double& Value);
	static bool Value(const TCHAR* Stream, const TCHAR* Match, FName& Name);
	// As Bool below.
	static bool Value(const TCHAR* Stream, const TCHAR* Match, bool& OnOff) { return Bool(Stream, Match, OnOff); }
	// "True", "Yes", "On" and non-zero numbers are true; anything else false.
	static bool Bool(const TCHAR* Stream, const TCHAR* Match, bool& OnOff);

	// True when Stream holds the switch "-Param" (or "/Param" or the bare word Param) as a whole token, ignoring case.
	static bool Param(const TCHAR* Stream, const TCHAR* Param);

	// If *Stream starts (after blanks) with the word Match, ignoring case, moves *Stream past it and the blanks after
	// it and returns true.
	static bool Command(const TCHAR** Stream, const TCHAR* Match, bool bParseMightTriggerExecution = true);

	// Reads the next blank-separated token (a quoted token keeps its blanks, without the quotes); false at the end.
	static bool Token(const TCHAR*& Str, FString& Arg, bool bUseEscape = false);
	static FString Token(const TCHAR*& Str, bool bUseEscape = false);
};
