// The analytics build type of this process: which kind of build reports analytics.
// Read from the command line value "ANALYTICSBUILDTYPE=" (Development, Test, Debug, Release); without it a
// development build. Any thread may read it.
#pragma once

#include "CoreMinimal.h"

enum class EAnalyticsBuildType : uint8
{
	Development,
	Test,
	Debug,
	Release,
};

const TCHAR* LexToString(EAnalyticsBuildType BuildType);

EAnalyticsBuildType GetAnalyticsBuildType();

// Tests: force a build type (or, with an unset optional, go back to the command line).
void SetAnalyticsBuildTypeForTests(TOptional<EAnalyticsBuildType> BuildType);
