/*
 * Registers the accounts with the shared RabbitMQ during static initialisation and gives each test
 * a scanner that knows their tokens; tear-down releases the clients, pumps frames so that their
 * last work can run, and only then checks for leaks.
 */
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
