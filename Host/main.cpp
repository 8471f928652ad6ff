#include "HostApp.h"

#include "CommandLine.h"

int main(int argc, char** argv)
{
	FCommandLine::Set(*FCommandLine::BuildFromArgV(argc, argv));
	FHostApp App(FHostApp::ParseOptions(FCommandLine::Get()));
	return App.Run();
}
