// The session document that this process and the matchmaking service exchange, the search request body and the
// player-list bodies: writers and readers over the session records. They keep no state and take no lock; game thread
// (the readers also run in the fuzz target, on their own).
//
// Everything read is outside input: a reader never trusts a type, a count or a key length, numbers outside int32 are
// clamped, and a document that lacks what is required is read only as far as the rules allow.
#pragma once

#include "CoreMinimal.h"
#include "Dom/JsonObject.h"
#include "OnlineSessionSettings.h"
#include "Serialization/JsonWriter.h"

class FNamedOnlineSessionJix;
class IOnlineIdentity;

using FSessionJsonWriterJix = TJsonWriter<TCHAR, TPrettyJsonPrintPolicy<TCHAR>>;

// What the document functions need of the subsystem they work for, taken from it on the game thread.
struct FSessionDocumentContextJix
{
	// The instance whose net driver gives the game port.
	FName InstanceName;
	// Makes owner ids from their text; without it owner ids are left as they are.
	IOnlineIdentity* Identity = nullptr;
	// The session service's values; without a service no "sortWeight" is written and the default port is 0.
	bool bHasSessionService = false;
	int32 SortWeight = 0;
	int32 DefaultPort = 0;
};

// --- the session document ---
// The session's keys, into an object the caller opened. Without an owner id "ownerId" is left out.
void WriteSession(const FSessionDocumentContextJix& Context, FSessionJsonWriterJix& Writer,
                  const FOnlineSession* Session);
// One object: the session's keys and its "publicPlayers" and (empty) "privatePlayers".
void WriteNamedSession(const FSessionDocumentContextJix& Context, FSessionJsonWriterJix& Writer,
                       const FNamedOnlineSession* Session);
// The named-session document as text.
FString WriteNamedSessionString(const FSessionDocumentContextJix& Context, const FNamedOnlineSession* Session);
// What a document from another host must show before its attribute keys become names, which live for good: a
// document that fails is read without its attributes (its reader drops it anyway).
struct FSessionDocumentCheckJix
{
	bool bRequireOwner = false;
	// A session id and a valid host address.
	bool bRequireHost = false;
	// A build id other than 0 and equal to this one.
	TOptional<int32> RequiredBuildUniqueId;
};
// Without a check (our own documents) the attributes are read in document order with the other members.
void ReadSession(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                 FOnlineSession* Session, bool bSessionOwner,
                 const TOptional<FSessionDocumentCheckJix>& Check = TOptional<FSessionDocumentCheckJix>());
void ReadNamedSession(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                      FNamedOnlineSession* Session);
// The open counts after an update or a (un)registration, and the check of the backend's registration view.
void ReadSessionForConnectionCounts(const FSessionDocumentContextJix& Context,
                                    const TSharedPtr<FJsonObject>& JsonObject, FNamedOnlineSessionJix* Session,
                                    bool bOwnsSession);
// The port to use for the document's host: 0 without "serverPort"; an owner keeps its net driver's port.
int32 GetAndCompareServerPort(const FSessionDocumentContextJix& Context, const TSharedPtr<FJsonObject>& JsonObject,
                              bool bSessionOwner);
int32 GetEnginePortFromNetDriver(FName InstanceName);

// The attribute key of a setting: the name in upper case and "_i", "_s", "_f" or "_b"; false (KeyStr unchanged) for a
// type that is not sent.
bool SessionKeyToJixKey(const FString& Key, const FVariantData& Data, FString& KeyStr);
// Reads the member JixKey of the attributes object into the settings (advertised ViaOnlineService).
bool ReadSessionSetting(const FString& JixKey, const TSharedPtr<FJsonObject>& JsonMap,
                        FOnlineSessionSettings& Settings);

// JSON numbers as the document's integers: through single precision, truncated toward zero, clamped to int32.
int32 SessionJsonNumberToInt32(double Number);
// A decimal text as the document's integers: leading digits with their sign, clamped to int32; no digits: 0.
int32 SessionDecimalTextToInt32(const FString& Text);

// --- the search body and player lists ---
void WriteSearchSettings(FSessionJsonWriterJix& Writer, const FOnlineSessionSearch& SearchSettings);
const TCHAR* ToJixCompareOp(EOnlineComparisonOp::Type InComparisonOp);
FString SerializeRegisterPlayers(const TArray<FString>& PublicPlayers, const TArray<FString>& PrivatePlayers);
FString SerializeUnregisterPlayers(const TArray<FString>& PlayersToUnregister);
