// A plug-in for the module manager tests: exports InitializeModule and reports its life through console variables.
#include "ConsoleManager.h"
#include "ModuleManager.h"

namespace
{
// Registered while the library is loaded; gone once it is closed.
TAutoConsoleVariable<int32> CVarPluginLoaded(TEXT("CoreTestPlugin.Loaded"), 1,
                                             TEXT("Present while the plug-in is loaded"));

void SetState(int32 State)
{
	if (IConsoleVariable* Var = IConsoleManager::Get().FindConsoleVariable(TEXT("CoreTestPlugin.State")))
		Var->Set(State);
}

class FCoreTestPluginModule : public IModuleInterface
{
public:
	void StartupModule() override { SetState(1); }
	void PreUnloadCallback() override { SetState(2); }
	void ShutdownModule() override { SetState(3); }
	bool SupportsDynamicReloading() override { return false; }
};
} // namespace

extern "C" __attribute__((visibility("default"))) IModuleInterface* InitializeModule()
{
	return new FCoreTestPluginModule();
}
