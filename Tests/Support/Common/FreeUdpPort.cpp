// POSIX headers first: the platform's check macros would clash with their identifiers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"

// Binding to port 0 lets the system pick a free port, which getsockname then reads back. The
// socket is closed before returning, so the number is not reserved for the caller.
int32 JixTest::FreeUdpPort()
{
	const int Socket = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in Address = {};
	Address.sin_family = AF_INET;
	socklen_t Length = sizeof(Address);
	EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
	EXPECT_EQ(getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
	close(Socket);
	return ntohs(Address.sin_port);
}

JixTest::FExclusiveUdpPort::FExclusiveUdpPort(int32 Port) : Socket(socket(AF_INET, SOCK_DGRAM, 0))
{
	sockaddr_in Address = {};
	Address.sin_family = AF_INET;
	Address.sin_port = htons(uint16(Port));
	// Failure of either call is reported through IsBound, not thrown.
	bBound = Socket >= 0 && bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
}

JixTest::FExclusiveUdpPort::~FExclusiveUdpPort()
{
	// Closes the descriptor even when bind failed.
	if (Socket >= 0)
	{
		close(Socket);
	}
}
