// Chat rooms and private chat over each logged-in user's XMPP connection: the rooms a user is in (information,
// members, the last lines), the joins replayed after an XMPP re-login, the send and receive filters of private chat,
// and the sanitizing of the names other players chose, during which their join event and lines are held.
// Game thread only; held by the subsystem through a thread-safe shared pointer. The XMPP handlers, the sanitizer
// answers and the sanitizer time-outs are bound weakly, so none runs once the service is gone.
#pragma once

#include "Core/BaseServiceJix.h"
#include "Interfaces/MessageSanitizerInterface.h"
#include "Interfaces/OnlineChatInterface.h"
#include "Ticker.h"
#include "XmppConnection.h"

// One chat line as the game sees it. Shared by the room history, a member's held lines and the events, so a name
// given later is seen everywhere.
class FChatMessageJix : public FChatMessage
{
public:
	FChatMessageJix(const FXmppChatMessage& InXmppChatMessage, bool bInPrivate);

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	const FString& GetNickname() const override { return Nickname; }
	const FString& GetBody() const override { return XmppChatMessage.Body; }
	const FDateTime& GetTimestamp() const override { return XmppChatMessage.Timestamp; }

	// The same sender, time and text.
	bool IsSameLine(const FXmppChatMessage& Other) const;

	FXmppChatMessage XmppChatMessage;
	TSharedRef<const FUniqueNetIdString> UserId;
	FString Nickname;
	bool bPrivate = false;
};

class FChatRoomInfoJix : public FChatRoomInfo
{
public:
	FChatRoomInfoJix();
	explicit FChatRoomInfoJix(const FXmppRoomInfo& InXmppRoomInfo);
	FChatRoomInfoJix& operator=(FChatRoomInfoJix&& Other) = default;

	const FChatRoomId& GetRoomId() const override { return XmppRoomInfo.Id; }
	FUniqueNetIdRef GetOwnerId() const override { return OwnerId; }
	const FString& GetSubject() const override { return XmppRoomInfo.Subject; }
	bool IsPrivate() const override { return XmppRoomInfo.bIsPrivate; }
	bool IsJoined() const override { return bIsJoined; }
	const FChatRoomConfig& GetRoomConfig() const override { return RoomConfig; }
	FString ToDebugString() const override;

	FXmppRoomInfo XmppRoomInfo;
	// Always the default: nothing fills it.
	FChatRoomConfig RoomConfig;
	TSharedRef<const FUniqueNetIdString> OwnerId;
	bool bIsJoined = false;
};

// One member of a cached room. Its room nickname is "display:userid:resource".
class FChatRoomMemberJix : public FChatRoomMember
{
public:
	explicit FChatRoomMemberJix(const FXmppChatMember& InXmppChatMember);

	FUniqueNetIdRef GetUserId() const override { return UserId; }
	const FString& GetNickname() const override { return SanitizedNickname.IsEmpty() ? Nickname : SanitizedNickname; }

	// Splits a member's room JID into the display nickname, the user id and the resource it names. Without two
	// colons in the resource the user id is the JID's full path, the nickname the whole resource, and OutResource is
	// left as it was.
	static void ParseMemberJid(FString& OutNickname, FString& OutUserId, FString& OutResource,
	                           const FXmppUserJid& MemberJid);
	// The id a member is known by: its real account id when the room tells it (rooms are non-anonymous), else the
	// id its nickname claims. bOutClaimDiffers: the nickname claims another id than the real one.
	static FString GetMemberKey(const FXmppChatMember& XmppMember, bool* bOutClaimDiffers = nullptr);
	// The room told the member's real address.
	static bool HasRealJid(const FXmppChatMember& XmppMember);
	FString ToDebugString() const;

	FXmppChatMember XmppChatMember;
	TSharedRef<const FUniqueNetIdString> UserId;
	FString Nickname;
	FString SanitizedNickname;
	bool bSanitizingNickname = false;
	FString Resource;
	TArray<TSharedRef<FChatMessageJix>> PendingMessages;
	// The sanitizing request the member waits for; answers and time-outs of any other are ignored.
	uint64 SanitizeRequestId = 0;
	// Set while the sanitizer is being asked: an answer inside that call leaves the join event to the caller.
	bool bInSanitizeCall = false;
	// Set by such an answer: the caller owes the held join event.
	bool bAnsweredInSanitizeCall = false;

	static constexpr int32 MaxPendingSanitizationMessagesLength = 10;
};

// One room a local user is in, as far as the XMPP results told.
class FChatRoomJix
{
public:
	FChatRoomJix();

	void UpdateXmppInfo(const FXmppRoomInfo& XmppRoomInfo);
	TSharedRef<FChatRoomMemberJix> UpdateXmppMember(const FXmppChatMember& XmppMember, bool& bNeedsSanitization);
	void RemoveXmppMember(const FUniqueNetId& MemberId);
	// Appends a room line, keeping the newest MaxMessageHistoryLength.
	TSharedRef<FChatMessageJix> AddXmppMessage(const FXmppChatMessage& XmppMessage);
	bool HasXmppMessage(const FXmppChatMessage& XmppMessage) const;
	// The cached member whose room JID this is.
	TSharedPtr<FChatRoomMemberJix> FindMemberByJid(const FXmppUserJid& MemberJid) const;
	FString ToDebugString() const;

	TSharedRef<FChatRoomInfoJix> RoomInfo;
	TMap<FString, TSharedRef<FChatRoomMemberJix>> Members;
	// Oldest first.
	TArray<TSharedRef<FChatMessageJix>> LastMessages;

	static constexpr int32 MaxMessageHistoryLength = 50;
};

// One remembered join, replayed after an XMPP re-login.
struct FOnlineChatJixJoin
{
	FChatRoomId RoomId;
	// The caller's display nickname, not the composed room nickname.
	FString Nickname;
	FChatRoomConfig ChatRoomConfig;

	// Room id, nickname and the password-required flag; never the password.
	FString ToDebugString() const;
};

class FOnlineChatJix : public IOnlineChat, public FBaseServiceJix, public TSharedFromThis<FOnlineChatJix>
{
public:
	explicit FOnlineChatJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlineChatJix() override;

	// IOnlineChat
	bool CreateRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                const FChatRoomConfig& ChatRoomConfig) override;
	bool ConfigureRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
	                   const FChatRoomConfig& ChatRoomConfig) override;
	bool JoinPublicRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                    const FChatRoomConfig& ChatRoomConfig) override;
	bool JoinPrivateRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                     const FChatRoomConfig& ChatRoomConfig) override;
	bool ExitRoom(const FUniqueNetId& UserId, const FChatRoomId& RoomId) override;
	bool SendRoomChat(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& MsgBody) override;
	bool SendPrivateChat(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId, const FString& MsgBody) override;
	bool IsChatAllowed(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId) const override;
	void GetJoinedRooms(const FUniqueNetId& UserId, TArray<FChatRoomId>& OutRooms) override;
	TSharedPtr<FChatRoomInfo> GetRoomInfo(const FUniqueNetId& UserId, const FChatRoomId& RoomId) override;
	bool GetMembers(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
	                TArray<TSharedRef<FChatRoomMember>>& OutMembers) override;
	TSharedPtr<FChatRoomMember> GetMember(const FUniqueNetId& UserId, const FChatRoomId& RoomId,
	                                      const FUniqueNetId& MemberId) override;
	bool GetLastMessages(const FUniqueNetId& UserId, const FChatRoomId& RoomId, int32 NumMessages,
	                     TArray<TSharedRef<FChatMessage>>& OutMessages) override;
	void DumpChatState() const override;

	// FBaseServiceJix
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection) override;

	// The address a private line to RecipientId goes to.
	FXmppUserJid GetChatRecipientJid(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId) const;
	// The receive filter of private chat.
	bool CanReceivePrivateMessageFromUser(const FUniqueNetId& UserId, const FXmppUserJid& SenderJid) const;

	const TArray<FString>& GetRestrictedPlatforms() const { return RestrictedPlatforms; }
	bool IsRestrictedGameOnly() const { return bRestrictedGameOnly; }
	bool IsOwnerOnRestrictedPlatform() const { return bOwnerOnRestrictedPlatform; }
	// The joins replayed after the user's next XMPP login (tests, the state dump).
	const TMap<FString, FOnlineChatJixJoin>* GetRoomJoins(const FString& UserIdText) const
	{
		return RoomJoins.Find(UserIdText);
	}

	// The password a configure request sends: the given one, else a fresh GUID as 32 hexadecimal digits.
	static FString MakeConfigurePassword(const FString& Password);

	// A name that has not been sanitized within this many seconds of the platform clock is used as it came.
	static constexpr float SanitizeTimeoutSeconds = 10.0f;
	static constexpr int32 MaxPendingSanitizationMessagesLength = 10;

	// Private lines held per nickname while it is being sanitized.
	struct FSanitizedPrivateMessageNickname
	{
		FString SanitizedName;
		// Local user id text -> held lines, oldest first.
		TMap<FString, TArray<TSharedRef<FChatMessageJix>>> PendingMessages;
		double LastMessageReceivedTime = 0.0;
	};

private:
	enum class EJoinKind : uint8
	{
		Public,
		Private,
	};
	bool JoinRoom(EJoinKind Kind, const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	              const FChatRoomConfig& ChatRoomConfig);
	// The user's connection and its room service; false (both empty) when either is missing.
	bool GetMultiUserChat(const FUniqueNetId& UserId, TSharedPtr<IXmppConnection>& OutConnection,
	                      TSharedPtr<IXmppMultiUserChat>& OutMuc) const;
	FString MakeRoomNickname(const FUniqueNetId& UserId, const IXmppConnection& Connection,
	                         const FString& Nickname) const;
	void RememberJoin(const FUniqueNetId& UserId, const FChatRoomId& RoomId, const FString& Nickname,
	                  const FChatRoomConfig& ChatRoomConfig);
	FChatRoomJix* FindCachedRoom(const FString& UserIdText, const FChatRoomId& RoomId);
	const FChatRoomJix* FindCachedRoom(const FString& UserIdText, const FChatRoomId& RoomId) const;
	bool HasRememberedJoin(const FString& UserIdText, const FChatRoomId& RoomId) const;
	// The presences the user's roster knows of RecipientId; false without a connection or roster.
	bool GetRecipientPresences(const FUniqueNetId& UserId, const FUniqueNetId& RecipientId,
	                           TArray<TSharedPtr<FXmppUserPresence>>& OutPresences) const;
	bool IsPlayerBlocked(const FUniqueNetId& UserId, const FUniqueNetId& PeerId) const;
	bool IsRestrictedPlatform(const FString& Platform) const;

	// XMPP handlers.
	void OnXmppRoomCreated(const TSharedRef<IXmppConnection>& Connection, bool bSuccess, const FXmppRoomId& RoomId,
	                       const FString& Error);
	void OnXmppRoomConfigured(const TSharedRef<IXmppConnection>& Connection, bool bSuccess, const FXmppRoomId& RoomId,
	                          const FString& Error);
	void OnXmppJoinPublicRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess, const FXmppRoomId& RoomId,
	                          const FString& Error);
	void OnXmppJoinPrivateRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess, const FXmppRoomId& RoomId,
	                           const FString& Error);
	void OnXmppExitRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess, const FXmppRoomId& RoomId,
	                    const FString& Error);
	void OnXmppRoomMemberJoin(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                          const FXmppUserJid& MemberJid);
	void OnXmppRoomMemberExit(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                          const FXmppUserJid& MemberJid);
	void OnXmppRoomMemberChanged(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                             const FXmppUserJid& MemberJid);
	void OnXmppRoomChatReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                            const FXmppUserJid& MemberJid, const TSharedRef<FXmppChatMessage>& XmppChatMsg);
	void OnXmppPrivateChatReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppUserJid& FromJid,
	                               const TSharedRef<FXmppChatMessage>& XmppChatMsg);
	void OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState);

	// The four room results that work alike.
	template <typename EventFn>
	void HandleRoomResult(const TCHAR* Name, EventFn&& Fire, const TSharedRef<IXmppConnection>& Connection,
	                      bool bSuccess, const FXmppRoomId& RoomId, const FString& Error);
	void HandleLoggedOut(const FString& UserIdText);
	void UpdateCachedXmppRoom(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId);
	// Updates the member from the room's record and starts sanitizing a new or renamed name. bOutJoinOwed: the
	// sanitizer answered inside the call, so the held join event is the caller's to fire, once it is safe to.
	TSharedRef<FChatRoomMemberJix> UpdateMemberAndSanitize(const TSharedRef<IXmppConnection>& Connection,
	                                                       const FXmppRoomId& RoomId, FChatRoomJix& Room,
	                                                       const FXmppChatMember& XmppMember, bool& bOutJoinOwed);
	// The sender of a room line: the real id when the room knows the occupant, else the id its nickname claims.
	FString ResolveSenderId(IXmppMultiUserChat* Muc, const FChatRoomJix& Room, const FXmppRoomId& RoomId,
	                        const FXmppUserJid& MemberJid) const;

	// Sanitizing.
	// True when the sanitizer answered inside the call: the caller then fires the held join event.
	bool SanitizeRoomMember(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                        TSharedRef<FChatRoomMemberJix>& Member);
	void HandleChatRoomMemberNameSanitized(bool bSuccess, const FString& SanitizedNickname, FString UserIdString,
	                                       FChatRoomId RoomId, TSharedRef<FChatRoomMemberJix> Member, FString Nickname,
	                                       uint64 RequestId);
	void HandlePrivateMessageNameSanitized(bool bSuccess, const FString& SanitizedNickname, FString Nickname);
	// The sanitizer of the local user, unless Platform is excluded from sanitizing.
	IMessageSanitizerPtr GetSanitizerFor(const FString& LocalUserIdText, const FString& Platform) const;
	// Calls OnTimeout once when no answer released the request within SanitizeTimeoutSeconds.
	void StartSanitizeTimer(uint64 RequestId, TFunction<void(FOnlineChatJix&)> OnTimeout);
	void StopSanitizeTimer(uint64 RequestId);

	bool bPastInitialLogin = false;
	TArray<FString> RestrictedPlatforms;
	bool bRestrictedGameOnly = false;
	FString OwnersPlatform;
	bool bOwnerOnRestrictedPlatform = false;

	FDelegateHandle OnXmppPrivateChatReceivedDelegateHandle;
	FDelegateHandle OnXmppRoomCreatedDelegateHandle;
	FDelegateHandle OnXmppRoomConfiguredDelegateHandle;
	FDelegateHandle OnXmppJoinPublicRoomDelegateHandle;
	FDelegateHandle OnXmppJoinPrivateRoomDelegateHandle;
	FDelegateHandle OnXmppExitRoomDelegateHandle;
	FDelegateHandle OnXmppRoomMemberJoinDelegateHandle;
	FDelegateHandle OnXmppRoomMemberExitDelegateHandle;
	FDelegateHandle OnXmppRoomMemberChangedDelegateHandle;
	FDelegateHandle OnXmppRoomChatReceivedDelegateHandle;
	FDelegateHandle OnXmppLoginChangedDelegateHandle;

	// Local user id text -> room id -> room.
	TMap<FString, TMap<FString, FChatRoomJix>> CachedRooms;
	// Local user id text -> room id -> join.
	TMap<FString, TMap<FString, FOnlineChatJixJoin>> RoomJoins;
	TMap<FString, FSanitizedPrivateMessageNickname> SanitizingPrivateMessages;

	uint64 LastSanitizeRequestId = 0;
	// Request id -> its time-out on the core ticker.
	TMap<uint64, FTSTicker::FDelegateHandle> SanitizeTimers;
	// Nickname -> the request id of its private entry.
	TMap<FString, uint64> PrivateSanitizeRequests;
};
