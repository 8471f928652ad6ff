/*
 * Works out the analytics build type afresh on each call: a type forced by tests wins, then the
 * command line value, then Development.
 */
#include "Analytics.h"

#include "CommandLine.h"

#include <mutex>

namespace
{
std::mutex GBuildTypeMutex;
TOptional<EAnalyticsBuildType> GForcedBuildType;
} // namespace

const TCHAR* LexToString(EAnalyticsBuildType BuildType)
{
	switch (BuildType)
	{
	case EAnalyticsBuildType::Development:
		return TEXT("Development");
	case EAnalyticsBuildType::Test:
		return TEXT("Test");
	case EAnalyticsBuildType::Debug:
		return TEXT("Debug");
	case EAnalyticsBuildType::Release:
		return TEXT("Release");
	}
	// Reached only by a value outside the four enumerators, such as one cast from an integer.
	return TEXT("Development");
}

EAnalyticsBuildType GetAnalyticsBuildType()
{
	{
		std::lock_guard<std::mutex> Lock(GBuildTypeMutex);
		if (GForcedBuildType.IsSet())
		{
			return GForcedBuildType.GetValue();
		}
	}
	FString Value;
	if (FParse::Value(FCommandLine::Get(), TEXT("ANALYTICSBUILDTYPE="), Value))
	{
		for (EAnalyticsBuildType Type : {EAnalyticsBuildType::Development, EAnalyticsBuildType::Test,
		                                 EAnalyticsBuildType::Debug, EAnalyticsBuildType::Release})
		{
			// Only the names LexToString returns can match, so an absent or unknown value such as
			// "Nightly" falls through to Development.
			if (Value == LexToString(Type))
			{
				return Type;
			}
		}
	}
	return EAnalyticsBuildType::Development;
}

void SetAnalyticsBuildTypeForTests(TOptional<EAnalyticsBuildType> BuildType)
{
	std::lock_guard<std::mutex> Lock(GBuildTypeMutex);
	GForcedBuildType = BuildType;
}
