// The XMPP notification transport: its id, the conversions, sending nothing and handing an empty notification to
// the subsystem's handler; and its registration by the subsystem.
#include "JixTestFixture.h"
#include "Messaging/OnlineNotificationTransportXmpp.h"
#include "OnlineNotificationHandler.h"
#include "OnlineNotificationTransportManager.h"
#include "XmppModule.h"

using namespace JixTest;

namespace
{
class FNotificationTransportTest : public FJixTest
{
protected:
	// All three switches are written out on every call, off as well as on, so a case depends on
	// its arguments and not on defaults. XMPP itself stays enabled, which leaves the transport's
	// own switch as the only XMPP setting that varies.
	FOnlineSubsystemJixPtr StartWith(bool bHandler, bool bManager, bool bTransport)
	{
		SetIni(FString::Printf(TEXT("[OnlineSubsystemJix]\nbEnableNotificationHandler=%s\n"
		                            "bEnableNotificationTransportManager=%s\nbEnableNotificationTransportXmpp=%s\n"
		                            "bEnableXmpp=true\n"),
		                       bHandler ? TEXT("true") : TEXT("false"), bManager ? TEXT("true") : TEXT("false"),
		                       bTransport ? TEXT("true") : TEXT("false")));
		return CreateSubsystem();
	}
};

TEST_F(FNotificationTransportTest, IdConversionsAndSending)
{
	FOnlineSubsystemJixPtr Subsystem = StartWith(true, true, true);
	FOnlineNotificationTransportXmppPtr Transport = Subsystem->GetXmppNotificationTransport();
	ASSERT_TRUE(Transport.IsValid());
	EXPECT_EQ(Transport->GetNotificationTransportId(), TEXT("xmpp"));
	EXPECT_EQ(Transport->GetOnlineSubsystem(), Subsystem.Get());
	EXPECT_EQ(Subsystem->GetOnlineNotificationTransportManager()->GetNotificationTransport(TEXT("xmpp")), Transport);

	const FOnlineNotification Full(TEXT("some.type"), MakeShared<FJsonValueString>(TEXT("payload")),
	                               FUniqueNetIdString::Create(TEXT("to")), FUniqueNetIdString::Create(TEXT("from")));
	// Both Convert overloads hand back a raw pointer that the caller owns, so the results go
	// straight into a unique_ptr and are freed even when an ASSERT leaves the test early.
	std::unique_ptr<IOnlineNotificationTransportMessage> Message(Transport->Convert(Full));
	ASSERT_NE(Message, nullptr);
	EXPECT_NE(dynamic_cast<FOnlineNotificationTransportMessageXmpp*>(Message.get()), nullptr);
	std::unique_ptr<FOnlineNotification> Back(Transport->Convert(Message.get()));
	ASSERT_NE(Back, nullptr);
	// The round trip keeps nothing: Full went in with a type, a payload and both user ids, and the
	// notification that comes back has none of them.
	EXPECT_TRUE(Back->TypeStr.IsEmpty());
	EXPECT_FALSE(Back->Payload.IsValid());
	EXPECT_FALSE(Back->ToUserId.IsValid());
	EXPECT_FALSE(Back->FromUserId.IsValid());
	// A null message still converts to a notification object, so the caller has a result to own in
	// this case too.
	std::unique_ptr<FOnlineNotification> FromNothing(Transport->Convert(nullptr));
	ASSERT_NE(FromNothing, nullptr);

	// Sending takes anything and opens no XMPP connection (an earlier case's may still be on its way out).
	const int32 ConnectionsBefore = FXmppModule::Get().GetNumConnections();
	EXPECT_TRUE(Transport->SendNotification(Full));
	EXPECT_TRUE(Transport->SendNotification(FOnlineNotification()));
	EXPECT_TRUE(Subsystem->GetOnlineNotificationTransportManager()->SendNotification(TEXT("xmpp"), Full));
	EXPECT_EQ(FXmppModule::Get().GetNumConnections(), ConnectionsBefore);
}

TEST_F(FNotificationTransportTest, ReceivingDeliversOneEmptyNotification)
{
	FOnlineSubsystemJixPtr Subsystem = StartWith(true, true, true);
	FOnlineNotificationTransportXmppPtr Transport = Subsystem->GetXmppNotificationTransport();
	ASSERT_TRUE(Transport.IsValid());
	TArray<FOnlineNotification> Delivered;
	int32 Typed = 0;
	Subsystem->GetOnlineNotificationHandler()->AddSystemNotificationBinding(
	    FString(), FHandleOnlineNotificationSignature::CreateLambda([&](const FOnlineNotification& Notification)
	                                                                { Delivered.Add(Notification); }));
	// The message turns into a notification without a type, so the binding for a named type must
	// stay silent: Delivered ends at one entry and Typed at zero.
	Subsystem->GetOnlineNotificationHandler()->AddSystemNotificationBinding(
	    TEXT("some.type"),
	    FHandleOnlineNotificationSignature::CreateLambda([&](const FOnlineNotification&) { ++Typed; }));
	FOnlineNotificationTransportMessageXmpp Message;
	EXPECT_TRUE(Transport->ReceiveNotification(Message));
	ASSERT_EQ(Delivered.Num(), 1);
	EXPECT_TRUE(Delivered[0].TypeStr.IsEmpty());
	EXPECT_FALSE(Delivered[0].Payload.IsValid());
	EXPECT_EQ(Typed, 0);
}

TEST_F(FNotificationTransportTest, RegisteredOnlyWithTheManagerAndTheSwitch)
{
	struct FCase
	{
		bool bHandler, bManager, bTransport, bRegistered;
	};
	// The first row has everything on; each later row turns off one switch and expects no
	// transport, so the handler is as much a condition as the manager and the transport's own
	// switch.
	const FCase Cases[] = {
	    {true, true, true, true},
	    {true, true, false, false},
	    {true, false, true, false},
	    {false, true, true, false},
	};
	for (const FCase& Case : Cases)
	{
		FOnlineSubsystemJixPtr Subsystem = StartWith(Case.bHandler, Case.bManager, Case.bTransport);
		EXPECT_EQ(Subsystem->GetXmppNotificationTransport().IsValid(), Case.bRegistered);
		// The fixture is cycled by hand so that each row starts its subsystem from a fresh set-up.
		// The closing SetUp also leaves a fixture for the framework's own TearDown after the last
		// row.
		TearDown();
		SetUp();
	}
}

TEST_F(FNotificationTransportTest, WithoutAHandlerReceivingStillSucceeds)
{
	FOnlineSubsystemJixPtr Subsystem = StartWith(false, false, false);
	// Constructed directly, so that there is a transport to call although all three switches are
	// off. With no handler to pass the notification to, receiving must still report success.
	FOnlineNotificationTransportXmpp Transport(Subsystem.Get());
	EXPECT_TRUE(Transport.ReceiveNotification(FOnlineNotificationTransportMessageXmpp()));
	EXPECT_TRUE(Transport.SendNotification(FOnlineNotification()));
}
} // namespace
