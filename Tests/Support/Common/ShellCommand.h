// Runs a server script through the shell for the fixtures that start real servers (prosody, RabbitMQ).
#pragma once

#include "CoreMinimal.h"

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace JixTest
{
// The command's exit status (-1 when it could not run or did not exit); its merged output in Output when asked.
inline int RunShellCommand(const std::string& Command, std::string* Output = nullptr)
{
	FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
	if (!Pipe)
		return -1;
	char Buf[512];
	std::string Out;
	while (fgets(Buf, sizeof(Buf), Pipe))
		Out += Buf;
	const int Status = pclose(Pipe);
	if (Output)
		*Output = Out;
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// One shell word, whatever the text holds.
inline std::string ShellQuote(const FString& S)
{
	return "'" + S.Replace(TEXT("'"), TEXT("'\\''")).ToStdString() + "'";
}
} // namespace JixTest
