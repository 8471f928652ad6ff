// Per-user XMPP connections: switching XMPP on, creating, finding and removing a user's connection, and filling in
// its server settings from the environment table and the ini.
#include "Core/BaseServiceJix.h"
#include "CommandLine.h"
#include "MathUtility.h"
#include "ConfigCacheIni.h"
#include "OnlineNotificationTransportManager.h"
#include "Messaging/OnlineNotificationTransportXmpp.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "XmppModule.h"

namespace
{
const TCHAR* const JixSection = TEXT("OnlineSubsystemJix");
const TCHAR* const XmppSection = TEXT("OnlineSubsystemJix.XMPP");

// The XMPP sections take their override from the command line alone.
FString GetXmppConfigOverride()
{
	FString Override;
	// The order is the priority: with both TESKENV=A and JIXCONFIG=B on the command line the
	// result is A. With none of the switches it is an empty string.
	for (const TCHAR* Switch : {TEXT("TESKAPP="), TEXT("TESKENV="), TEXT("JIXCONFIG=")})
	{
		FParse::Value(FCommandLine::Get(), Switch, Override);
		if (!Override.IsEmpty())
		{
			break;
		}
	}
	return Override;
}

// A key that is missing from the section leaves the server's value as it was, so sections read one
// after the other layer up and the last one that has a key wins.
void ReadXmppSection(const FString& Section, FXmppServer& Server)
{
	const TCHAR* Name = *Section;
	GConfig->GetBool(Name, TEXT("bUseSSL"), Server.bUseSSL, GEngineIni);
	GConfig->GetString(Name, TEXT("ServerAddr"), Server.ServerAddr, GEngineIni);
	GConfig->GetInt(Name, TEXT("ServerPort"), Server.ServerPort, GEngineIni);
	GConfig->GetString(Name, TEXT("Domain"), Server.Domain, GEngineIni);
	if (GConfig->GetFloat(Name, TEXT("PingInterval"), Server.PingInterval, GEngineIni))
	{
		// Raised to at least 1, but only when the key was found; a value that came from elsewhere
		// is not touched.
		Server.PingInterval = FMath::Max(Server.PingInterval, 1.0f);
	}
	if (GConfig->GetFloat(Name, TEXT("PingTimeout"), Server.PingTimeout, GEngineIni))
	{
		// Kept between 1 and the ping interval, so the interval has to be read first. With an
		// interval of 30 a timeout of 45 becomes 30, and one of 0.2 becomes 1.
		Server.PingTimeout = FMath::Min(FMath::Max(Server.PingTimeout, 1.0f), Server.PingInterval);
	}
	GConfig->GetBool(Name, TEXT("bPrivateChatFriendsOnly"), Server.bPrivateChatFriendsOnly, GEngineIni);
}
} // namespace

// One delegate for the whole process, created on first use and shared by the subsystem instances.
FXmppConfigurationDelegate& FOnlineSubsystemJix::GetXmppConfigurationDelegate()
{
	static FXmppConfigurationDelegate Delegate;
	return Delegate;
}

// Settles whether XMPP is on. The general section is read first and the section of this instance
// after it, so the instance's setting wins where both have one.
void FOnlineSubsystemJix::InitXmpp()
{
	GConfig->GetBool(JixSection, TEXT("bEnableXmpp"), bXmppEnabled, GEngineIni);
	GConfig->GetBool(*(FString(JixSection) + TEXT(" ") + InstanceName.ToString()), TEXT("bEnableXmpp"), bXmppEnabled,
	                 GEngineIni);
	if (!bXmppEnabled)
	{
		return;
	}
#if !JIX_SHIPPING
	if (FParse::Param(FCommandLine::Get(), TEXT("NOJIXXMPP")))
	{
		bXmppEnabled = false;
		return;
	}
#endif
	// Called for its effect, and only once XMPP is known to stay on; IsXmppEnabled asks later
	// whether the module is available.
	FXmppModule::Get();

	GConfig->GetBool(JixSection, TEXT("bEnableNotificationTransportXmpp"), bNotificationTransportXmppEnabled,
	                 GEngineIni);
	if (OnlineNotificationTransportManager && bNotificationTransportXmppEnabled)
	{
		XmppNotificationTransport =
		    FOnlineNotificationTransportXmppPtr(MakeShared<FOnlineNotificationTransportXmpp>(this));
		OnlineNotificationTransportManager->AddNotificationTransport(XmppNotificationTransport);
	}
}

bool FOnlineSubsystemJix::IsXmppEnabled() const
{
	return bXmppEnabled && FXmppModule::IsAvailable();
}

// Returns null while XMPP is off. Otherwise an existing connection is reused if the caller allows
// it; if not, it is removed first, so that services see the old one go before the new one comes.
// The new connection has its server settings before any service is told of it.
TSharedPtr<IXmppConnection> FOnlineSubsystemJix::CreateXmppConnection(const FUniqueNetId& UserId, bool bReuseExisting)
{
	if (!IsXmppEnabled())
	{
		return nullptr;
	}
	if (bReuseExisting)
	{
		if (TSharedPtr<IXmppConnection> Existing = FXmppModule::Get().GetConnection(UserId.ToString()))
		{
			return Existing;
		}
	}
	RemoveXmppConnection(UserId);
	TSharedRef<IXmppConnection> Connection = FXmppModule::Get().CreateConnection(UserId.ToString());
	ConfigureXmppConnection(Connection);
	// The loop runs over a copy, so a handler may change the service list without disturbing it.
	const TArray<FBaseServiceJixPtr> Services = JixServices;
	for (const FBaseServiceJixPtr& Service : Services)
	{
		Service->HandleXmppConnectionCreated(Connection);
	}
	return Connection;
}

TSharedPtr<IXmppConnection> FOnlineSubsystemJix::GetXmppConnection(const FUniqueNetId& UserId) const
{
	if (!IsXmppEnabled())
	{
		return nullptr;
	}
	return FXmppModule::Get().GetConnection(UserId.ToString());
}

// Services are told while the module still has the connection; it is dropped there last. With XMPP
// off or no connection for the user nothing happens.
void FOnlineSubsystemJix::RemoveXmppConnection(const FUniqueNetId& UserId)
{
	if (!IsXmppEnabled())
	{
		return;
	}
	TSharedPtr<IXmppConnection> Connection = FXmppModule::Get().GetConnection(UserId.ToString());
	if (!Connection)
	{
		return;
	}
	const TSharedRef<IXmppConnection> ConnectionRef = Connection.ToSharedRef();
	const TArray<FBaseServiceJixPtr> Services = JixServices;
	for (const FBaseServiceJixPtr& Service : Services)
	{
		Service->HandleXmppConnectionRemoved(ConnectionRef);
	}
	FXmppModule::Get().RemoveConnection(UserId.ToString());
}

// Builds the settings in layers, later ones winning: the connection's present server, the
// delegate's changes, the plain ini section, then the section named after the override.
void FOnlineSubsystemJix::ConfigureXmppConnection(const TSharedRef<IXmppConnection>& XmppConnection)
{
	FXmppServer Server = XmppConnection->GetServer();
	const FString Override = GetXmppConfigOverride();
	FXmppConfigurationDelegate& ConfigDelegate = GetXmppConfigurationDelegate();
	if (ConfigDelegate.IsBound())
	{
		ConfigDelegate.Execute(Override, Server);
	}
	ReadXmppSection(XmppSection, Server);
	ReadXmppSection(FString(XmppSection) + TEXT(" ") + Override, Server);
	// Set after the layers, so neither the delegate nor the ini can change the application id.
	Server.AppId = GetAppId();
	XmppConnection->SetServer(Server);
}
