// Runs one of the build's programs as a child process (no shell) and collects its exit status and output, with a
// bounded wait: a child that outlives it is killed and reported as timed out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace JixTest
{
struct FProgramResult
{
	// The exit status; -1 when the program could not be started or did not exit by itself.
	int ExitCode = -1;
	bool bTimedOut = false;
	std::string StdOut;
	// Empty when the streams were merged into StdOut.
	std::string StdErr;
};

enum class EProgramStreams
{
	Separate,
	// stderr goes into StdOut, so lines of both keep their order.
	Merged,
};

// The folder of the build's programs: "JIX_BIN_DIR" when set (ctest sets it), else the suite's own folder, where
// the build puts every program; empty only when neither is known.
inline std::string GetBinDir()
{
	const char* BinDir = std::getenv("JIX_BIN_DIR");
	if (BinDir && *BinDir)
	{
		return std::string(BinDir);
	}
	char Self[4096] = {};
	const ssize_t Length = readlink("/proc/self/exe", Self, sizeof(Self) - 1);
	if (Length <= 0)
	{
		return std::string();
	}
	const std::string Path(Self, size_t(Length));
	const size_t Slash = Path.rfind('/');
	return Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
}

inline FProgramResult RunProgram(const std::string& Path, const std::vector<std::string>& Args,
                                 EProgramStreams Streams = EProgramStreams::Separate, double MaxSeconds = 120.0)
{
	FProgramResult Result;
	int OutPipe[2] = {-1, -1};
	int ErrPipe[2] = {-1, -1};
	if (pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0)
	{
		for (int Fd : {OutPipe[0], OutPipe[1], ErrPipe[0], ErrPipe[1]})
		{
			if (Fd >= 0)
			{
				close(Fd);
			}
		}
		return Result;
	}
	// Everything the child needs is made before the fork: a threaded parent's child may only call exec-safe code.
	std::vector<char*> Argv;
	Argv.push_back(const_cast<char*>(Path.c_str()));
	for (const std::string& Arg : Args)
	{
		Argv.push_back(const_cast<char*>(Arg.c_str()));
	}
	Argv.push_back(nullptr);
	const int ChildErr = Streams == EProgramStreams::Merged ? OutPipe[1] : ErrPipe[1];

	const pid_t Child = fork();
	if (Child == 0)
	{
		dup2(OutPipe[1], STDOUT_FILENO);
		dup2(ChildErr, STDERR_FILENO);
		execv(Path.c_str(), Argv.data());
		_exit(127);
	}
	close(OutPipe[1]);
	close(ErrPipe[1]);
	if (Child < 0)
	{
		close(OutPipe[0]);
		close(ErrPipe[0]);
		return Result;
	}

	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxSeconds);
	pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
	std::string* Sinks[2] = {&Result.StdOut, &Result.StdErr};
	int Open = 2;
	while (Open > 0)
	{
		const auto Left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
		if (Left <= 0)
		{
			Result.bTimedOut = true;
			kill(Child, SIGKILL);
			break;
		}
		if (poll(Fds, 2, int(Left)) < 0)
		{
			continue;
		}
		for (int Index = 0; Index < 2; ++Index)
		{
			if (Fds[Index].fd < 0 || (Fds[Index].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
			{
				continue;
			}
			char Buffer[4096];
			const ssize_t Read = read(Fds[Index].fd, Buffer, sizeof(Buffer));
			if (Read > 0)
			{
				Sinks[Index]->append(Buffer, size_t(Read));
			}
			else if (Read < 0 && errno == EINTR)
			{
				continue;
			}
			else
			{
				close(Fds[Index].fd);
				Fds[Index].fd = -1;
				--Open;
			}
		}
	}
	for (const pollfd& Fd : Fds)
	{
		if (Fd.fd >= 0)
		{
			close(Fd.fd);
		}
	}
	int Status = 0;
	if (waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && !Result.bTimedOut)
	{
		Result.ExitCode = WEXITSTATUS(Status);
	}
	return Result;
}
} // namespace JixTest
