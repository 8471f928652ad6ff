#include "MessagingTestSupport.h"

namespace MessagingTest
{
namespace
{
[[maybe_unused]] const bool GRegistered = []
{
	TArray<TPair<FString, FString>> Accounts;
	for (const TCHAR* Login : Logins)
		Accounts.Add(TPair<FString, FString>(Login, TokenFor(Login)));
	return JixTest::FSharedRabbitMq::Register(Accounts);
}();
} // namespace

void FRecorder::Bind(IStompClient& Client)
{
	Client.OnConnected().AddLambda([this](const FString& Version, const FString& Session, const FString&)
	                               { Lines.Add(TEXT("connected ") + Version + TEXT(" ") + Session); });
	Client.OnConnectionError().AddLambda([this](const FString& Error)
	                                     { Lines.Add(TEXT("connection-error ") + Error); });
	Client.OnClosed().AddLambda([this](const FString& Reason) { Lines.Add(TEXT("closed ") + Reason); });
}

FStompRequestCompleted FRecorder::Completion(const FString& Tag)
{
	return FStompRequestCompleted::CreateLambda([this, Tag](bool bOk, const FString& Error)
	                                            { Lines.Add(Tag + (bOk ? TEXT(" ok") : TEXT(" fail ")) + Error); });
}

FStompSubscriptionEvent FRecorder::Listener(const FString& Tag)
{
	return FStompSubscriptionEvent::CreateLambda([this, Tag](const IStompMessage& Message)
	                                             { Lines.Add(Tag + TEXT(" got ") + Message.GetBodyAsString()); });
}

int32 FRecorder::Count(const FString& Line) const
{
	int32 N = 0;
	for (const FString& Each : Lines)
		N += Each.Equals(Line) ? 1 : 0;
	return N;
}

int32 FRecorder::CountPrefix(const FString& Prefix) const
{
	int32 N = 0;
	for (const FString& Each : Lines)
		N += Each.StartsWith(Prefix, ESearchCase::CaseSensitive) ? 1 : 0;
	return N;
}

void FMessagingTest::SetUp()
{
	Scanner = std::make_unique<JixTest::FSecretScanner>();
	for (const TCHAR* Login : Logins)
		Scanner->Plant(TokenFor(Login));
}

void FMessagingTest::TearDown()
{
	Clients.Empty();
	PumpFor(0.05);
	Scanner->ExpectNoLeaks();
	Scanner.reset();
}

FClientRef FMessagingTest::MakeClient(FRecorder* Recorder)
{
	FClientRef Client = MakeShared<FOnlineStompClientJix, ESPMode::NotThreadSafe>();
	if (Recorder)
		Recorder->Bind(*Client);
	Clients.Add(Client);
	return Client;
}
} // namespace MessagingTest
