// URL contexts: which backend URL key and which credentials a profile request uses, and the delegate its
// completion reaches. Plain values, copied into the request when it starts.
#pragma once

#include "Core/JixQueryResult.h"
#include "CoreMinimal.h"
#include "UObject/Class.h"

DECLARE_DELEGATE_OneParam(FJixQueryComplete, const FJixQueryResult&);

enum class EContextCredentials : uint8
{
	CXC_Client = 0,
	CXC_DedicatedServer = 1,
	CXC_Cheater = 2,
	CXC_Public = 3,
};
template <> UEnum* StaticEnum<EContextCredentials>();

struct FBaseUrlContext
{
	static UScriptStruct* StaticStruct();

	FJixQueryComplete Callback;
	// The name of the backend URL configuration key.
	FString UrlConfig;
	EContextCredentials Credentials = EContextCredentials::CXC_Client;

	FBaseUrlContext() = default;
	FBaseUrlContext(const FJixQueryComplete& InCallback, const FString& InUrlConfig, EContextCredentials InCredentials)
	    : Callback(InCallback), UrlConfig(InUrlConfig), Credentials(InCredentials)
	{
	}
};

struct FClientUrlContext : public FBaseUrlContext
{
	static UScriptStruct* StaticStruct();
	static const FClientUrlContext Default;

	FClientUrlContext(const FJixQueryComplete& InCallback = FJixQueryComplete())
	    : FBaseUrlContext(InCallback, TEXT("JixClientCommandUrl"), EContextCredentials::CXC_Client)
	{
	}
};

struct FDedicatedServerUrlContext : public FBaseUrlContext
{
	static UScriptStruct* StaticStruct();
	static const FDedicatedServerUrlContext Default;

	FDedicatedServerUrlContext(const FJixQueryComplete& InCallback = FJixQueryComplete())
	    : FBaseUrlContext(InCallback, TEXT("JixDedicatedServerCommandUrl"), EContextCredentials::CXC_DedicatedServer)
	{
	}
};
