// Fuzz target of the session document reader: any JSON the matchmaking service or an invite could send is read into
// a session (as its owner and not), into the registration view and attribute by attribute, without a crash, a
// sanitizer report or a leak, and the numbers it reads stay within their ranges.
#include "Core/OnlineSubsystemJixLog.h"
#include "Json.h"
#include "Session/NamedOnlineSessionJix.h"
#include "Session/OnlineSessionInfoJix.h"
#include "Session/OnlineSessionJsonJix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The online module's category, which the reader logs to; the target links the reader alone.
DEFINE_LOG_CATEGORY_PREFIXED(LogOnline, TEXT("JIX: "));

namespace
{
[[noreturn]] void Fail(const char* What)
{
	std::fprintf(stderr, "SessionDocumentFuzz: %s\n", What);
	std::abort();
}

void ReadAs(const TSharedPtr<FJsonObject>& Object, bool bOwner)
{
	FSessionDocumentContextJix Context;
	Context.InstanceName = FName(TEXT("FuzzInstance"));
	FNamedOnlineSessionJix Session(FName(TEXT("Fuzz")), FOnlineSessionSettings());
	auto Info = MakeShared<FOnlineSessionInfoJix>();
	Info->HostAddr = MakeShared<FInternetAddr>();
	Session.SessionInfo = Info;
	Session.RegisteredPlayers.Add(FUniqueNetIdString::Create(TEXT("p1")));
	ReadSession(Context, Object, &Session, bOwner);
	if (Info->HostAddr->GetPort() < 0)
	{
		Fail("a negative port was taken");
	}
	ReadSessionForConnectionCounts(Context, Object, &Session, bOwner);
	TSharedPtr<FJsonObject> Attributes;
	if (Object->TryGetObjectField(TEXT("attributes"), Attributes) && Attributes.IsValid())
	{
		FOnlineSessionSettings Settings;
		for (const auto& Member : Attributes->Values)
		{
			ReadSessionSetting(Member.Key, Attributes, Settings);
		}
	}
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// Only errors: the reader's warnings for every odd input would drown the run.
	LogOnline.SetVerbosity(ELogVerbosity::Error);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const FString Text(std::string(reinterpret_cast<const char*>(Data), Size));
	TSharedPtr<FJsonObject> Object;
	if (!FJsonSerializer::Deserialize(TJsonReaderFactory<>::Create(Text), Object) || !Object.IsValid())
	{
		return 0;
	}
	ReadAs(Object, true);
	ReadAs(Object, false);
	return 0;
}
