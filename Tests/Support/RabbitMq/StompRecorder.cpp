/*
 * Turns a STOMP client's events and completions into text lines that tests can count and compare.
 * Bind, Completion and Listener build lambdas that all end in Add, which also notes calls from a
 * foreign thread.
 */
#include "StompRecorder.h"

namespace JixTest
{
namespace
{
// Static initialisation runs on the main thread, the tests' game thread.
const std::thread::id GGameThread = std::this_thread::get_id();
} // namespace

void FStompRecorder::Add(const FString& Line)
{
	if (std::this_thread::get_id() != GGameThread)
		bOffGameThread = true;
	Lines.Add(Line);
}

void FStompRecorder::Bind(IStompClient& Client)
{
	// The lambdas here and in the two methods below capture this, so the recorder must outlive
	// every delegate that holds one.
	Client.OnConnected().AddLambda([this](const FString& Version, const FString& Session, const FString& Server)
	                               { Add(TEXT("connected ") + Version + TEXT(" ") + Session + TEXT(" ") + Server); });
	Client.OnConnectionError().AddLambda([this](const FString& Error) { Add(TEXT("connection-error ") + Error); });
	Client.OnError().AddLambda([this](const FString& Error) { Add(TEXT("error ") + Error); });
	Client.OnClosed().AddLambda([this](const FString& Reason) { Add(TEXT("closed ") + Reason); });
}

FStompRequestCompleted FStompRecorder::Completion(const FString& Tag)
{
	// The error text is appended in both cases, so a success reads exactly "<tag> ok" only when it
	// is empty.
	return FStompRequestCompleted::CreateLambda([this, Tag](bool bOk, const FString& Error)
	                                            { Add(Tag + (bOk ? TEXT(" ok") : TEXT(" fail ")) + Error); });
}

FStompSubscriptionEvent FStompRecorder::Listener(const FString& Tag)
{
	return FStompSubscriptionEvent::CreateLambda([this, Tag](const IStompMessage& Message)
	                                             { Add(Tag + TEXT(" got ") + Message.GetBodyAsString()); });
}

int32 FStompRecorder::Count(const FString& Line) const
{
	int32 N = 0;
	for (const FString& Each : Lines)
		N += Each.Equals(Line) ? 1 : 0;
	return N;
}

// Matches from the start of a line: "error " does not count "connection-error refused".
int32 FStompRecorder::CountPrefix(const FString& Prefix) const
{
	int32 N = 0;
	for (const FString& Each : Lines)
		N += Each.StartsWith(Prefix, ESearchCase::CaseSensitive) ? 1 : 0;
	return N;
}
} // namespace JixTest
