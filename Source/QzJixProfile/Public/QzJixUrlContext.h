// The URL contexts of the game's requests: the shared-account key for a player who plays under a separate
// credentials account, the client key otherwise.
#pragma once

#include "CoreMinimal.h"
#include "JixUrlContext.h"
#include "QzJixProfileModule.h"

#include <memory>

class UQzJixProfileBase;
class UQzJixProfileManager;

// The context of a player with a shared account: "JixSharedCommandUrl" with the client's credentials.
struct QZJIXPROFILE_API FQzSharedUrlContext : public FBaseUrlContext
{
	static UScriptStruct* StaticStruct();
	static const FQzSharedUrlContext Default;

	FQzSharedUrlContext(const FJixQueryComplete& InCallback = FJixQueryComplete())
	    : FBaseUrlContext(InCallback, TEXT("JixSharedCommandUrl"), EContextCredentials::CXC_Client)
	{
	}
};

// Owns the one context that fits a profile's or the manager's account. Not copyable: the context is owned once.
struct QZJIXPROFILE_API FQzUrlContext
{
	FQzUrlContext(const UQzJixProfileBase& ForProfile, const FJixQueryComplete& InCallback);
	FQzUrlContext(const UQzJixProfileManager& ForManager, const FJixQueryComplete& InCallback);
	FQzUrlContext(const FQzUrlContext&) = delete;
	FQzUrlContext& operator=(const FQzUrlContext&) = delete;
	~FQzUrlContext() = default;

	FBaseUrlContext& GetContext() const { return *Context; }

private:
	FQzUrlContext(bool bShared, const FJixQueryComplete& InCallback);

	// Deleted as the type it was made as.
	std::unique_ptr<FBaseUrlContext, void (*)(FBaseUrlContext*)> Context;
};
