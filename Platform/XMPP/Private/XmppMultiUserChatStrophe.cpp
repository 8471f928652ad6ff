/*
 * Keeps the list of chat rooms this connection is in and turns room stanzas into room state and
 * queued events. StartJoin sends one presence; OnPresence and OnGroupchat then collect the
 * occupants, our own presence, the history and the subject, and TryCompleteJoin reports success
 * once our presence, the subject and a possible configuration reply are in. A room is listed from
 * the sent join until a refused join, our own departure or the logout removes it, so its flags
 * tell whether it is usable. Outcomes come through the delegates.
 */
#include "XmppStrophe.h"

#include <string.h>

namespace
{
const char* const MucNs = "http://jabber.org/protocol/muc";
const char* const MucUserNs = "http://jabber.org/protocol/muc#user";

EXmppChatMemberAffiliation::Type ParseAffiliation(const FString& Text)
{
	if (Text == TEXT("owner"))
		return EXmppChatMemberAffiliation::Owner;
	if (Text == TEXT("admin"))
		return EXmppChatMemberAffiliation::Admin;
	if (Text == TEXT("member"))
		return EXmppChatMemberAffiliation::Member;
	if (Text == TEXT("outcast"))
		return EXmppChatMemberAffiliation::Outcast;
	return EXmppChatMemberAffiliation::None;
}

EXmppChatMemberRole::Type ParseRole(const FString& Text)
{
	if (Text == TEXT("moderator"))
		return EXmppChatMemberRole::Moderator;
	if (Text == TEXT("participant"))
		return EXmppChatMemberRole::Participant;
	if (Text == TEXT("visitor"))
		return EXmppChatMemberRole::Visitor;
	return EXmppChatMemberRole::None;
}

// X may be null, as for a presence without the muc#user element. A stanza can carry several status
// children, so they are tried until one matches. OnPresence asks for 110, our own presence, and
// 201, a room just created.
bool HasStatus(FXmppStanza* X, const char* Code)
{
	if (!X)
		return false;
	for (const std::unique_ptr<FXmppStanza>& ChildPtr : X->Children)
	{
		FXmppStanza* Child = ChildPtr.get();
		const char* Name = Child->Name.c_str();
		if (Child->IsTag() && Name && strcmp(Name, "status") == 0)
		{
			const char* Value = Child->GetAttribute("code");
			if (Value && strcmp(Value, Code) == 0)
				return true;
		}
	}
	return false;
}

FString Field(const TCHAR* Var, const FString& Value)
{
	return FString::Printf(TEXT("<field var='%s'><value>%s</value></field>"), Var, *XmppText::EscapeText(Value));
}
} // namespace

bool FXmppMultiUserChatStrophe::IsRoomJid(const FXmppUserJid& Jid) const
{
	return !Jid.Id.IsEmpty() && Jid.Domain == Conn.GetMucDomain();
}

TSharedPtr<FXmppMultiUserChatStrophe::FRoom> FXmppMultiUserChatStrophe::FindRoom(const FString& RoomId) const
{
	for (const TSharedRef<FRoom>& Room : Rooms)
	{
		if (Room->Id == RoomId)
			return TSharedPtr<FRoom>(Room);
	}
	return nullptr;
}

void FXmppMultiUserChatStrophe::QueueResult(FOnXmppRoomResult& Delegate, bool bSuccess, const FXmppRoomId& RoomId,
                                            const FString& Error)
{
	UE_LOG(LogXmpp, Verbose, TEXT("%s: room %s result %s %s"), *Conn.GetUserKey(), *RoomId,
	       bSuccess ? TEXT("success") : TEXT("failure"), *Error);
	// The event may run after this call has returned, so the lambda copies the id and the error
	// but keeps only the address of the delegate. Delegate must therefore live as long as this
	// object, like the members passed here, and never be a local.
	FOnXmppRoomResult* Target = &Delegate;
	Conn.QueueEvent([this, Target, bSuccess, RoomId, Error]()
	                { Target->Broadcast(Conn.AsConnection(), bSuccess, RoomId, Error); });
}

void FXmppMultiUserChatStrophe::QueueMemberEvent(FOnXmppRoomMemberEvent& Delegate, const FXmppRoomId& RoomId,
                                                 const FXmppUserJid& MemberJid)
{
	FOnXmppRoomMemberEvent* Target = &Delegate;
	Conn.QueueEvent([this, Target, RoomId, MemberJid]() { Target->Broadcast(Conn.AsConnection(), RoomId, MemberJid); });
}

// Common start of the three ways into a room. False means that no room was listed and no delegate
// will report it; after true the result is left to FinishOp, which picks the delegate by Op.
bool FXmppMultiUserChatStrophe::StartJoin(EOp Op, const FXmppRoomId& RoomId, const FString& Nickname,
                                          const FString& Password, const FXmppRoomConfig& Config)
{
	// The id stands before '@' in the room's address and the nickname after '/'. An id such as
	// "a/b" would shift those borders, so it is refused.
	if (!Conn.IsLoggedIn() || RoomId.IsEmpty() || Nickname.IsEmpty() || RoomId.Contains(TEXT("@")) ||
	    RoomId.Contains(TEXT("/")))
		return false;
	if (FindRoom(RoomId))
	{
		UE_LOG(LogXmpp, Warning, TEXT("%s: room %s is already joined or being joined"), *Conn.GetUserKey(), *RoomId);
		return false;
	}
	TSharedRef<FRoom> Room = MakeShared<FRoom>();
	Room->Id = RoomId;
	Room->Nickname = Nickname;
	Room->Config = Config;
	Room->PendingOp = Op;
	Room->Info.Id = RoomId;
	Room->Info.bIsPrivate = Op == EOp::JoinPrivate || (Op == EOp::Create && Config.bIsPrivate);
	// The history asked for is the same number of messages that OnGroupchat keeps, so none are
	// requested only to be dropped.
	FString Xml = FString::Printf(TEXT("<presence to='%s/%s'>%s<x xmlns='%s'><history maxstanzas='%d'/>"),
	                              *XmppText::Escape(RoomJid(RoomId)), *XmppText::Escape(Nickname),
	                              *Conn.GetOwnPresenceXml(), MucNs, MaxRoomHistory);
	if (!Password.IsEmpty())
		Xml += TEXT("<password>") + XmppText::EscapeText(Password) + TEXT("</password>");
	Xml += TEXT("</x></presence>");
	if (!Conn.SendXml(Xml))
		return false;
	// Listed only after the send succeeded: a failed send leaves no half-open room that would make
	// FindRoom block the next attempt.
	Rooms.Add(Room);
	return true;
}

bool FXmppMultiUserChatStrophe::CreateRoom(const FXmppRoomId& RoomId, const FString& Nickname,
                                           const FXmppRoomConfig& RoomConfig)
{
	return StartJoin(EOp::Create, RoomId, Nickname, RoomConfig.Password, RoomConfig);
}

bool FXmppMultiUserChatStrophe::JoinPublicRoom(const FXmppRoomId& RoomId, const FString& Nickname)
{
	// The configuration matters even for a join: entering a room that does not exist can create
	// it, and OnPresence then submits these values to unlock it.
	FXmppRoomConfig Config;
	Config.RoomName = RoomId;
	return StartJoin(EOp::JoinPublic, RoomId, Nickname, FString(), Config);
}

bool FXmppMultiUserChatStrophe::JoinPrivateRoom(const FXmppRoomId& RoomId, const FString& Nickname,
                                                const FString& Password)
{
	FXmppRoomConfig Config;
	Config.RoomName = RoomId;
	Config.bIsPrivate = true;
	Config.Password = Password;
	return StartJoin(EOp::JoinPrivate, RoomId, Nickname, Password, Config);
}

bool FXmppMultiUserChatStrophe::SendConfigForm(const TSharedRef<FRoom>& Room, const FXmppRoomConfig& Config,
                                               TFunction<void(bool, const FString&)>&& Done)
{
	FString Form = TEXT("<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>");
	Form += Field(TEXT("FORM_TYPE"), TEXT("http://jabber.org/protocol/muc#roomconfig"));
	Form += Field(TEXT("muc#roomconfig_roomname"), Config.RoomName.IsEmpty() ? Room->Id : Config.RoomName);
	Form += Field(TEXT("muc#roomconfig_roomdesc"), Config.RoomDesc);
	Form += Field(TEXT("muc#roomconfig_persistentroom"), Config.bIsPersistent ? TEXT("1") : TEXT("0"));
	// With bIsPrivate set the form carries publicroom 0, passwordprotectedroom 1 and the password
	// as the secret. Otherwise it carries 1, 0 and an empty secret, even if Config.Password is
	// filled in.
	Form += Field(TEXT("muc#roomconfig_publicroom"), Config.bIsPrivate ? TEXT("0") : TEXT("1"));
	Form += Field(TEXT("muc#roomconfig_whois"), TEXT("anyone"));
	Form += Field(TEXT("muc#roomconfig_historylength"), FString::FromInt(FMath::Max(0, Config.MaxHistory)));
	Form += Field(TEXT("muc#roomconfig_passwordprotectedroom"), Config.bIsPrivate ? TEXT("1") : TEXT("0"));
	Form += Field(TEXT("muc#roomconfig_roomsecret"), Config.bIsPrivate ? Config.Password : FString());
	Form += TEXT("</x></query>");
	return Conn.SendIq(TEXT("set"), RoomJid(Room->Id), Form,
	                   [Done = std::move(Done)](FXmppStanza* Reply)
	                   {
		                   if (XmppText::Attr(Reply, "type") == TEXT("result"))
			                   Done(true, FString());
		                   else
			                   Done(false, XmppText::ErrorCondition(Reply));
	                   });
}

bool FXmppMultiUserChatStrophe::ConfigureRoom(const FXmppRoomId& RoomId, const FXmppRoomConfig& RoomConfig)
{
	TSharedPtr<FRoom> Found = FindRoom(RoomId);
	if (!Conn.IsLoggedIn() || !Found || !Found->bJoined || Found->bExiting)
		return false;
	TSharedRef<FRoom> Room = Found.ToSharedRef();
	++PendingConfigures;
	return SendConfigForm(Room, RoomConfig,
	                      [this, Room, RoomConfig](bool bSuccess, const FString& Error)
	                      {
		                      --PendingConfigures;
		                      if (bSuccess)
		                      {
			                      Room->Config = RoomConfig;
			                      Room->Info.bIsPrivate = RoomConfig.bIsPrivate;
		                      }
		                      QueueResult(RoomConfigured, bSuccess, Room->Id, Error);
	                      });
}

// Leaving is only requested here. The room stays listed with bExiting set until OnPresence sees
// our own unavailable presence or OnLoggedOut runs, and either of them queues the result. Until
// then chat and configuration are refused and the same room cannot be joined again.
bool FXmppMultiUserChatStrophe::ExitRoom(const FXmppRoomId& RoomId)
{
	TSharedPtr<FRoom> Room = FindRoom(RoomId);
	if (!Conn.IsLoggedIn() || !Room || Room->bExiting)
		return false;
	if (!Conn.SendXml(FString::Printf(TEXT("<presence to='%s/%s' type='unavailable'/>"),
	                                  *XmppText::Escape(RoomJid(Room->Id)), *XmppText::Escape(Room->Nickname))))
		return false;
	Room->bExiting = true;
	return true;
}

// The message is not added to the history here: the room sends it back to us as to the other
// occupants, and OnGroupchat records it then. True means sent, not accepted.
bool FXmppMultiUserChatStrophe::SendChat(const FXmppRoomId& RoomId, const FString& MsgBody)
{
	TSharedPtr<FRoom> Room = FindRoom(RoomId);
	if (!Conn.IsLoggedIn() || !Room || !Room->bJoined || Room->bExiting)
		return false;
	return Conn.SendXml(FString::Printf(TEXT("<message to='%s' type='groupchat' id='%s'><body>%s</body></message>"),
	                                    *XmppText::Escape(RoomJid(Room->Id)), *Conn.NewStanzaId(),
	                                    *XmppText::EscapeText(MsgBody)));
}

void FXmppMultiUserChatStrophe::FinishOp(const TSharedRef<FRoom>& Room, bool bSuccess, const FString& Error)
{
	// Cleared before the result is queued, so an operation is reported once: a second call finds
	// None and reports nothing.
	const EOp Op = Room->PendingOp;
	Room->PendingOp = EOp::None;
	switch (Op)
	{
	case EOp::Create:
		QueueResult(RoomCreated, bSuccess, Room->Id, Error);
		break;
	case EOp::JoinPublic:
		QueueResult(JoinPublic, bSuccess, Room->Id, Error);
		break;
	case EOp::JoinPrivate:
		QueueResult(JoinPrivate, bSuccess, Room->Id, Error);
		break;
	case EOp::None:
		break;
	}
}

// Called after each event that can be the last one missing: our own presence, the subject and the
// configuration reply. Their order does not matter, as all conditions are tested each time. After
// the join is reported PendingOp is None, so later calls end at the first test.
void FXmppMultiUserChatStrophe::TryCompleteJoin(const TSharedRef<FRoom>& Room)
{
	if (Room->PendingOp == EOp::None || !Room->bSelfPresent || !Room->bSubjectSeen || Room->bConfigPending)
		return;
	Room->bJoined = true;
	FinishOp(Room, true, FString());
}

void FXmppMultiUserChatStrophe::RemoveRoom(const TSharedRef<FRoom>& Room)
{
	// Compares the objects and not the ids. Callers hold their own shared reference, so they can
	// go on using the room after it has left the list.
	Rooms.RemoveAll([&](const TSharedRef<FRoom>& R) { return &R.Get() == &Room.Get(); });
}

void FXmppMultiUserChatStrophe::OnPresence(FXmppStanza* Stanza, const FXmppUserJid& From)
{
	TSharedPtr<FRoom> Found = FindRoom(From.Id);
	if (!Found)
		return;
	TSharedRef<FRoom> Room = Found.ToSharedRef();
	const FString Type = XmppText::Attr(Stanza, "type");
	FXmppStanza* X = Stanza->FindChild("x", MucUserNs);
	// The nickname is compared too, so that our own presence is recognised without status 110.
	const bool bSelf = HasStatus(X, "110") || From.Resource.Equals(Room->Nickname, ESearchCase::CaseSensitive);

	if (Type == TEXT("error"))
	{
		const FString Error = XmppText::ErrorCondition(Stanza);
		UE_LOG(LogXmpp, Warning, TEXT("%s: room %s refused: %s"), *Conn.GetUserKey(), *Room->Id, *Error);
		// An error ends the room only while it is being entered. Once joined, an error can answer
		// something sent later, such as a presence update, and the membership stands.
		if (Room->PendingOp != EOp::None)
		{
			FinishOp(Room, false, Error);
			RemoveRoom(Room);
		}
		return;
	}

	FXmppStanza* Item = X ? X->FindChild("item") : nullptr;
	const FString RealJidText = XmppText::Attr(Item, "jid");

	if (bSelf && Type == TEXT("unavailable"))
	{
		const bool bWasExiting = Room->bExiting;
		if (Room->PendingOp != EOp::None)
			FinishOp(Room, false, TEXT("Left the room"));
		RemoveRoom(Room);
		// Leaving because of our own logout is reported by the login change alone.
		if (bWasExiting || !Conn.IsLoggingOut())
			QueueResult(ExitRoomDelegates, true, Room->Id,
			            bWasExiting ? FString() : FString(TEXT("Removed from the room")));
		return;
	}

	int32 Index =
	    Room->Members.IndexOfByPredicate([&](const TSharedRef<FXmppChatMember>& M)
	                                     { return M->Nickname.Equals(From.Resource, ESearchCase::CaseSensitive); });
	if (Type == TEXT("unavailable"))
	{
		if (Index != INDEX_NONE)
		{
			Room->Members.RemoveAt(Index);
			if (Room->bJoined)
				QueueMemberEvent(MemberExit, Room->Id, From);
		}
		return;
	}

	const bool bNew = Index == INDEX_NONE;
	// A known member is updated in place, so callers that got it from GetMembers or GetMember see
	// the new values.
	TSharedRef<FXmppChatMember> Member = bNew ? MakeShared<FXmppChatMember>() : Room->Members[Index];
	Member->Nickname = From.Resource;
	Member->MemberJid = From;
	// Where the room hides real addresses, the occupant's room address is used. ReadPresence
	// parses the application and platform from the resource, and in a room address the resource is
	// just the nickname.
	const FXmppUserJid RealJid = RealJidText.IsEmpty() ? From : FXmppUserJid::FromFullJid(RealJidText);
	FXmppPresenceStrophe::ReadPresence(Stanza, RealJid, Member->UserPresence);
	Member->Affiliation = ParseAffiliation(XmppText::Attr(Item, "affiliation"));
	Member->Role = ParseRole(XmppText::Attr(Item, "role"));
	if (bNew)
		Room->Members.Add(Member);
	if (Member->Affiliation == EXmppChatMemberAffiliation::Owner && !RealJidText.IsEmpty())
		Room->Info.OwnerId = RealJid.Id;

	if (!bSelf)
	{
		// Occupants who were there before us fill the list without events; MemberJoin is queued
		// only for those who come after the join is complete.
		if (Room->bJoined)
			QueueMemberEvent(bNew ? MemberJoin : MemberChanged, Room->Id, From);
		return;
	}

	if (Member->Affiliation == EXmppChatMemberAffiliation::Owner)
		Room->Info.OwnerId = Conn.GetUserJid().Id;
	// Only our first presence in the room decides about configuration; later ones, such as after a
	// presence update, must not submit the form again.
	if (!Room->bSelfPresent)
	{
		Room->bSelfPresent = true;
		// A new room stays locked until its owner submits the configuration; a room being created that already
		// existed is configured as asked when we own it.
		const bool bNewRoom = HasStatus(X, "201");
		// A join that creates a missing room reports 201 and is configured like a creation. A
		// creation that meets an existing room is configured only if we own it; as a plain member
		// we enter the room as it stands and the creation still succeeds.
		const bool bConfigure =
		    bNewRoom || (Room->PendingOp == EOp::Create && Member->Affiliation == EXmppChatMemberAffiliation::Owner);
		if (bConfigure)
		{
			// Set before the request goes out, so the TryCompleteJoin at the end of this method
			// waits for the reply.
			Room->bConfigPending = true;
			const bool bSent =
			    SendConfigForm(Room, Room->Config,
			                   [this, Room](bool bSuccess, const FString& Error)
			                   {
				                   Room->bConfigPending = false;
				                   if (!bSuccess && Room->PendingOp != EOp::None)
				                   {
					                   FinishOp(Room, false, TEXT("Room configuration refused: ") + Error);
					                   ExitRoom(Room->Id);
					                   return;
				                   }
				                   TryCompleteJoin(Room);
			                   });
			if (!bSent)
				Room->bConfigPending = false;
		}
	}
	TryCompleteJoin(Room);
}

// An error is only logged, a subject without a body updates the room, and anything with a body is
// chat, even if it has a subject as well.
void FXmppMultiUserChatStrophe::OnGroupchat(FXmppStanza* Stanza, const FXmppUserJid& From)
{
	TSharedPtr<FRoom> Found = FindRoom(From.Id);
	if (!Found)
		return;
	TSharedRef<FRoom> Room = Found.ToSharedRef();
	if (XmppText::Attr(Stanza, "type") == TEXT("error"))
	{
		UE_LOG(LogXmpp, Warning, TEXT("%s: room %s refused a message: %s"), *Conn.GetUserKey(), *Room->Id,
		       *XmppText::ErrorCondition(Stanza));
		return;
	}
	FXmppStanza* Body = Stanza->FindChild("body");
	if (Stanza->FindChild("subject") && !Body)
	{
		// The subject closes the join: occupants and history come before it.
		Room->Info.Subject = XmppText::ChildText(Stanza, "subject");
		Room->bSubjectSeen = true;
		TryCompleteJoin(Room);
		return;
	}
	if (!Body)
		return;
	TSharedRef<FXmppChatMessage> Message = MakeShared<FXmppChatMessage>();
	Message->FromJid = From;
	Message->ToJid = Conn.GetUserJid();
	Message->Body = XmppText::ChildText(Stanza, "body");
	FDateTime Stamp;
	Message->Timestamp = XmppText::DelayStamp(Stanza, Stamp) ? Stamp : FDateTime::UtcNow();
	Room->History.Add(Message);
	if (Room->History.Num() > MaxRoomHistory)
		Room->History.RemoveAt(0);
	// History that arrives during the join is stored without an event; callers read it with
	// GetLastMessages.
	if (Room->bJoined)
		Conn.QueueEvent([this, RoomId = Room->Id, From, Message]()
		                { RoomChat.Broadcast(Conn.AsConnection(), RoomId, From, Message); });
}

// Rooms still being joined get the update as well. A room being left is skipped, because an
// available presence sent to a room address is a request to enter and would undo the exit.
void FXmppMultiUserChatStrophe::SendPresenceToRooms(const FString& ChildrenXml)
{
	for (const TSharedRef<FRoom>& Room : Rooms)
	{
		if (Room->bExiting)
			continue;
		Conn.SendXml(FString::Printf(TEXT("<presence to='%s/%s'>%s</presence>"), *XmppText::Escape(RoomJid(Room->Id)),
		                             *XmppText::Escape(Room->Nickname), *ChildrenXml));
	}
}

// Settles what is still open: a pending join fails, and a requested exit counts as done. A joined
// room that was not being left goes without an event. The list is emptied last, after the loop
// that reads it.
void FXmppMultiUserChatStrophe::OnLoggedOut()
{
	for (const TSharedRef<FRoom>& Room : Rooms)
	{
		if (Room->PendingOp != EOp::None)
			FinishOp(Room, false, TEXT("Logged out"));
		if (Room->bExiting)
			QueueResult(ExitRoomDelegates, true, Room->Id, FString());
	}
	// Configure requests in flight die with the stream; each still gets its one result.
	for (; PendingConfigures > 0; --PendingConfigures)
		QueueResult(RoomConfigured, false, FXmppRoomId(), TEXT("Logged out"));
	Rooms.Empty();
}

bool FXmppMultiUserChatStrophe::GetRoomInfo(const FXmppRoomId& RoomId, FXmppRoomInfo& OutRoomInfo)
{
	TSharedPtr<FRoom> Room = FindRoom(RoomId);
	OutRoomInfo = Room ? Room->Info : FXmppRoomInfo();
	return Room.IsValid();
}

bool FXmppMultiUserChatStrophe::GetMembers(const FXmppRoomId& RoomId, TArray<TSharedRef<FXmppChatMember>>& OutMembers)
{
	OutMembers.Empty();
	TSharedPtr<FRoom> Room = FindRoom(RoomId);
	if (!Room)
		return false;
	// Copies the list but shares the members, which OnPresence goes on updating.
	OutMembers = Room->Members;
	return true;
}

// Only the resource of MemberJid, the nickname, is compared; its other parts are ignored.
TSharedPtr<FXmppChatMember> FXmppMultiUserChatStrophe::GetMember(const FXmppRoomId& RoomId,
                                                                 const FXmppUserJid& MemberJid)
{
	TSharedPtr<FRoom> Room = FindRoom(RoomId);
	if (!Room)
		return nullptr;
	for (const TSharedRef<FXmppChatMember>& Member : Room->Members)
	{
		if (Member->Nickname.Equals(MemberJid.Resource, ESearchCase::CaseSensitive))
			return TSharedPtr<FXmppChatMember>(Member);
	}
	return nullptr;
}

bool FXmppMultiUserChatStrophe::GetLastMessages(const FXmppRoomId& RoomId, int32 NumMessages,
                                                TArray<TSharedRef<FXmppChatMessage>>& OutMessages)
{
	OutMessages.Empty();
	TSharedPtr<FRoom> Room = FindRoom(RoomId);
	if (!Room)
		return false;
	// A negative number asks for everything, and one too large is cut to what is stored. With 10
	// messages and NumMessages 3 the loop copies indexes 7 to 9, so the result runs from oldest to
	// newest.
	const int32 Count = NumMessages < 0 ? Room->History.Num() : FMath::Min(NumMessages, Room->History.Num());
	for (int32 I = Room->History.Num() - Count; I < Room->History.Num(); ++I)
		OutMessages.Add(Room->History[I]);
	return true;
}

void FXmppMultiUserChatStrophe::DumpMultiUserChatState() const
{
	UE_LOG(LogXmpp, Display, TEXT(" Rooms: %d"), Rooms.Num());
	for (const TSharedRef<FRoom>& Room : Rooms)
	{
		UE_LOG(LogXmpp, Display, TEXT("  Room %s nick=%s joined=%s exiting=%s info=[%s] config=[%s] history=%d"),
		       *Room->Id, *Room->Nickname, Room->bJoined ? TEXT("true") : TEXT("false"),
		       Room->bExiting ? TEXT("true") : TEXT("false"), *Room->Info.ToDebugString(),
		       *Room->Config.ToDebugString(), Room->History.Num());
		for (const TSharedRef<FXmppChatMember>& Member : Room->Members)
			UE_LOG(LogXmpp, Display, TEXT("   Member %s"), *Member->ToDebugString());
	}
}
