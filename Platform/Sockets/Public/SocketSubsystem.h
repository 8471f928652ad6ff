// The socket subsystem: host queries and new internet addresses. Any thread; the host queries ask the operating
// system each time and keep no state.
#pragma once

#include "CoreMinimal.h"
#include "IPAddress.h"

#define PLATFORM_SOCKETSUBSYSTEM FName(TEXT("LINUX"))

class ISocketSubsystem
{
public:
	virtual ~ISocketSubsystem() = default;

	// The default subsystem for NAME_None and for "LINUX"; null for any other name.
	static ISocketSubsystem* Get(const FName& SubsystemName = NAME_None);

	virtual TSharedRef<FInternetAddr> CreateInternetAddr(uint32 Address = 0, uint32 Port = 0);
	// The machine's host name; false when the system gives none.
	virtual bool GetHostName(FString& OutHostName);
	// The first IPv4 address of an interface that is up and not loopback; an invalid address (0.0.0.0) when there is
	// none. bCanBindAll tells that binding to any address works on this platform.
	virtual TSharedRef<FInternetAddr> GetLocalHostAddr(bool& bCanBindAll);

	// Tests: the address GetLocalHostAddr reports instead of the system's (an unset value restores the system's).
	void SetLocalHostAddrForTests(const TOptional<uint32>& InAddress) { LocalHostOverride = InAddress; }

private:
	TOptional<uint32> LocalHostOverride;
};
