// The inbox's REST operations answered with refusals: each caller hears one failure with an error text, and no
// listing or message is cached from such an answer.
#include "IdentityTestFixture.h"
#include "InboxBackend.h"
#include "RefusedAnswers.h"
#include "Messaging/OnlineMessagesJix.h"

using namespace JixTest;
using namespace JixTest::Inbox;

TEST_F(FIdentityTest, EveryInboxOperationHearsARefusalAsOneFailure)
{
	FOnlineIdentityJixPtr Identity = StartIdentity();
	// The table's paths are built from this account id, so the log-in and the rows must name the
	// same one.
	ASSERT_TRUE(LoginUser(*Identity, "acct-refused", "access-secret-inbox-rf"));
	IOnlineMessagePtr Messages = Subsystem->GetMessageInterface();
	ASSERT_TRUE(Messages.IsValid());
	// All four completion delegates feed this one record, so a repeated call, or one through
	// another operation's delegate, lands beside the expected answer and is not missed.
	FHeardAnswers Heard;
	Messages->AddOnEnumerateMessagesCompleteDelegate_Handle(
	    0, FOnEnumerateMessagesCompleteDelegate::CreateLambda([&](int32, bool bOk, const FString& Error)
	                                                          { Heard.Heard(bOk, Error); }));
	Messages->AddOnSendMessageCompleteDelegate_Handle(
	    0, FOnSendMessageCompleteDelegate::CreateLambda([&](int32, bool bOk, const FString& Error)
	                                                    { Heard.Heard(bOk, Error); }));
	Messages->AddOnReadMessageCompleteDelegate_Handle(
	    0, FOnReadMessageCompleteDelegate::CreateLambda([&](int32, bool bOk, const FUniqueNetId&, const FString& Error)
	                                                    { Heard.Heard(bOk, Error); }));
	Messages->AddOnDeleteMessageCompleteDelegate_Handle(
	    0, FOnDeleteMessageCompleteDelegate::CreateLambda(
	           [&](int32, bool bOk, const FUniqueNetId&, const FString& Error) { Heard.Heard(bOk, Error); }));
	const FUniqueNetIdString MessageId(TEXT("msg-1"));
	TArray<TSharedRef<const FUniqueNetId>> Recipients;
	Recipients.Add(MakeShared<const FUniqueNetIdString>(TEXT("acct-other")));
	FOnlineMessagePayload Payload;
	Payload.SetAttribute(TEXT("level"), TEXT("7"));
	// GetMessageHeaders answers at once through its out parameter, so it shows what the client
	// already holds without starting another request.
	const auto NoHeaders = [&]
	{
		TArray<TSharedRef<FOnlineMessageHeader>> Headers;
		Messages->GetMessageHeaders(0, Headers);
		EXPECT_EQ(Headers.Num(), 0);
	};
	// An absent message passes, and so does one without attributes; only payload content counts as
	// something cached from the refused answer.
	const auto NoMessage = [&]
	{
		TSharedPtr<FOnlineMessage> Message = Messages->GetMessage(0, MessageId);
		EXPECT_FALSE(Message.IsValid() && Message->Payload.GetAttributes().Num() > 0);
	};

	// Each row pairs a call with the request it makes and a check of what was left behind. The
	// calls themselves must return true: starting the operation succeeds, and the refusal is heard
	// through the delegate. The row for SendMessage has no check of cached data.
	const std::vector<FRefusedOperation> Operations = {
	    {"EnumerateMessages", "GET", InboxPath("acct-refused"), [&] { EXPECT_TRUE(Messages->EnumerateMessages(0)); },
	     NoHeaders},
	    {"ReadMessage", "GET", MessagePath("acct-refused", "msg-1"),
	     [&] { EXPECT_TRUE(Messages->ReadMessage(0, MessageId)); }, NoMessage},
	    {"SendMessage", "POST", OutboxPath("acct-refused"),
	     [&] { EXPECT_TRUE(Messages->SendMessage(0, Recipients, TEXT("gift"), Payload)); }, nullptr},
	    {"DeleteMessage", "DELETE", MessagePath("acct-refused", "msg-1"),
	     [&] { EXPECT_TRUE(Messages->DeleteMessage(0, MessageId)); }, NoMessage},
	};
	RunRefusalTable(Backend, Operations, Heard);
}
