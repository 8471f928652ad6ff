// What a STOMP client reported, one line per event or completion, in order, and whether anything came from another
// thread than the game thread: "connected <version> <session> <server>", "connection-error <error>",
// "error <error>", "closed <reason>", "<tag> ok", "<tag> fail <error>", "<tag> got <body>".
#pragma once

#include "IStompClient.h"

#include <thread>

namespace JixTest
{
struct FStompRecorder
{
	TArray<FString> Lines;
	bool bOffGameThread = false;

	void Bind(IStompClient& Client);
	void Add(const FString& Line);
	FStompRequestCompleted Completion(const FString& Tag);
	FStompSubscriptionEvent Listener(const FString& Tag);
	int32 Count(const FString& Line) const;
	int32 CountPrefix(const FString& Prefix) const;
	bool Has(const FString& Line) const { return Count(Line) > 0; }
	bool HasPrefix(const FString& Prefix) const { return CountPrefix(Prefix) > 0; }
};
} // namespace JixTest
