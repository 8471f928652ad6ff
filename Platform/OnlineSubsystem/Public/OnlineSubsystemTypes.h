// Shared value types of the online framework: unique net ids, login status, connection status, environments,
// account credentials and the user records the interfaces return.
// Plain values; no threading rules beyond those of their owners.
#pragma once

#include "CoreMinimal.h"
#include "Name.h"

// Identifies one player of one platform. Two ids are equal only with the same type, size and bytes (case included).
class FUniqueNetId : public TSharedFromThis<FUniqueNetId>
{
public:
	virtual ~FUniqueNetId() = default;

	virtual const uint8* GetBytes() const = 0;
	virtual int32 GetSize() const = 0;
	virtual bool IsValid() const = 0;
	virtual FString ToString() const = 0;
	virtual FString ToDebugString() const = 0;
	virtual FName GetType() const;

	// Exact comparison: same size and same bytes.
	virtual bool Compare(const FUniqueNetId& Other) const;

	friend bool operator==(const FUniqueNetId& A, const FUniqueNetId& B) { return A.Compare(B); }
	friend bool operator!=(const FUniqueNetId& A, const FUniqueNetId& B) { return !A.Compare(B); }
};

using FUniqueNetIdPtr = TSharedPtr<const FUniqueNetId>;
using FUniqueNetIdRef = TSharedRef<const FUniqueNetId>;

// A unique net id that holds its platform id as text.
class FUniqueNetIdString : public FUniqueNetId
{
public:
	FString UniqueNetIdStr;
	FName Type;

	FUniqueNetIdString() = default;
	explicit FUniqueNetIdString(const FString& InUniqueNetId);
	FUniqueNetIdString(const FString& InUniqueNetId, FName InType);

	const uint8* GetBytes() const override { return reinterpret_cast<const uint8*>(*UniqueNetIdStr); }
	int32 GetSize() const override { return UniqueNetIdStr.Len(); }
	bool IsValid() const override { return !UniqueNetIdStr.IsEmpty(); }
	FString ToString() const override { return UniqueNetIdStr; }
	FString ToDebugString() const override { return UniqueNetIdStr; }
	FName GetType() const override { return Type; }

	static TSharedRef<const FUniqueNetIdString> Create(const FString& InUniqueNetId)
	{
		return MakeShared<const FUniqueNetIdString>(InUniqueNetId);
	}
};

namespace ELoginStatus
{
enum Type : uint8
{
	NotLoggedIn = 0,
	UsingLocalProfile = 1,
	LoggedIn = 2,
};
const TCHAR* ToString(Type Status);
} // namespace ELoginStatus

namespace EOnlineServerConnectionStatus
{
// The last known state of a backend connection.
enum Type : uint8
{
	Normal = 0,
	NotConnected,
	Connected,
	ConnectionDropped,
	NoNetworkConnection,
	ServiceUnavailable,
	UpdateRequired,
	ServersTooBusy,
	DuplicateLoginDetected,
	InvalidUser,
	NotAuthorized,
	InvalidSession,
};
const TCHAR* ToString(Type Status);
} // namespace EOnlineServerConnectionStatus

namespace EOnlineEnvironment
{
enum Type : uint8
{
	Development = 0,
	Certification,
	Production,
	Unknown,
};
const TCHAR* ToString(Type Environment);
} // namespace EOnlineEnvironment

// The credentials a login is asked to use.
struct FOnlineAccountCredentials
{
	FString Type;
	FString Id;
	FString Token;

	FOnlineAccountCredentials() = default;
	FOnlineAccountCredentials(const FString& InType, const FString& InId, const FString& InToken)
	    : Type(InType), Id(InId), Token(InToken)
	{
	}
};

// What is known about one user.
class FOnlineUser
{
public:
	virtual ~FOnlineUser() = default;
	virtual FUniqueNetIdRef GetUserId() const = 0;
	virtual FString GetRealName() const = 0;
	virtual FString GetDisplayName(const FString& Platform = FString()) const = 0;
	virtual bool GetUserAttribute(const FString& AttrName, FString& OutAttrValue) const = 0;
};

// The account of a logged-in local user.
class FUserOnlineAccount : public FOnlineUser
{
public:
	virtual FString GetAccessToken() const = 0;
	virtual bool GetAuthAttribute(const FString& AttrName, FString& OutAttrValue) const = 0;
	virtual bool SetUserAttribute(const FString& AttrName, const FString& AttrValue) = 0;
};

// One page of a paged query: the first entry and the number of entries; a negative count asks for no paging.
struct FPagedQuery
{
	int32 Start = 0;
	int32 Count = -1;

	FPagedQuery() = default;
	FPagedQuery(int32 InStart, int32 InCount) : Start(InStart), Count(InCount) {}
	bool IsValidRange() const { return Start >= 0 && Count >= 0; }
};

// The paging block a paged listing answers with: its first entry, the entries it holds and the total.
struct FOnlinePagedResult
{
	int32 Start = 0;
	int32 Count = 0;
	int32 Total = 0;

	virtual ~FOnlinePagedResult() = default;
};
