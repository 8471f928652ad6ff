// The backend the library talks to, in process: what each profile's query answers and every query and command
// that reached it. Tests and tools set the answers and read the record. Game thread only.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonValue.h"
#include "JixUrlContext.h"
#include "UObject/StructOnScope.h"

class UJixProfile;

struct FJixServedItem
{
	FString ItemType;
	FString InstanceId;
	FString TemplateId;
	int32 Quantity = 1;
	TMap<FString, TSharedPtr<FJsonValue>> Attributes;
};

struct FJixServedProfile
{
	TArray<FJixServedItem> Items;
	TMap<FString, TSharedPtr<FJsonValue>> Stats;
};

struct FJixProfileQuery
{
	FString ProfileId;
	FString UrlConfig;
	EContextCredentials Credentials = EContextCredentials::CXC_Client;
};

// A command as sent: its name, its profile and a copy of its parameter record.
struct FJixProfileCommand
{
	FString FunctionName;
	FString ProfileId;
	TSharedRef<FStructOnScope> Parms;
};

class FJixProfileService
{
public:
	static FJixProfileService& Get();

	void SetProfile(const FString& ProfileId, const FJixServedProfile& Profile);
	// The results of the next queries to complete, in order; a query with none queued succeeds.
	void QueueQueryResult(const FJixQueryResult& Result);
	const TArray<FJixProfileQuery>& GetQueries() const { return Queries; }
	const TArray<FJixProfileCommand>& GetCommands() const { return Commands; }
	// Forgets answers and record.
	void Reset();

private:
	friend class UJixProfile;
	void StartQuery(UJixProfile& Profile, const FBaseUrlContext& Context);
	void ReceiveCommand(const UJixProfile& Profile, const UFunction& Function, const void* Parms);

	TMap<FString, FJixServedProfile> Profiles;
	TArray<FJixQueryResult> QueuedResults;
	TArray<FJixProfileQuery> Queries;
	TArray<FJixProfileCommand> Commands;
};
