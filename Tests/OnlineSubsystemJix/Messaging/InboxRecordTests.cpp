// The inbox records on their own: the payload's byte form with hostile bytes, and the JSON keys of the header, the
// message and the send body.
#include "Base64.h"
#include "Interfaces/OnlineMessageInterface.h"
#include "Messaging/OnlineMessagesJix.h"
#include "TestSupport.h"

namespace
{
// Takes size() bytes unchanged and without a terminating zero, so sequences that are not valid
// UTF-8 reach the reader as they are.
TArray<uint8> BytesOf(const std::string& Text)
{
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), int32(Text.size()));
	return Bytes;
}

// Attributes are written in the payload's own order, so comparing two descriptions checks names,
// values and order together.
FString Describe(const FOnlineMessagePayload& Payload)
{
	FString Out;
	for (const auto& Attribute : Payload.GetAttributes())
	{
		Out += Attribute.Key + TEXT("=") + Attribute.Value + TEXT(";");
	}
	return Out;
}

TEST(InboxPayload, BytesReadBackAsTheyWereWritten)
{
	FOnlineMessagePayload Payload;
	// Non-ASCII text, quotes, a backslash and control characters all have to survive the JSON
	// escaping in both directions.
	Payload.SetAttribute(TEXT("greeting"), TEXT("h\u00e4llo \"there\"\\\n\t"));
	Payload.SetAttribute(TEXT("empty"), TEXT(""));
	Payload.SetAttribute(TEXT("Level"), TEXT("1"));
	// Names ignore case: the later value wins.
	Payload.SetAttribute(TEXT("level"), TEXT("7"));
	TArray<uint8> Bytes;
	Payload.ToBytes(Bytes);
	FOnlineMessagePayload Read;
	ASSERT_TRUE(Read.FromBytes(Bytes));
	EXPECT_EQ(Describe(Read), Describe(Payload));
	FString Value;
	ASSERT_TRUE(Read.GetAttribute(TEXT("LEVEL"), Value));
	EXPECT_EQ(Value, TEXT("7"));
	// Value still holds "7" here; only the returned false tells that the attribute is absent.
	EXPECT_FALSE(Read.GetAttribute(TEXT("missing"), Value));

	// An empty payload and no bytes at all both read as no attributes.
	TArray<uint8> EmptyBytes;
	FOnlineMessagePayload().ToBytes(EmptyBytes);
	for (const TArray<uint8>& Empty : {EmptyBytes, TArray<uint8>()})
	{
		// Starting from a filled copy shows that reading clears old attributes rather than merging
		// into them.
		FOnlineMessagePayload Cleared = Payload;
		EXPECT_TRUE(Cleared.FromBytes(Empty));
		EXPECT_EQ(Describe(Cleared), TEXT(""));
	}
}

TEST(InboxPayload, BytesThatAreNoPayloadAreRefusedWhole)
{
	// The list covers broken JSON, roots that are no object, and values that are no string. The
	// entry with "a" has a good attribute before the bad one, and the 100000 brackets must be
	// refused without exhausting the stack.
	const std::string Hostile[] = {
	    "not json", "[1,2]", "\"text\"", "{\"k\":1}", "{\"a\":\"ok\",\"k\":null}", "{\"k\":{\"nested\":\"x\"}}",
	    "{\"k\":[\"x\"]}", "{\"k\":\"v\"", std::string(100000, '['), std::string("\xff\xfe{}", 4),
	};
	for (const std::string& Bytes : Hostile)
	{
		FOnlineMessagePayload Payload;
		// An attribute set beforehand shows that a refused read changes nothing, not even for the
		// entry whose first attribute was readable.
		Payload.SetAttribute(TEXT("kept"), TEXT("yes"));
		EXPECT_FALSE(Payload.FromBytes(BytesOf(Bytes))) << Bytes.substr(0, 40);
		EXPECT_EQ(Describe(Payload), TEXT("kept=yes;")) << Bytes.substr(0, 40);
	}
}

TEST(InboxRecords, JsonKeysOfTheRecords)
{
	FOnlineMessageHeaderJix Header(TEXT("acct-from"), TEXT("msg-1"));
	Header.FromName = TEXT("From");
	Header.Type = TEXT("gift");
	Header.TimeStamp = TEXT("2030-01-01T00:00:00Z");
	// The comparison is on the whole text, so it fixes key names, their order and the compact
	// form; the sender's id goes out as "fromTeskId".
	EXPECT_EQ(Header.ToJson(false), TEXT(R"({"fromTeskId":"acct-from","fromName":"From","messageId":"msg-1",)"
	                                     R"("messageType":"gift","timestamp":"2030-01-01T00:00:00Z"})"));

	// Reading replaces the ids with the texts read and leaves mistyped fields as they were.
	FOnlineMessageHeaderJix Read(TEXT(""), TEXT(""));
	Read.Type = TEXT("kept");
	ASSERT_TRUE(Read.FromJson(TEXT(R"({"fromTeskId":"f","messageId":"m","messageType":3,"timestamp":"t"})")));
	EXPECT_EQ(Read.FromUserId->ToString(), TEXT("f"));
	EXPECT_EQ(Read.MessageId->ToString(), TEXT("m"));
	EXPECT_EQ(Read.Type, TEXT("kept"));
	EXPECT_EQ(Read.TimeStamp, TEXT("t"));

	FOnlineMessageJix Message(TEXT("msg-2"));
	Message.MessageBody = TEXT("e30=");
	EXPECT_EQ(Message.ToJson(false), TEXT(R"({"messageId":"msg-2","body":"e30="})"));

	FSendMessageInfo Info(TEXT("gift"), TEXT("From"), TEXT(""), TEXT("None"), BytesOf("{}"));
	EXPECT_TRUE(Info.RecipientIds.IsEmpty());
	// The constructor encodes the bytes itself: the two bytes "{}" become "e30=", as the JSON
	// below shows.
	EXPECT_EQ(Info.Body, FBase64::Encode(FString("{}")));
	Info.RecipientIds.Add(TEXT("a"));
	EXPECT_EQ(Info.ToJson(false), TEXT(R"({"type":"gift","toAccountIds":["a"],"fromName":"From","validUntil":"",)"
	                                   R"("pushMessage":"None","body":"e30="})"));
}
} // namespace
