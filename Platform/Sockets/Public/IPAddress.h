// An IPv4 internet address with a port, as sessions advertise and read them. A plain value; safe to copy between
// threads, no threading rules beyond those of its owner.
#pragma once

#include "CoreMinimal.h"

class FInternetAddr
{
public:
	FInternetAddr() = default;
	FInternetAddr(uint32 InAddress, int32 InPort) : Address(InAddress), Port(InPort) {}
	virtual ~FInternetAddr() = default;

	// The address as one number whose most significant byte is the first octet.
	void SetIp(uint32 InAddress) { Address = InAddress; }
	void GetIp(uint32& OutAddress) const { OutAddress = Address; }
	uint32 GetIp() const { return Address; }
	// Dotted IPv4 text ("a.b.c.d", optionally ":port"); bIsValid tells whether it parsed. A text that does not parse
	// leaves the address as it was.
	void SetIp(const TCHAR* InAddress, bool& bIsValid);
	void SetPort(int32 InPort) { Port = InPort; }
	int32 GetPort() const { return Port; }
	void SetAnyAddress() { Address = 0; }
	// "a.b.c.d", with ":port" when asked for.
	FString ToString(bool bAppendPort) const;
	// An address other than 0.0.0.0.
	bool IsValid() const { return Address != 0; }
	bool operator==(const FInternetAddr& Other) const { return Address == Other.Address && Port == Other.Port; }

private:
	uint32 Address = 0;
	int32 Port = 0;
};
