/*
 * Lists, reads, sends and deletes a user's online messages over HTTP. Every operation passes
 * through StartRequest, which validates the user, fills in the URL template and queues the
 * request; its completion handler then updates the caches where needed and fires the matching
 * delegate. Headers and messages are cached separately, both keyed by user id text, and the
 * getters look only there, so a listing or read has to complete before its result can be fetched.
 * Only local user 0 is accepted, with one request pending at a time. A request that cannot start
 * fires its delegate with the error before the call returns false.
 */
#include "Messaging/OnlineMessagesJix.h"

#include "Base64.h"
#include "ConfigCacheIni.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const FJixOperationJix EnumerateMessagesOp{TEXT("EnumerateMessages"), TEXT("OnlineMessages.EnumerateMessages"),
                                           ELogVerbosity::VeryVerbose};
const FJixOperationJix ReadMessageOp{TEXT("ReadMessage"), TEXT("OnlineMessages.ReadMessage")};
const FJixOperationJix SendMessageOp{TEXT("SendMessage"), TEXT("OnlineMessages.SendMessage")};
const FJixOperationJix DeleteMessageOp{TEXT("DeleteMessage"), TEXT("OnlineMessages.DeleteMessage")};

const TCHAR* const InvalidUserIdText = TEXT("Invalid userid");

// A value that stays one path segment: the URL encoder keeps dots, and dot segments are merged away by the HTTP
// library, so "." and ".." would address another resource.
bool IsSegmentValue(const FString& Value)
{
	return !Value.IsEmpty() && Value != TEXT(".") && Value != TEXT("..");
}

// An id field as its text; reading replaces the id with a new one of the text read.
void SerializeIdText(FJsonSerializerBase& Serializer, FJsonFieldName Name, FUniqueNetIdRef& Id)
{
	// Starts from the current id, so a read that finds no such field leaves it unchanged.
	FString Text = Id->ToString();
	Serializer.Serialize(Name, Text);
	// Compared with case, so an id that differs only in case is still taken over. The id object is
	// const, hence a new one instead of an edit.
	if (Serializer.IsLoading() && !Text.Equals(Id->ToString(), ESearchCase::CaseSensitive))
	{
		Id = MakeShared<const FUniqueNetIdString>(Text);
	}
}

// The index of the first entry whose id text equals MessageId ignoring case, or INDEX_NONE.
template <typename EntryType> int32 FindById(const TArray<TSharedRef<EntryType>>& Entries, const FString& MessageId)
{
	return Entries.IndexOfByPredicate(
	    [&MessageId](const TSharedRef<EntryType>& Entry)
	    { return Entry->MessageId->ToString().Equals(MessageId, ESearchCase::IgnoreCase); });
}

// Serves both the header and the message cache. It uses Find, so a user without a list does not
// gain an empty one, and a null user, unknown user or unknown id changes nothing.
template <typename MapType> void RemoveFirstById(MapType& Map, const FUniqueNetIdPtr& UserId, const FString& MessageId)
{
	auto* Entries = UserId.IsValid() ? Map.Find(UserId->ToString()) : nullptr;
	const int32 Index = Entries ? FindById(*Entries, MessageId) : INDEX_NONE;
	if (Index != INDEX_NONE)
	{
		Entries->RemoveAt(Index);
	}
}
} // namespace

// --- records ---

FOnlineMessageHeaderJix::FOnlineMessageHeaderJix(const FString& InFromUserId, const FString& InMessageId)
    : FOnlineMessageHeader(MakeShared<const FUniqueNetIdString>(InFromUserId),
                           MakeShared<const FUniqueNetIdString>(InMessageId))
{
}

// With bFlatObject the fields go into an object the caller has already opened; otherwise this call
// opens and closes its own.
void FOnlineMessageHeaderJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	SerializeIdText(Serializer, TEXT("fromTeskId"), FromUserId);
	Serializer.Serialize(TEXT("fromName"), FromName);
	SerializeIdText(Serializer, TEXT("messageId"), MessageId);
	Serializer.Serialize(TEXT("messageType"), Type);
	Serializer.Serialize(TEXT("timestamp"), TimeStamp);
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}

FOnlineMessageJix::FOnlineMessageJix(const FString& InMessageId)
    : FOnlineMessage(MakeShared<const FUniqueNetIdString>(InMessageId))
{
}

void FOnlineMessageJix::Serialize(FJsonSerializerBase& Serializer, bool bFlatObject)
{
	if (!bFlatObject)
	{
		Serializer.StartObject();
	}
	SerializeIdText(Serializer, TEXT("messageId"), MessageId);
	// On a read this receives Base64 text, which ReadMessage_HttpRequestComplete decodes into
	// Payload.
	Serializer.Serialize(TEXT("body"), MessageBody);
	if (!bFlatObject)
	{
		Serializer.EndObject();
	}
}

// The payload is arbitrary bytes, so it is Base64 encoded to travel as a JSON string.
FSendMessageInfo::FSendMessageInfo(const FString& InType, const FString& InFromName, const FString& InValidUntilDate,
                                   const FString& InPushMessage, const TArray<uint8>& InPayloadBytes)
    : Type(InType), FromName(InFromName), ValidUntilDate(InValidUntilDate), PushMessage(InPushMessage),
      Body(FBase64::Encode(InPayloadBytes))
{
}

// --- service ---

FOnlineMessagesJix::FOnlineMessagesJix(FOnlineSubsystemJix* InSubsystem)
    : FGameServiceJix(InSubsystem, TEXT("OnlineSubsystemJix.OnlineMessagesJix"))
{
	// Pairs each ini key with the member it fills. A new endpoint needs a row here, or its URL
	// template is not loaded.
	const TPair<const TCHAR*, FString*> Keys[] = {
	    {TEXT("EnumerateMessagesUrl"), &EnumerateMessagesUrl},
	    {TEXT("ReadMessageUrl"), &ReadMessageUrl},
	    {TEXT("SendMessageUrl"), &SendMessageUrl},
	    {TEXT("DeleteMessageUrl"), &DeleteMessageUrl},
	};
	for (const auto& Key : Keys)
	{
		GConfig->GetString(*IniSectionName, Key.Key, *Key.Value, GEngineIni);
	}
}

FOnlineMessagesJix::~FOnlineMessagesJix() = default;

// Null when there is no subsystem, no identity interface or no id for that user, so callers have
// to test the result.
FUniqueNetIdPtr FOnlineMessagesJix::GetUserId(int32 LocalUserNum) const
{
	IOnlineIdentityPtr Identity = JixSubsystem ? JixSubsystem->GetIdentityInterface() : nullptr;
	return Identity.IsValid() ? Identity->GetUniquePlayerId(LocalUserNum) : nullptr;
}

// Leaves OutErrorStr empty exactly when it returns true; StartRequest relies on that to decide
// whether to go on. OutUserId is set only once the user number has passed.
bool FOnlineMessagesJix::ValidateRequest(int32 LocalUserNum, FUniqueNetIdPtr& OutUserId, FString& OutErrorStr) const
{
	OutErrorStr.Empty();
	if (LocalUserNum != 0)
	{
		OutErrorStr = FString::Printf(TEXT("Invalid LocalUserNum=%d"), LocalUserNum);
		return false;
	}
	OutUserId = GetUserId(LocalUserNum);
	// The id becomes part of the URL path, so beyond being valid it must hold as one segment.
	if (!OutUserId.IsValid() || !IsSegmentValue(OutUserId->ToString()))
	{
		OutErrorStr = InvalidUserIdText;
		return false;
	}
	// The kind of operation does not matter: a SendMessage during a running EnumerateMessages is
	// refused with "Already pending for LocalUserNum=0".
	for (const auto& Entry : PendingRequests.Entries)
	{
		if (Entry.Value.Context.LocalUserNum == LocalUserNum)
		{
			OutErrorStr = FString::Printf(TEXT("Already pending for LocalUserNum=%d"), LocalUserNum);
			return false;
		}
	}
	return true;
}

// Common start of all four operations. MessageId is null for those that name no message, and
// MakeBody is null for those without content. Returns false with the reason in OutError and a
// warning logged; firing the delegate is left to the caller.
bool FOnlineMessagesJix::StartRequest(const FJixOperationJix& Op, int32 LocalUserNum, const FUniqueNetId* MessageId,
                                      const FString& UrlTemplate, const TCHAR* Verb, FHandler Handler,
                                      const TFunction<FString()>& MakeBody, FString& OutError)
{
	FUniqueNetIdPtr UserId;
	const FString MessageIdText = MessageId ? MessageId->ToString() : FString();
	bool bStarted = false;
	// The message id is checked only after the user has passed, so an earlier error is not
	// overwritten.
	if (ValidateRequest(LocalUserNum, UserId, OutError) && MessageId && !IsSegmentValue(MessageIdText))
	{
		OutError = FString::Printf(TEXT("Invalid message id=%s"), *MessageIdText);
	}
	// Covers both checks above: ValidateRequest clears the text first, so anything in it now comes
	// from this call.
	if (OutError.IsEmpty())
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(MakeUrl(UrlTemplate, {FUrlTokenJix(TEXT("`id"), UserId->ToString()),
		                                          FUrlTokenJix(TEXT("`messageId"), MessageIdText)}));
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(Verb);
		// The body is built only after validation, so a refused send does not serialize its
		// payload.
		if (MakeBody)
		{
			HttpRequest->SetContentAsString(MakeBody());
		}
		UE_LOG(LogOnline, Verbose, TEXT("Starting %s request."), Op.Name);
		// The pending record carries the user number and message id to the handler, which has no
		// other link to the original call. Its user number is also what ValidateRequest scans for.
		bStarted = SendRequest(Op, HttpRequest, FJixRouteJix::Queued(*UserId), PendingRequests,
		                       FPendingMessageOp{LocalUserNum, FUniqueNetIdString(MessageIdText)}, Handler, &OutError);
	}
	if (!bStarted)
	{
		UE_LOG(LogOnline, Warning, TEXT("%s request failed. %s"), Op.Name, *OutError);
	}
	return bStarted;
}

bool FOnlineMessagesJix::EnumerateMessages(int32 LocalUserNum)
{
	FString Error;
	if (StartRequest(EnumerateMessagesOp, LocalUserNum, nullptr, EnumerateMessagesUrl, TEXT("GET"),
	                 &FOnlineMessagesJix::EnumerateMessages_HttpRequestComplete, nullptr, Error))
	{
		return true;
	}
	// Runs inside the call, so a listener can be notified before the caller sees the false result.
	TriggerOnEnumerateMessagesCompleteDelegates(LocalUserNum, false, Error);
	return false;
}

// Copies references to the cached headers, not the headers themselves. False means no list is
// cached for the user; a cached but empty list returns true. OutHeaders is emptied in both cases.
bool FOnlineMessagesJix::GetMessageHeaders(int32 LocalUserNum, TArray<TSharedRef<FOnlineMessageHeader>>& OutHeaders)
{
	OutHeaders.Empty();
	FUniqueNetIdPtr UserId = GetUserId(LocalUserNum);
	const TArray<TSharedRef<FOnlineMessageHeaderJix>>* Headers =
	    UserId.IsValid() ? MessageHeaders.Find(UserId->ToString()) : nullptr;
	if (Headers == nullptr)
	{
		return false;
	}
	for (const TSharedRef<FOnlineMessageHeaderJix>& Header : *Headers)
	{
		OutHeaders.Add(Header);
	}
	return true;
}

bool FOnlineMessagesJix::ClearMessageHeaders(int32 LocalUserNum)
{
	UNUSED_JIX(LocalUserNum);
	return false;
}

bool FOnlineMessagesJix::ReadMessage(int32 LocalUserNum, const FUniqueNetId& MessageId)
{
	FString Error;
	if (StartRequest(ReadMessageOp, LocalUserNum, &MessageId, ReadMessageUrl, TEXT("GET"),
	                 &FOnlineMessagesJix::ReadMessage_HttpRequestComplete, nullptr, Error))
	{
		return true;
	}
	// A refused start reports a default id, whereas the completion reports the requested one.
	TriggerOnReadMessageCompleteDelegates(LocalUserNum, false, FUniqueNetIdString(), Error);
	return false;
}

TSharedPtr<FOnlineMessage> FOnlineMessagesJix::GetMessage(int32 LocalUserNum, const FUniqueNetId& MessageId)
{
	// Passes false so that asking for an uncached message does not create an entry.
	return FindMessageEntry(LocalUserNum, MessageId.ToString(), false);
}

bool FOnlineMessagesJix::ClearMessage(int32 LocalUserNum, const FUniqueNetId& MessageId)
{
	UNUSED_JIX(LocalUserNum);
	UNUSED_JIX(MessageId);
	return false;
}

bool FOnlineMessagesJix::ClearMessages(int32 LocalUserNum)
{
	UNUSED_JIX(LocalUserNum);
	return false;
}

bool FOnlineMessagesJix::SendMessage(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& RecipientIds,
                                     const FString& MessageType, const FOnlineMessagePayload& Payload)
{
	FString Error;
	// Capturing by reference works because StartRequest calls this before it returns. Keeping it
	// for later would leave the references dangling.
	const auto MakeBody = [&] { return MakeSendBody(LocalUserNum, RecipientIds, MessageType, Payload); };
	if (StartRequest(SendMessageOp, LocalUserNum, nullptr, SendMessageUrl, TEXT("POST"),
	                 &FOnlineMessagesJix::SendMessage_HttpRequestComplete, MakeBody, Error))
	{
		return true;
	}
	TriggerOnSendMessageCompleteDelegates(LocalUserNum, false, Error);
	return false;
}

FString FOnlineMessagesJix::MakeSendBody(int32 LocalUserNum, const TArray<TSharedRef<const FUniqueNetId>>& RecipientIds,
                                         const FString& MessageType, const FOnlineMessagePayload& Payload) const
{
	TArray<uint8> PayloadBytes;
	Payload.ToBytes(PayloadBytes);
	// JixSubsystem needs no null test here: the body is built only after ValidateRequest obtained
	// a valid id, which GetUserId yields only with a subsystem.
	IOnlineIdentityPtr Identity = JixSubsystem->GetIdentityInterface();
	const FString FromName = Identity.IsValid() ? Identity->GetPlayerNickname(LocalUserNum) : FString();
	FSendMessageInfo Info(MessageType, FromName, FString(), TEXT("None"), PayloadBytes);
	for (const TSharedRef<const FUniqueNetId>& Recipient : RecipientIds)
	{
		// An invalid recipient is left out and logged instead of failing the send for the others.
		if (Recipient->IsValid())
		{
			Info.RecipientIds.Add(Recipient->ToString());
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("Skipping invalid recipient. %s"), *Recipient->ToDebugString());
		}
	}
	return Info.ToJson(true);
}

// The cached copies are not touched here but on completion, so a request that fails to start
// leaves them in place.
bool FOnlineMessagesJix::DeleteMessage(int32 LocalUserNum, const FUniqueNetId& MessageId)
{
	FString Error;
	if (StartRequest(DeleteMessageOp, LocalUserNum, &MessageId, DeleteMessageUrl, TEXT("DELETE"),
	                 &FOnlineMessagesJix::DeleteMessage_HttpRequestComplete, nullptr, Error))
	{
		return true;
	}
	TriggerOnDeleteMessageCompleteDelegates(LocalUserNum, false, FUniqueNetIdString(), Error);
	return false;
}

// --- cache ---

TSharedPtr<FOnlineMessageJix> FOnlineMessagesJix::FindMessageEntry(int32 LocalUserNum, const FString& MessageId,
                                                                   bool bAddIfMissing)
{
	// The list is chosen by the user's current id, not by the user number, so the same number
	// leads to another list after a different user logs in.
	FUniqueNetIdPtr UserId = GetUserId(LocalUserNum);
	if (!UserId.IsValid())
	{
		return nullptr;
	}
	// Only the adding path may create the user's list; a plain lookup leaves the map unchanged.
	TArray<TSharedRef<FOnlineMessageJix>>* UserMessages =
	    bAddIfMissing ? &Messages.FindOrAdd(UserId->ToString()) : Messages.Find(UserId->ToString());
	if (UserMessages == nullptr)
	{
		return nullptr;
	}
	const int32 Index = FindById(*UserMessages, MessageId);
	if (Index != INDEX_NONE)
	{
		// The result shares ownership, so a message the caller holds outlives its removal from the
		// cache.
		return (*UserMessages)[Index];
	}
	if (!bAddIfMissing)
	{
		return nullptr;
	}
	// A new entry knows only its id; ReadMessage_HttpRequestComplete fills in the payload.
	return UserMessages->Add_GetRef(MakeShared<FOnlineMessageJix>(MessageId));
}

void FOnlineMessagesJix::DeleteMessageEntry(int32 LocalUserNum, const FString& MessageId)
{
	RemoveFirstById(Messages, GetUserId(LocalUserNum), MessageId);
}

void FOnlineMessagesJix::DeleteMessageHeaderEntry(int32 LocalUserNum, const FString& MessageId)
{
	RemoveFirstById(MessageHeaders, GetUserId(LocalUserNum), MessageId);
}

// --- completions ---

void FOnlineMessagesJix::EnumerateMessages_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response)
{
	FString Error = Response.Error;
	bool bResult = false;
	// Looked up again because the user may have logged out while the request was in flight.
	// Without an id there is no key to store the listing under.
	FUniqueNetIdPtr UserId = GetUserId(Pending.LocalUserNum);
	if (Response.IsChecked() && !UserId.IsValid())
	{
		Error = InvalidUserIdText;
	}
	else if (Response.IsChecked())
	{
		// The body is read as one JSON value: an array replaces the listing, any other value leaves it.
		TSharedPtr<FJsonValue> Listing;
		// Unreadable JSON is reported as an error before the cache is touched, so the previous
		// listing survives.
		if (!FJsonSerializer::Deserialize(TJsonReaderFactory<TCHAR>::Create(Response.Body), Listing) ||
		    !Listing.IsValid())
		{
			Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
		else
		{
			// The list is created even if the body is no array. A body of {} therefore succeeds,
			// keeps earlier headers, and for a first listing leaves an empty list that
			// GetMessageHeaders reports as present.
			TArray<TSharedRef<FOnlineMessageHeaderJix>>& Headers = MessageHeaders.FindOrAdd(UserId->ToString());
			const TArray<TSharedPtr<FJsonValue>>* Elements = nullptr;
			if (Listing->Type == EJson::Array && Listing->TryGetArray(Elements))
			{
				// Old headers go only now that an array has arrived. Elements that are not objects
				// are skipped, so [{...}, 5] yields one header.
				Headers.Empty();
				for (const TSharedPtr<FJsonValue>& Element : *Elements)
				{
					if (Element.IsValid() && Element->Type == EJson::Object)
					{
						TSharedRef<FOnlineMessageHeaderJix> Header =
						    MakeShared<FOnlineMessageHeaderJix>(FString(), FString());
						Header->FromJson(Element->AsObject());
						Headers.Add(Header);
					}
				}
			}
			bResult = true;
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("EnumerateMessages request failed. %s"), *Error);
	}
	// Fired after the cache update, so a listener can call GetMessageHeaders at once.
	TriggerOnEnumerateMessagesCompleteDelegates(Pending.LocalUserNum, bResult, Error);
}

// Turns the reply into a cached message in three steps, each needing the one before: JSON to
// record, Base64 body to bytes, bytes to payload. A failure in any of them reports the whole body
// as the error.
void FOnlineMessagesJix::ReadMessage_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response)
{
	FString Error = Response.Error;
	bool bResult = false;
	if (Response.IsChecked())
	{
		// A user logged out while the read was in flight has no cache to take it.
		TSharedPtr<FOnlineMessageJix> Message =
		    FindMessageEntry(Pending.LocalUserNum, Pending.MessageId.ToString(), true);
		TArray<uint8> PayloadBytes;
		// Read into a scratch record: a body that fails part-way must leave the cached message as it was.
		FOnlineMessageJix Read(Message.IsValid() ? Message->MessageId->ToString() : FString());
		if (!Message.IsValid())
		{
			Error = InvalidUserIdText;
		}
		else if (Read.FromJson(Response.Body) && FBase64::Decode(Read.MessageBody, PayloadBytes) &&
		         Read.Payload.FromBytes(PayloadBytes))
		{
			// Reached only when all three steps succeeded. The entry takes over the id read from
			// the reply, and the payload is moved because the scratch record is about to go.
			Message->MessageId = Read.MessageId;
			Message->Payload = MoveTemp(Read.Payload);
			// The decoded payload now holds the content, so no Base64 text is kept beside it.
			Message->MessageBody.Empty();
			bResult = true;
		}
		else
		{
			Error = FString::Printf(TEXT("Invalid Json response. code=%d error=%s"), Response.GetResponseCode(),
			                        *Response.Body);
		}
	}
	if (!Error.IsEmpty())
	{
		UE_LOG(LogOnline, Warning, TEXT("ReadMessage request failed. %s"), *Error);
	}
	// Listeners get the id that was asked for, even if the reply carried another.
	TriggerOnReadMessageCompleteDelegates(Pending.LocalUserNum, bResult, Pending.MessageId, Error);
}

// Sent messages are not cached, so this only logs a failure and passes the outcome on.
void FOnlineMessagesJix::SendMessage_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response)
{
	if (!Response.IsChecked())
	{
		UE_LOG(LogOnline, Warning, TEXT("SendMessage request failed. %s"), *Response.Error);
	}
	TriggerOnSendMessageCompleteDelegates(Pending.LocalUserNum, Response.IsChecked(), Response.Error);
}

void FOnlineMessagesJix::DeleteMessage_HttpRequestComplete(FPendingMessageOp& Pending, FJixResponseJix& Response)
{
	if (!Response.IsChecked())
	{
		UE_LOG(LogOnline, Warning, TEXT("DeleteMessage request failed. %s"), *Response.Error);
	}
	// The local copies go whatever the server said.
	const FString MessageId = Pending.MessageId.ToString();
	// Both caches are cleared before the delegate fires, so a listener no longer finds the message
	// there. After a failed delete the delegate still reports failure, and a later listing can
	// bring the header back.
	DeleteMessageHeaderEntry(Pending.LocalUserNum, MessageId);
	DeleteMessageEntry(Pending.LocalUserNum, MessageId);
	TriggerOnDeleteMessageCompleteDelegates(Pending.LocalUserNum, Response.IsChecked(), Pending.MessageId,
	                                        Response.Error);
}
