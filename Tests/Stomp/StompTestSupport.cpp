/*
 * Registers the broker accounts during static initialisation, then gives each test known module
 * settings, a secret scanner and clients that the fixture keeps alive. Outcomes reach a test only
 * while it pumps, which is why connecting and waiting are joined in one helper. Tear-down releases
 * the clients before it looks for leaks, so that what they log on the way out is scanned too.
 */
#include "StompTestSupport.h"

namespace StompTest
{
namespace
{
const TCHAR* const Users[] = {TEXT("stomp-alice"), TEXT("stomp-bob")};

[[maybe_unused]] const bool GRegistered = []
{
	TArray<TPair<FString, FString>> Accounts;
	for (const TCHAR* User : Users)
		Accounts.Add(TPair<FString, FString>(User, TokenFor(User)));
	return JixTest::FSharedRabbitMq::Register(Accounts);
}();
} // namespace

void FStompTest::SetUp()
{
	Scanner = std::make_unique<JixTest::FSecretScanner>();
	for (const TCHAR* User : Users)
		Scanner->Plant(TokenFor(User));
	// The module is shared by all tests and keeps its settings, such as the CA file a TLS test
	// sets, so each test starts by putting them back.
	Module().SetHeartBeat(10000, 10000);
	Module().SetCaFile(FString());
	Module().SetMaxFrameSize(1024 * 1024);
	Module().SetMaxHeaderSize(16 * 1024);
}

void FStompTest::TearDown()
{
	Clients.Empty();
	PumpFor(0.05);
	Scanner->ExpectNoLeaks();
	Scanner.reset();
}

TSharedRef<IStompClient> FStompTest::MakeClient(const FString& Url, FStompEvents* Events)
{
	TSharedRef<IStompClient> Client = Module().CreateClient(Url);
	if (Events)
		Events->Bind(*Client);
	Clients.Add(Client);
	return Client;
}

FStompHeader FStompTest::Credentials(const FString& User, const FString& Token)
{
	FStompHeader Header;
	Header.Add(FName(TEXT("login")), User);
	Header.Add(FName(TEXT("passcode")), Token);
	return Header;
}

bool FStompTest::ConnectAndWait(IStompClient& Client, FStompEvents& Events, const FStompHeader& Header)
{
	// Counts from the present length, so a recorder that already holds lines can be used again.
	const int32 Before = Events.Lines.Num();
	Client.Connect(Header);
	PumpUntil([&] { return Events.Lines.Num() > Before; });
	return Client.IsConnected();
}

void FStompTest::PumpFor(double Seconds)
{
	const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	// The condition ends the wait; the limit lies a second later so that it does not cut in first.
	PumpUntil([End] { return std::chrono::steady_clock::now() >= End; }, Seconds + 1.0);
}
} // namespace StompTest
