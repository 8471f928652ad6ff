// wss:// against RabbitMQ's TLS listener: the certificate is checked against the CA file (or the system's store) and
// the host name against the certificate.
#include "StompTestSupport.h"

using namespace StompTest;

namespace
{
class FStompTlsTest : public FStompTest
{
};

TEST_F(FStompTlsTest, ConnectsWhenTheCertificateAndTheHostNameCheckOut)
{
	REQUIRE_RABBITMQ();
	Module().SetCaFile(Broker().GetCaFile());
	FStompEvents Events;
	TSharedRef<IStompClient> Client = MakeClient(Broker().GetSecureWebSocketUrl(), &Events);
	ASSERT_TRUE(ConnectAndWait(*Client, Events, Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice")))))
	    << *FString::Join(Events.Lines, TEXT(" / "));
	TArray<FString> Done;
	Client->Subscribe(TEXT("/topic/tls"), Events.Listener(TEXT("l")), Record(Done, TEXT("sub")));
	ASSERT_TRUE(PumpUntil([&] { return Done.Num() == 1; }));
	Client->Send(TEXT("/topic/tls"), FString(TEXT("over tls")), Record(Done, TEXT("send")));
	// The broker may deliver the message before the send's receipt: wait for both.
	ASSERT_TRUE(PumpUntil([&] { return Events.Has(TEXT("l got over tls")) && Done.Num() == 2; }));
	EXPECT_EQ(Done, TArray<FString>({TEXT("sub ok"), TEXT("send ok")}));
}

TEST_F(FStompTlsTest, RefusesAnUnknownCertificateOrAnotherHostName)
{
	REQUIRE_RABBITMQ();
	struct FCase
	{
		const TCHAR* Name;
		FString CaFile;
		FString Url;
	};
	const FCase Cases[] = {
	    {TEXT("system store only"), FString(), Broker().GetSecureWebSocketUrl()},
	    {TEXT("name not in the certificate"), Broker().GetCaFile(), Broker().GetSecureWebSocketUrl(TEXT("127.0.0.1"))},
	};
	for (const FCase& Case : Cases)
	{
		Module().SetCaFile(Case.CaFile);
		FStompEvents Events;
		TSharedRef<IStompClient> Client = MakeClient(Case.Url, &Events);
		EXPECT_FALSE(ConnectAndWait(*Client, Events, Credentials(TEXT("stomp-alice"), TokenFor(TEXT("stomp-alice")))))
		    << Case.Name;
		ASSERT_EQ(Events.Lines.Num(), 1) << Case.Name;
		EXPECT_TRUE(Events.Lines[0].StartsWith(TEXT("connection-error "))) << Case.Name << ": " << *Events.Lines[0];
		// The same CA and endpoint connect under the certificate's own name: only the check refuses here.
		EXPECT_TRUE(Events.Lines[0].Contains(TEXT("SSL"))) << *Events.Lines[0];
	}
}
} // namespace
