/*
 * Supplies the default behaviour of unique net ids and the names of login, connection and
 * environment states. Ids compare by size and raw bytes through virtual-style accessors, so the
 * text of an id plays no part in it.
 */
#include "OnlineSubsystemTypes.h"

#include <cstring>

FName FUniqueNetId::GetType() const
{
	// The base class has no type of its own.
	return NAME_None;
}

bool FUniqueNetId::Compare(const FUniqueNetId& Other) const
{
	const int32 Size = GetSize();
	// Type is not consulted: two ids of different types with equal bytes compare as equal here.
	// The size test comes first so that memcmp stays within both buffers, and two ids of size 0
	// are equal without their bytes being read.
	if (Size != Other.GetSize())
	{
		return false;
	}
	return Size == 0 || std::memcmp(GetBytes(), Other.GetBytes(), size_t(Size)) == 0;
}

FUniqueNetIdString::FUniqueNetIdString(const FString& InUniqueNetId) : UniqueNetIdStr(InUniqueNetId) {}

// Records a type along with the text; the constructor above leaves Type at its default.
FUniqueNetIdString::FUniqueNetIdString(const FString& InUniqueNetId, FName InType)
    : UniqueNetIdStr(InUniqueNetId), Type(InType)
{
}

const TCHAR* ELoginStatus::ToString(Type Status)
{
	switch (Status)
	{
	case NotLoggedIn:
		return TEXT("NotLoggedIn");
	case UsingLocalProfile:
		return TEXT("UsingLocalProfile");
	case LoggedIn:
		return TEXT("LoggedIn");
	}
	return TEXT("Unknown");
}

const TCHAR* EOnlineServerConnectionStatus::ToString(Type Status)
{
	switch (Status)
	{
	case Normal:
		return TEXT("Normal");
	case NotConnected:
		return TEXT("NotConnected");
	case Connected:
		return TEXT("Connected");
	case ConnectionDropped:
		return TEXT("ConnectionDropped");
	case NoNetworkConnection:
		return TEXT("NoNetworkConnection");
	case ServiceUnavailable:
		return TEXT("ServiceUnavailable");
	case UpdateRequired:
		return TEXT("UpdateRequired");
	case ServersTooBusy:
		return TEXT("ServersTooBusy");
	case DuplicateLoginDetected:
		return TEXT("DuplicateLoginDetected");
	case InvalidUser:
		return TEXT("InvalidUser");
	case NotAuthorized:
		return TEXT("NotAuthorized");
	case InvalidSession:
		return TEXT("InvalidSession");
	}
	return TEXT("Unknown");
}

const TCHAR* EOnlineEnvironment::ToString(Type Environment)
{
	switch (Environment)
	{
	case Development:
		return TEXT("Development");
	case Certification:
		return TEXT("Certification");
	case Production:
		return TEXT("Production");
	// Listed so that the switch covers this value by name; it shares the final return with values
	// outside the enum.
	case Unknown:
		break;
	}
	return TEXT("Unknown");
}
