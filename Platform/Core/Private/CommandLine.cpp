/*
 * Keeps the process command line and parses switches out of it or out of other text. FParse reads
 * text in two ways: the Value overloads search for a match such as "Port=" and convert what
 * follows, while Token walks the text piece by piece and Param builds on it. Both ways understand
 * quotes, so a value may hold blanks. Output arguments of the Value overloads stay unchanged when
 * nothing matches.
 */
#include "CommandLine.h"

#include "Name.h"

#include <cstring>
#include <mutex>

namespace
{
struct FCommandLineState
{
	std::mutex Mutex;
	std::string Current;
	std::string Original;
	bool bOriginalSet = false;
};

FCommandLineState& GetState()
{
	// Built on first use, so static initialisers in other files can already set or read the
	// command line.
	static FCommandLineState State;
	return State;
}

bool IsNameChar(char C)
{
	return FChar::IsAlnum(C) || C == '_';
}

// The text right after the first proper occurrence of Match, or null.
const TCHAR* FindValueStart(const TCHAR* Stream, const TCHAR* Match)
{
	if (!Stream || !Match || !*Match)
		return nullptr;
	const size_t MatchLen = std::strlen(Match);
	// Text inside quotes is another switch's value, never a match of its own.
	bool bInQuotes = false;
	for (const TCHAR* P = Stream; *P; ++P)
	{
		if (*P == '"')
		{
			bInQuotes = !bInQuotes;
			continue;
		}
		if (bInQuotes || FCString::Strnicmp(P, Match, MatchLen) != 0)
			continue;
		// The match must not continue a longer name: "Port=" is found in "-Port=7777" but not in
		// "-ServerPort=7777".
		if (P == Stream || !IsNameChar(P[-1]))
			return P + MatchLen;
	}
	return nullptr;
}

// Quoted text runs to the next quote or the end, separators included; unquoted text stops at
// whitespace and, on request, at ',' or ')'. An empty result still counts as a found value.
FString ValueText(const TCHAR* Start, bool bShouldStopOnSeparator)
{
	if (*Start == '"')
	{
		const TCHAR* End = Start + 1;
		while (*End && *End != '"')
			++End;
		return FString(Start + 1, int32(End - Start - 1));
	}
	const TCHAR* End = Start;
	while (*End && !FChar::IsWhitespace(*End) && (!bShouldStopOnSeparator || (*End != ',' && *End != ')')))
		++End;
	return FString(Start, int32(End - Start));
}
} // namespace

// The pointer refers to the stored string, so it must not be kept across Set or Append.
const TCHAR* FCommandLine::Get()
{
	return GetState().Current.c_str();
}

bool FCommandLine::Set(const TCHAR* NewCommandLine)
{
	FCommandLineState& State = GetState();
	std::lock_guard<std::mutex> Lock(State.Mutex);
	State.Current = NewCommandLine ? NewCommandLine : "";
	// Only the first Set fills Original; later Set and Append calls change Current alone.
	if (!State.bOriginalSet)
	{
		State.Original = State.Current;
		State.bOriginalSet = true;
	}
	return true;
}

void FCommandLine::Append(const TCHAR* AppendString)
{
	FCommandLineState& State = GetState();
	std::lock_guard<std::mutex> Lock(State.Mutex);
	if (AppendString)
		State.Current += AppendString;
}

const TCHAR* FCommandLine::GetOriginal()
{
	return GetState().Original.c_str();
}

FString FCommandLine::BuildFromArgV(int32 ArgC, char** ArgV)
{
	std::string Out;
	for (int32 I = 1; I < ArgC; ++I)
	{
		if (!Out.empty())
			Out += ' ';
		const std::string Arg = ArgV[I] ? ArgV[I] : "";
		const size_t Space = Arg.find(' ');
		// An argument that already holds a quote is passed on as it is, since added quotes would
		// pair up wrongly with its own.
		if (Space == std::string::npos || Arg.find('"') != std::string::npos)
			Out += Arg;
		else
		{
			// Quote only the value of "Name=Value with blanks", so FParse::Value still finds "Name=".
			const size_t Eq = Arg.find('=');
			if (Eq != std::string::npos && Eq < Space)
				Out += Arg.substr(0, Eq + 1) + '"' + Arg.substr(Eq + 1) + '"';
			else
				Out += '"' + Arg + '"';
		}
	}
	return FString(std::move(Out));
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, FString& Value, bool bShouldStopOnSeparator)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	Value = ValueText(Start, bShouldStopOnSeparator);
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, int32& Value)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	// Converts straight from the stream, so true means that Match was found, not that a number
	// followed.
	Value = FCString::Atoi(Start);
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, uint32& Value)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	Value = uint32(FCString::Strtoui64(Start, nullptr, 10));
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, int64& Value)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	Value = FCString::Atoi64(Start);
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, uint64& Value)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	Value = FCString::Strtoui64(Start, nullptr, 10);
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, float& Value)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	Value = FCString::Atof(Start);
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, double& Value)
{
	const TCHAR* Start = FindValueStart(Stream, Match);
	if (!Start)
		return false;
	Value = FCString::Atod(Start);
	return true;
}

bool FParse::Value(const TCHAR* Stream, const TCHAR* Match, FName& Name)
{
	FString Text;
	if (!Value(Stream, Match, Text))
		return false;
	Name = FName(*Text);
	return true;
}

bool FParse::Bool(const TCHAR* Stream, const TCHAR* Match, bool& OnOff)
{
	FString Text;
	if (!Value(Stream, Match, Text))
		return false;
	OnOff = FCString::ToBool(*Text);
	return true;
}

bool FParse::Param(const TCHAR* Stream, const TCHAR* Param)
{
	if (!Stream || !Param || !*Param)
		return false;
	const TCHAR* Cursor = Stream;
	FString Tok;
	while (Token(Cursor, Tok, false))
	{
		const TCHAR* T = *Tok;
		// One leading '-' or '/' is optional and the rest must match as a whole: "-log" satisfies
		// "log", "-logfile=x" does not.
		if (*T == '-' || *T == '/')
			++T;
		if (FCString::Stricmp(T, Param) == 0)
			return true;
	}
	return false;
}

// Stream moves past the command and the blanks after it only on success, so a caller can try one
// command after another.
bool FParse::Command(const TCHAR** Stream, const TCHAR* Match, bool /*bParseMightTriggerExecution*/)
{
	if (!Stream || !*Stream || !Match)
		return false;
	const TCHAR* P = *Stream;
	while (*P == ' ' || *P == '\t')
		++P;
	const size_t Len = std::strlen(Match);
	// Strnicmp has matched Len characters, so P[Len] is at most the terminator; a name character
	// there means a longer word, as in "opened" for "open".
	if (FCString::Strnicmp(P, Match, Len) != 0 || IsNameChar(P[Len]))
		return false;
	P += Len;
	while (*P == ' ' || *P == '\t')
		++P;
	*Stream = P;
	return true;
}

// Returns false when Str is null or no token is left; an empty quoted token gives true with an
// empty Arg. Str moves past what was read, so repeated calls walk the text. Escapes count only in
// a token that starts with a quote.
bool FParse::Token(const TCHAR*& Str, FString& Arg, bool bUseEscape)
{
	Arg.Empty();
	if (!Str)
		return false;
	while (*Str && FChar::IsWhitespace(*Str))
		++Str;
	if (!*Str)
		return false;
	std::string Out;
	if (*Str == '"')
	{
		++Str;
		while (*Str && *Str != '"')
		{
			if (bUseEscape && *Str == '\\' && Str[1])
				++Str;
			Out += *Str++;
		}
		if (*Str == '"')
			++Str;
	}
	else
	{
		// A token may hold a quoted part ("Name="a b"") which keeps its blanks.
		bool bInQuotes = false;
		while (*Str && (bInQuotes || !FChar::IsWhitespace(*Str)))
		{
			if (*Str == '"')
				bInQuotes = !bInQuotes;
			Out += *Str++;
		}
	}
	Arg = FString(std::move(Out));
	return true;
}

// The end of the text and an empty quoted token both give an empty string here.
FString FParse::Token(const TCHAR*& Str, bool bUseEscape)
{
	FString Out;
	Token(Str, Out, bUseEscape);
	return Out;
}
