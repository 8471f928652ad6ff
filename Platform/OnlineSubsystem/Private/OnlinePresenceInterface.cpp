/*
 * Maps a presence state to a fixed name; a value outside the listed states falls through the
 * switch to "Unknown".
 */
#include "Interfaces/OnlinePresenceInterface.h"

const TCHAR* EOnlinePresenceState::ToString(Type State)
{
	switch (State)
	{
	case Online:
		return TEXT("Online");
	case Offline:
		return TEXT("Offline");
	case Away:
		return TEXT("Away");
	case ExtendedAway:
		return TEXT("ExtendedAway");
	case DoNotDisturb:
		return TEXT("DoNotDisturb");
	case Chat:
		return TEXT("Chat");
	}
	return TEXT("Unknown");
}
