/*
 * Converts IPv4 addresses between text and number, and answers what this machine is called and
 * which address it has. Addresses are held in host byte order, so they are converted wherever they
 * meet the system's socket structures.
 */
#include "SocketSubsystem.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

void FInternetAddr::SetIp(const TCHAR* InAddress, bool& bIsValid)
{
	// Each early return leaves the old address and port untouched, since both are assigned only
	// after all the text has parsed.
	bIsValid = false;
	if (InAddress == nullptr)
	{
		return;
	}
	FString Text(InAddress);
	FString HostPart = Text;
	// Text without a port keeps the current one.
	int32 NewPort = Port;
	int32 Colon = INDEX_NONE;
	if (Text.FindLastChar(TEXT(':'), Colon))
	{
		HostPart = Text.Left(Colon);
		const FString PortPart = Text.Mid(Colon + 1);
		char* End = nullptr;
		const long Parsed = std::strtol(*PortPart, &End, 10);
		if (PortPart.IsEmpty() || End == nullptr || *End != '\0' || Parsed < 0 || Parsed > 65535)
		{
			return;
		}
		NewPort = int32(Parsed);
	}
	in_addr Parsed{};
	if (inet_pton(AF_INET, *HostPart, &Parsed) != 1)
	{
		return;
	}
	Address = ntohl(Parsed.s_addr);
	Port = NewPort;
	bIsValid = true;
}

FString FInternetAddr::ToString(bool bAppendPort) const
{
	// The most significant byte comes first: 0x0A000005 prints as 10.0.0.5.
	FString Text = FString::Printf(TEXT("%u.%u.%u.%u"), (Address >> 24) & 0xFF, (Address >> 16) & 0xFF,
	                               (Address >> 8) & 0xFF, Address & 0xFF);
	if (bAppendPort)
	{
		Text += FString::Printf(TEXT(":%d"), Port);
	}
	return Text;
}

ISocketSubsystem* ISocketSubsystem::Get(const FName& SubsystemName)
{
	static ISocketSubsystem DefaultSubsystem;
	if (SubsystemName.IsNone() || SubsystemName == PLATFORM_SOCKETSUBSYSTEM)
	{
		return &DefaultSubsystem;
	}
	return nullptr;
}

TSharedRef<FInternetAddr> ISocketSubsystem::CreateInternetAddr(uint32 Address, uint32 Port)
{
	return MakeShared<FInternetAddr>(Address, int32(Port));
}

bool ISocketSubsystem::GetHostName(FString& OutHostName)
{
	char Buffer[HOST_NAME_MAX + 1] = {};
	// One byte is held back so that a truncated name still ends in a zero.
	if (gethostname(Buffer, sizeof(Buffer) - 1) != 0 || Buffer[0] == '\0')
	{
		return false;
	}
	OutHostName = FString(Buffer);
	return true;
}

TSharedRef<FInternetAddr> ISocketSubsystem::GetLocalHostAddr(bool& bCanBindAll)
{
	bCanBindAll = true;
	TSharedRef<FInternetAddr> Result = CreateInternetAddr();
	if (LocalHostOverride.IsSet())
	{
		Result->SetIp(LocalHostOverride.GetValue());
		return Result;
	}
	ifaddrs* Interfaces = nullptr;
	if (getifaddrs(&Interfaces) != 0)
	{
		return Result;
	}
	for (ifaddrs* Entry = Interfaces; Entry != nullptr; Entry = Entry->ifa_next)
	{
		// ifa_addr is null for interfaces without an address, so it is tested before its family is
		// read.
		if (Entry->ifa_addr == nullptr || Entry->ifa_addr->sa_family != AF_INET || (Entry->ifa_flags & IFF_UP) == 0 ||
		    (Entry->ifa_flags & IFF_LOOPBACK) != 0)
		{
			continue;
		}
		Result->SetIp(ntohl(reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr)->sin_addr.s_addr));
		// The first match wins, in the system's order. Leaving by break rather than return lets
		// the list be freed below.
		break;
	}
	freeifaddrs(Interfaces);
	return Result;
}
