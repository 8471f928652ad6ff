/*
 * Formats the password flag of a chat room config as text.
 */
#include "Interfaces/OnlineChatInterface.h"

FString FChatRoomConfig::ToDebugString() const
{
	return FString::Printf(TEXT("bPasswordRequired=%s"), bPasswordRequired ? TEXT("true") : TEXT("false"));
}
