// The party messages on the wire: every type written back byte for byte in key order from what it read, the
// validity rule of each, case-sensitive keys, the configuration block built from and applied to a party, and the
// masked copy that the send log uses.
#include "JixTestFixture.h"
#include "Party/OnlinePartyMessagesJix.h"
#include "Party/OnlinePartySystemJix.h"
#include "Policies/CondensedJsonPrintPolicy.h"

using namespace JixTest;

namespace
{
FString Type(const TCHAR* Suffix)
{
	return FString(PartyMessageTypePrefix) + Suffix;
}

// Creates the message for a type and fills it from the payload, dropping the result of FromJson.
// ValidityRules needs this: it feeds in broken text and then asks IsValid what the message makes
// of it. The pointer is null when the type is not accepted, so a caller that is not sure of the
// type must check it first.
TSharedPtr<FPartyMessageBase> Read(const FString& TypeString, const FString& Payload)
{
	TSharedPtr<FPartyMessageBase> Message = CreatePartyMessage(TypeString);
	if (Message.IsValid())
	{
		Message->FromJson(Payload);
	}
	return Message;
}

// One payload serves both as the input and as the expected output. Its keys must therefore stand
// in the order in which the message writes them, without white space between them, and it must
// hold each key that the message writes.
struct FRoundTrip
{
	// Rows must follow the order of GetAcceptedPartyMessageTypes, since the collected names are
	// compared with that list as arrays.
	const TCHAR* Suffix;
	const TCHAR* Json;
};

// Every member holds a value other than its default, so a key that is not read or not written shows.
const FRoundTrip RoundTrips[] = {
    {TEXT("joinrequest"), TEXT(R"({"partyId":"P1","displayName":"Ann","platform":"PC","accessKey":"K1",)"
                               R"("appid":"app","buildid":"12"})")},
    {TEXT("joinrequest.approved"),
     TEXT(R"({"partyId":"P1","presencePermissions":68,"invitePermissions":1,"partyFlags":11,)"
          R"("notAcceptingMembersReason":-3,"maxMembers":8,"password":"pw","accessKey":"K1","clientData":"cd",)"
          R"("memberUserIdArray":["a","b"],"memberDisplayNameArray":["A","B"],"memberPlatformArray":["PC",""],)"
          R"("memberXmppResourceArray":["r1","r2"]})")},
    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P1","rejectionType":4,"resultParam":"L"})")},
    {TEXT("joinacknowledged"), TEXT(R"({"partyId":"P1"})")},
    {TEXT("joinacknowledged.response"), TEXT(R"({"partyId":"P1"})")},
    {TEXT("invitation"), TEXT(R"({"partyId":"P1","partyTypeId":4294967295,"displayName":"Ann","platform":"PC",)"
                              R"("leaderUserId":"L","leaderDisplayName":"Lee","accessKey":"K1","appId":"app",)"
                              R"("buildId":"12","clientData":"{\"Attrs\":[]}"})")},
    {TEXT("invitationresponse"), TEXT(R"({"partyId":"P1","response":3})")},
    {TEXT("leaverequest"), TEXT(R"({"partyId":"P1"})")},
    {TEXT("leaverequest.response"), TEXT(R"({"partyId":"P1","success":true})")},
    {TEXT("memberpromoterequest"), TEXT(R"({"partyId":"P1","actionTargetUserId":"T"})")},
    {TEXT("memberpromoterequest.response"),
     TEXT(R"({"partyId":"P1","actionTargetUserId":"T","memberActionRequestResult":5})")},
    {TEXT("memberkickrequest"), TEXT(R"({"partyId":"P1","actionTargetUserId":"T"})")},
    {TEXT("memberkickrequest.response"),
     TEXT(R"({"partyId":"P1","actionTargetUserId":"T","memberActionRequestResult":4})")},
    {TEXT("memberjoined"), TEXT(R"({"partyId":"P1","newMemberId":"N","newMemberDisplayName":"Nee",)"
                                R"("newMemberPlatform":"PC","newMemberXmppResource":"V2:app:PC:r"})")},
    {TEXT("memberexited"), TEXT(R"({"partyId":"P1","memberId":"M","reason":3})")},
    {TEXT("memberpromoted"), TEXT(R"({"partyId":"P1","promotedMemberUserId":"M"})")},
    {TEXT("updatepartyconfiguration"),
     TEXT(R"({"partyId":"P1","presencePermissions":17,"invitePermissions":3,"partyFlags":5,)"
          R"("notAcceptingMembersReason":2,"maxMembers":4294967295,"password":"pw","accessKey":"K1",)"
          R"("clientData":""})")},
    {TEXT("data"),
     TEXT(R"({"partyId":"P1","payload":"{\"Attrs\":[{\"Type\":\"Int32\",\"Value\":1,\"Name\":\"k\"}]}"})")},
    {TEXT("memberdata"), TEXT(R"({"partyId":"P1","payload":"{\"Attrs\":[]}"})")},
};
} // namespace

class FPartyMessageTest : public FJixTest
{
protected:
	void SetUp() override
	{
		FJixTest::SetUp();
		Secret("K1");
	}
};

TEST_F(FPartyMessageTest, EveryTypeIsWrittenBackByteForByteInKeyOrder)
{
	TArray<FString> Covered;
	for (const FRoundTrip& Case : RoundTrips)
	{
		const FString TypeString = Type(Case.Suffix);
		TSharedPtr<FPartyMessageBase> Message = CreatePartyMessage(TypeString);
		// A type that cannot be created ends the test here, as the next lines dereference the
		// message.
		ASSERT_TRUE(Message.IsValid()) << *TypeString;
		EXPECT_TRUE(Message->FromJson(FString(Case.Json))) << *TypeString;
		EXPECT_STREQ(Message->Type(), *TypeString);
		EXPECT_TRUE(Message->IsValid()) << *TypeString;
		EXPECT_EQ(Message->ToJson(false), FString(Case.Json)) << *TypeString;
		Covered.Add(TypeString);
	}
	// The table covers every accepted type.
	EXPECT_EQ(Covered, GetAcceptedPartyMessageTypes());
}

// The factory compares the whole type name with regard to case and does not fall back to a base
// message: an unknown name, the bare prefix and the empty text all give a null pointer.
TEST_F(FPartyMessageTest, ReservedUnknownAndMiscasedTypesAreNotAccepted)
{
	for (const TCHAR* TypeString :
	     {TEXT("com.teskworks.party.createrequest"), TEXT("com.teskworks.party.createrequest.approved"),
	      TEXT("com.teskworks.party.JoinRequest"), TEXT("com.teskworks.party.unknown"), TEXT("com.teskworks.party"),
	      TEXT("")})
	{
		EXPECT_FALSE(CreatePartyMessage(TypeString).IsValid()) << TypeString;
	}
}

// A required text counts as absent both when its key is missing and when it is empty: a rejection
// of type 4 fails with no resultParam and with an empty one.
TEST_F(FPartyMessageTest, ValidityRules)
{
	struct FCase
	{
		const TCHAR* Suffix;
		const TCHAR* Json;
		bool bValid;
	};
	// The rows mark out what several types need. A join request needs the party, name, access key,
	// app and build but not the platform. A rejection needs a resultParam for types 1 and 4 and
	// does without it for 2, 3 and 5 to 9. An invitation needs a party type other than 0, a name
	// and an access key, and may leave its leader, app, build and client data empty. A joined
	// member needs an id and a name. A data payload has to be non-empty, but its content is not
	// examined: "x" passes.
	const FCase Cases[] = {
	    {TEXT("joinrequest"), TEXT(R"({"partyId":"P","displayName":"A","accessKey":"K","appid":"a","buildid":"1"})"),
	     true},
	    // The invitation's spelling of the app and build keys is another key here.
	    {TEXT("joinrequest"), TEXT(R"({"partyId":"P","displayName":"A","accessKey":"K","appId":"a","buildid":"1"})"),
	     false},
	    {TEXT("joinrequest"), TEXT(R"({"partyId":"P","displayName":"A","accessKey":"K","appid":"a","buildId":"1"})"),
	     false},
	    {TEXT("joinrequest"), TEXT(R"({"partyId":"P","accessKey":"K","appid":"a","buildid":"1"})"), false},
	    {TEXT("joinrequest"), TEXT(R"({"partyId":"P","displayName":"A","appid":"a","buildid":"1"})"), false},
	    {TEXT("joinrequest"), TEXT(R"({"partyId":"","displayName":"A","accessKey":"K","appid":"a","buildid":"1"})"),
	     false},
	    // A number where a text belongs is not read.
	    {TEXT("joinrequest"), TEXT(R"({"partyId":7,"displayName":"A","accessKey":"K","appid":"a","buildid":"1"})"),
	     false},
	    {TEXT("joinrequest.approved"), TEXT(R"({"partyId":"P"})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":1,"resultParam":""})"), false},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":4,"resultParam":""})"), false},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":4})"), false},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":4,"resultParam":"L"})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":1,"resultParam":"-7"})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":2})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":3})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":5})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":6})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":7})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":8})"), true},
	    {TEXT("joinrequest.rejected"), TEXT(R"({"partyId":"P","rejectionType":9})"), true},
	    {TEXT("invitation"), TEXT(R"({"partyId":"P","partyTypeId":1,"displayName":"A","accessKey":"K"})"), true},
	    {TEXT("invitation"), TEXT(R"({"partyId":"P","partyTypeId":0,"displayName":"A","accessKey":"K"})"), false},
	    {TEXT("invitation"), TEXT(R"({"partyId":"P","partyTypeId":1,"accessKey":"K"})"), false},
	    {TEXT("invitation"), TEXT(R"({"partyId":"P","partyTypeId":1,"displayName":"A"})"), false},
	    {TEXT("invitation"),
	     TEXT(R"({"partyId":"P","partyTypeId":1,"displayName":"A","leaderUserId":"","accessKey":"K",)"
	          R"("appId":"","buildId":"","clientData":""})"),
	     true},
	    {TEXT("invitationresponse"), TEXT(R"({"partyId":"P"})"), true},
	    {TEXT("memberjoined"), TEXT(R"({"partyId":"P","newMemberId":"N","newMemberDisplayName":"D"})"), true},
	    {TEXT("memberjoined"),
	     TEXT(R"({"partyId":"P","newMemberId":"N","newMemberPlatform":"PC",)"
	          R"("newMemberXmppResource":"r"})"),
	     false},
	    {TEXT("memberjoined"), TEXT(R"({"partyId":"P","newMemberDisplayName":"D"})"), false},
	    {TEXT("memberexited"), TEXT(R"({"partyId":"P"})"), true},
	    {TEXT("data"), TEXT(R"({"partyId":"P","payload":""})"), false},
	    {TEXT("data"), TEXT(R"({"partyId":"P","payload":"x"})"), true},
	    {TEXT("memberdata"), TEXT(R"({"partyId":"P","payload":""})"), false},
	    {TEXT("memberdata"), TEXT(R"({"partyId":"P","payload":"x"})"), true},
	    // Keys differing only in case are different keys.
	    {TEXT("leaverequest"), TEXT(R"({"PartyId":"P"})"), false},
	};
	for (const FCase& Case : Cases)
	{
		TSharedPtr<FPartyMessageBase> Message = Read(Type(Case.Suffix), Case.Json);
		ASSERT_TRUE(Message.IsValid()) << Case.Suffix;
		EXPECT_EQ(Message->IsValid(), Case.bValid) << Case.Suffix << " " << Case.Json;
	}

	// Nothing that is not a whole object with a party id is valid, whatever the type.
	for (const FString& TypeString : GetAcceptedPartyMessageTypes())
	{
		// In turn: an object without keys, an array that merely contains the key's name, text that
		// is not JSON, no text at all, and a JSON value that is not an object.
		for (const TCHAR* Payload : {TEXT("{}"), TEXT("[\"partyId\"]"), TEXT("not json"), TEXT(""), TEXT("\"P\"")})
		{
			TSharedPtr<FPartyMessageBase> Message = Read(TypeString, Payload);
			EXPECT_FALSE(Message->IsValid()) << *TypeString << " " << Payload;
		}
	}
}

// The second argument of Serialize selects who owns the braces. With true the message adds only
// its keys, so it can be embedded in a larger object, and the caller must have opened one before
// the call and must close it after.
TEST_F(FPartyMessageTest, AFlatObjectWritesItsKeysIntoTheCallersObject)
{
	FPartyMemberPromotedMessageJix Message;
	Message.PartyId = TEXT("P");
	Message.PromotedMemberUserId = TEXT("M");
	FString Out;
	auto Writer = TJsonWriterFactory<TCHAR, TCondensedJsonPrintPolicy<TCHAR>>::Create(&Out);
	FJsonSerializerWriter<TCHAR, TCondensedJsonPrintPolicy<TCHAR>> Serializer(Writer);
	Writer->WriteObjectStart();
	// A key written before the message shows that Serialize carries on in the open object: both
	// end up side by side, with no nested braces.
	Writer->WriteValue(TEXT("outer"), 1);
	Message.Serialize(Serializer, true);
	Writer->WriteObjectEnd();
	Writer->Close();
	EXPECT_EQ(Out, FString(R"({"outer":1,"partyId":"P","promotedMemberUserId":"M"})"));
	EXPECT_EQ(Message.ToJson(false), FString(R"({"partyId":"P","promotedMemberUserId":"M"})"));
}

// The message constructor gathers the block from two places: the party id, access key and room
// flag come from the party itself, the other fields from its Config.
TEST_F(FPartyMessageTest, TheConfigurationBlockIsBuiltFromTheParty)
{
	FOnlinePartyJix Party(nullptr, TEXT("PARTY"), FOnlinePartyTypeId(3));
	Party.AccessKey = TEXT("K1");
	// The flags expected below are 14, which is 8 + 4 + 2: this one, bIsAcceptingMembers and
	// bChatEnabled are set. bShouldRemoveOnDisconnection is the bit of value 1 and stays clear.
	Party.bHasMucRoom = true;
	FPartyConfiguration& Config = *Party.Config;
	Config.PresencePermissions = PartySystemPermissions::EPresencePermissions::AnyonePublishIdAnyonePublishKey;
	Config.InvitePermissions = PartySystemPermissions::EInvitePermissions::Anyone;
	Config.bIsAcceptingMembers = true;
	Config.bChatEnabled = true;
	Config.bShouldRemoveOnDisconnection = false;
	Config.NotAcceptingMembersReason = 9;
	// A signed maximum travels unchanged as an unsigned number.
	Config.MaxMembers = -1;
	Config.Password = TEXT("pw");
	// Set to show that the constructor does not pass the attributes on: the clientData expected
	// below is an empty text, which a receiver takes to mean that its own data stays as it is.
	Config.ClientConfigData.SetAttribute(TEXT("mode"), FVariantData(TEXT("duo")));

	FPartyUpdatePartyConfigurationMessageJix Message(Party);
	EXPECT_EQ(Message.ToJson(false),
	          FString(R"({"partyId":"PARTY","presencePermissions":68,"invitePermissions":2,"partyFlags":14,)"
	                  R"("notAcceptingMembersReason":9,"maxMembers":4294967295,"password":"pw","accessKey":"K1",)"
	                  R"("clientData":""})"));

	// An approval carries the same block followed by the member lists. Only its beginning and end
	// are compared here. The party has no members, so the four arrays are written as empty arrays
	// and not left out.
	FPartyJoinRequestApprovedMessageJix Approved(Party);
	EXPECT_TRUE(Approved.ToJson(false).StartsWith(TEXT(R"({"partyId":"PARTY","presencePermissions":68,)")));
	EXPECT_TRUE(Approved.ToJson(false).EndsWith(
	    TEXT(R"("memberUserIdArray":[],"memberDisplayNameArray":[],"memberPlatformArray":[],)"
	         R"("memberXmppResourceArray":[]})")));
}

// The party is first given values that differ from the message, so a field that the message should
// change and a field that it must leave alone can be told apart afterwards.
TEST_F(FPartyMessageTest, AReceivedConfigurationBlockIsAppliedToTheParty)
{
	FOnlinePartyJix Party(nullptr, TEXT("PARTY"), FOnlinePartyTypeId(3));
	FPartyConfiguration& Config = *Party.Config;
	Config.JoinRequestAction = EJoinRequestAction::AutoApprove;
	Config.Nickname = TEXT("nick");
	Config.Description = TEXT("desc");
	Config.bShouldRemoveOnDisconnection = true;
	Config.bChatEnabled = true;
	Config.ClientConfigData.SetAttribute(TEXT("mode"), FVariantData(TEXT("duo")));

	FPartyUpdatePartyConfigurationMessageJix Message;
	// Only the low byte is a presence permission; flags 0b1010 plus bits that mean nothing.
	ASSERT_TRUE(Message.FromJson(
	    FString(R"({"partyId":"PARTY","presencePermissions":324,"invitePermissions":1,"partyFlags":4090,)"
	            R"("notAcceptingMembersReason":-4,"maxMembers":6,"password":"pw","accessKey":"K1","clientData":""})")));
	FOnlinePartySystemJix::AssignConfigMessageToPartyInfo(Party, Message);

	// 324 is 256 + 68. Keeping the low eight bits leaves 68, which is this value.
	EXPECT_EQ(Config.PresencePermissions,
	          PartySystemPermissions::EPresencePermissions::AnyonePublishIdAnyonePublishKey);
	EXPECT_EQ(Config.InvitePermissions, PartySystemPermissions::EInvitePermissions::Friends);
	// 4090 is 0b111111111010, so the low four bits are 1010. The bits of value 1 and 4 are clear,
	// which turns off removal on disconnection and chat; those of value 2 and 8 are set, which
	// turns on accepting members and the room. The higher bits are ignored.
	EXPECT_FALSE(Config.bShouldRemoveOnDisconnection);
	EXPECT_TRUE(Config.bIsAcceptingMembers);
	EXPECT_FALSE(Config.bChatEnabled);
	EXPECT_TRUE(Party.bHasMucRoom);
	EXPECT_EQ(Config.NotAcceptingMembersReason, -4);
	EXPECT_EQ(Config.MaxMembers, 6);
	EXPECT_EQ(Config.Password, FString(TEXT("pw")));
	EXPECT_EQ(Party.AccessKey, FString(TEXT("K1")));
	// What does not travel keeps its value, and so does the client data under an empty text.
	EXPECT_EQ(Config.JoinRequestAction, EJoinRequestAction::AutoApprove);
	EXPECT_EQ(Config.Nickname, FString(TEXT("nick")));
	EXPECT_EQ(Config.Description, FString(TEXT("desc")));
	FVariantData Mode;
	EXPECT_TRUE(Config.ClientConfigData.GetAttribute(TEXT("mode"), Mode));
	EXPECT_EQ(Mode.ToString(), FString(TEXT("duo")));

	// Client data that does come is applied.
	FOnlinePartyData Sent;
	Sent.SetAttribute(TEXT("mode"), FVariantData(TEXT("trio")));
	Sent.ToJsonFull(Message.ClientData);
	FOnlinePartySystemJix::AssignConfigMessageToPartyInfo(Party, Message);
	EXPECT_TRUE(Config.ClientConfigData.GetAttribute(TEXT("mode"), Mode));
	EXPECT_EQ(Mode.ToString(), FString(TEXT("trio")));
}

// MaskSecrets changes the message it is called on, so the send log has to use it on a copy; on the
// original the mask would go out in place of the real key. It returns whether there was something
// to hide.
TEST_F(FPartyMessageTest, AMaskedCopyHidesPasswordsAndKeysOnly)
{
	FPartyJoinRequestMessageJix Request;
	Request.PartyId = TEXT("P");
	Request.DisplayName = TEXT("Ann");
	Request.AccessKey = TEXT("K1");
	EXPECT_TRUE(Request.MaskSecrets());
	EXPECT_EQ(Request.ToJson(false), FString(R"({"partyId":"P","displayName":"Ann","platform":"",)"
	                                         R"("accessKey":"[REDACTED]","appid":"","buildid":""})"));

	FPartyUpdatePartyConfigurationMessageJix Config;
	Config.Password = TEXT("pw");
	EXPECT_TRUE(Config.MaskSecrets());
	// An empty access key stays empty instead of being masked, so the log still tells a missing
	// key from a hidden one.
	EXPECT_TRUE(Config.ToJson(false).Contains(TEXT(R"("password":"[REDACTED]","accessKey":"")")));

	FPartyInvitationMessageJix Invitation;
	EXPECT_FALSE(Invitation.MaskSecrets());
	Invitation.AccessKey = TEXT("K1");
	EXPECT_TRUE(Invitation.MaskSecrets());
	EXPECT_FALSE(Invitation.ToJson(false).Contains(TEXT("K1")));

	FPartyMemberExitedMessageJix Exited;
	EXPECT_FALSE(Exited.MaskSecrets());
}
