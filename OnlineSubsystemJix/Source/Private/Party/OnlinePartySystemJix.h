// The peer-to-peer party system over XMPP: the local user's parties with their members, the invitations it
// received, the operations waiting for an answer, the command-line invitation, the game's queries, join
// information, and the two ways a party message leaves: to one user or to a whole party.
// Game thread only; held by the subsystem through a thread-safe shared pointer.
#pragma once

#include "ConsoleManager.h"
#include "Core/BaseServiceJix.h"
#include "Interfaces/OnlinePartyInterface.h"
#include "Party/OnlinePartyJixTypes.h"
#include "Party/OnlinePartyJoinInfoJix.h"
#include "Party/OnlinePartyMessagesJix.h"
#include "PlatformTime.h"
#include "Interfaces/MessageSanitizerInterface.h"
#include "XmppConnection.h"

#include <type_traits>

namespace OSSConsoleVariables
{
// Registered with the module's other variables; read on the game thread at every use.
extern TAutoConsoleVariable<int32> CVarUseDirtyOptimization;
extern TAutoConsoleVariable<int32> CVarUsePartyMemberJidResource;
} // namespace OSSConsoleVariables

class FOnlinePartySystemJix : public IOnlinePartySystem,
                              public FBaseServiceJix,
                              public TSharedFromThis<FOnlinePartySystemJix>
{
public:
	// An operation waiting for its answer over XMPP, with the completion to fire when it ends.
	template <typename DelegateType> struct FPendingPartyOp
	{
		FPendingPartyOp(const TSharedRef<const FUniqueNetId>& InLocalUserId,
		                const TSharedRef<const FOnlinePartyId>& InPartyId, const DelegateType& InCompletionDelegate)
		    : StartTime(FPlatformTime::Seconds()), LocalUserId(InLocalUserId), PartyId(InPartyId),
		      CompletionDelegate(InCompletionDelegate)
		{
		}

		double StartTime;
		double RunningTime = 0.0;
		TSharedRef<const FUniqueNetId> LocalUserId;
		TSharedRef<const FOnlinePartyId> PartyId;
		DelegateType CompletionDelegate;
	};

	struct FPendingJoinOp : public FPendingPartyOp<FOnJoinPartyComplete>
	{
		// A join follows at most one rejection that names another leader.
		static constexpr int32 MaxRedirectsAllowed = 1;

		FPendingJoinOp(const TSharedRef<const FUniqueNetId>& InLocalUserId,
		               const TSharedRef<const FOnlinePartyId>& InPartyId, const FOnJoinPartyComplete& InDelegate,
		               const TSharedRef<const FUniqueNetId>& InLeaderId, const FString& InAccessKey)
		    : FPendingPartyOp(InLocalUserId, InPartyId, InDelegate), LeaderId(InLeaderId), AccessKey(InAccessKey)
		{
		}

		TSharedRef<const FUniqueNetId> LeaderId;
		FString AccessKey;
		int32 NumRedirectsAttempted = 0;
	};

	struct FPendingPromotionOp : public FPendingPartyOp<FOnPromotePartyMemberComplete>
	{
		FPendingPromotionOp(const TSharedRef<const FUniqueNetId>& InLocalUserId,
		                    const TSharedRef<const FOnlinePartyId>& InPartyId,
		                    const FOnPromotePartyMemberComplete& InDelegate,
		                    const TSharedRef<const FUniqueNetId>& InNewLeaderId)
		    : FPendingPartyOp(InLocalUserId, InPartyId, InDelegate), NewLeaderId(InNewLeaderId)
		{
		}

		TSharedRef<const FUniqueNetId> NewLeaderId;
	};

	using FPendingCreateOp = FPendingPartyOp<FOnCreatePartyComplete>;
	using FPendingLeaveOp = FPendingPartyOp<FOnLeavePartyComplete>;
	using FPendingKickOp = FPendingPartyOp<FOnKickPartyMemberComplete>;

	// The invitations one local user received, in arrival order; one per sender and party, and per sender, app
	// and party type.
	struct FInviteArray
	{
		void Add(const TSharedRef<FOnlinePartyJoinInfoJix>& JoinInfo);
		TSharedPtr<FOnlinePartyJoinInfoJix> FindBySourceId(const FUniqueNetId& SourceId) const;
		TSharedPtr<FOnlinePartyJoinInfoJix> FindBySourceIdAndPartyId(const FUniqueNetId& SourceId,
		                                                             const FString& PartyIdString) const;
		bool Remove(const FOnlinePartyJoinInfoJix& JoinInfo);
		bool RemoveBySourceId(const FUniqueNetId& SourceId);
		bool RemoveByPartyId(const FOnlinePartyId& PartyId);

		// The invitations held, from one sender and in all.
		static constexpr int32 MaxInvitesPerSender = 5;
		static constexpr int32 MaxInvites = 50;

		TArray<TSharedRef<FOnlinePartyJoinInfoJix>> Invites;
		// The senders told of once that their oldest invitation went.
		TSet<FString> SendersWarned;
	};

	// Nothing per user yet beyond its presence in the table while it is logged in.
	struct FUserData
	{
	};

	// The presence property prefix of a party's join information, and the text of a withheld field.
	static const TCHAR* const JoinInfoDataAttributeId;
	static const TCHAR* const InvalidPresenceString;

	explicit FOnlinePartySystemJix(FOnlineSubsystemJix* InSubsystem);
	~FOnlinePartySystemJix() override;

	// Per-frame work, with the step the subsystem measured.
	virtual void Tick(float DeltaTime);
	int32 GetTickCount() const { return TickCount; }
	float GetLastTickDeltaTime() const { return LastTickDeltaTime; }

	// ---- the engine interface: operations ----
	bool CreateParty(const FUniqueNetId& LocalUserId, const FOnlinePartyTypeId PartyTypeId,
	                 const FPartyConfiguration& PartyConfig, const FOnCreatePartyComplete& Delegate) override;
	bool UpdateParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                 const FPartyConfiguration& NewPartyConfig, bool bForceRegenerateAccessKey,
	                 const FOnUpdatePartyComplete& Delegate) override;
	bool JoinParty(const FUniqueNetId& LocalUserId, const IOnlinePartyJoinInfo& OnlinePartyJoinInfo,
	               const FOnJoinPartyComplete& Delegate) override;
	bool LeaveParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                const FOnLeavePartyComplete& Delegate) override;
	bool ApproveJoinRequest(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                        const FUniqueNetId& RecipientId, bool bIsApproved, int32 DeniedResultCode) override;
	bool SendInvitation(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                    const FPartyInvitationRecipient& Recipient, const FOnlinePartyData& ClientData,
	                    const FOnSendPartyInvitationComplete& Delegate) override;
	bool AcceptInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId) override;
	bool RejectInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId) override;
	void ClearInvitations(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId,
	                      const FOnlinePartyId* PartyId) override;
	bool KickMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId, const FUniqueNetId& TargetMemberId,
	                const FOnKickPartyMemberComplete& Delegate) override;
	bool PromoteMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                   const FUniqueNetId& TargetMemberId, const FOnPromotePartyMemberComplete& Delegate) override;
	bool UpdatePartyData(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                     const FOnlinePartyData& PartyData) override;
	bool UpdatePartyMemberData(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                           const FOnlinePartyData& PartyMemberData) override;

	// ---- the engine interface: queries ----
	bool IsMemberLeader(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                    const FUniqueNetId& MemberId) const override;
	uint32 GetPartyMemberCount(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId) const override;
	FOnlinePartyConstPtr GetParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId) const override;
	FOnlinePartyConstPtr GetParty(const FUniqueNetId& LocalUserId,
	                              const FOnlinePartyTypeId& PartyTypeId) const override;
	FOnlinePartyMemberConstPtr GetPartyMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                                          const FUniqueNetId& MemberId) const override;
	TSharedPtr<const FOnlinePartyData> GetPartyData(const FUniqueNetId& LocalUserId,
	                                                const FOnlinePartyId& PartyId) const override;
	TSharedPtr<const FOnlinePartyData> GetPartyMemberData(const FUniqueNetId& LocalUserId,
	                                                      const FOnlinePartyId& PartyId,
	                                                      const FUniqueNetId& MemberId) const override;
	IOnlinePartyJoinInfoConstPtr GetAdvertisedParty(const FUniqueNetId& LocalUserId, const FUniqueNetId& UserId,
	                                                const FOnlinePartyTypeId PartyTypeId) const override;
	bool GetJoinedParties(const FUniqueNetId& LocalUserId,
	                      TArray<TSharedRef<const FOnlinePartyId>>& OutPartyIdArray) const override;
	bool GetPartyMembers(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                     TArray<FOnlinePartyMemberConstRef>& OutPartyMembersArray) const override;
	bool GetPendingInvites(const FUniqueNetId& LocalUserId,
	                       TArray<IOnlinePartyJoinInfoConstRef>& OutPendingInvitesArray) const override;
	bool GetPendingJoinRequests(
	    const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	    TArray<IOnlinePartyPendingJoinRequestInfoConstRef>& OutPendingJoinRequestArray) const override;
	bool GetPendingInvitedUsers(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                            TArray<TSharedRef<const FUniqueNetId>>& OutPendingInvitedUserArray) const override;
	// "" when the local user is not a member, or the party has no leader id or no leader record.
	FString MakeJoinInfoJson(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId) override;
	IOnlinePartyJoinInfoConstPtr MakeJoinInfoFromJson(const FString& JoinInfoJson) override;
	// "" with a Warning when a field cannot travel in a token.
	FString MakeTokenFromJoinInfo(const IOnlinePartyJoinInfo& JoinInfo) const override;
	IOnlinePartyJoinInfoConstPtr MakeJoinInfoFromToken(const FString& Token) const override;
	IOnlinePartyJoinInfoConstPtr ConsumePendingCommandLineInvite() override;
	void DumpPartyState() override;

	// ---- the service base's hooks ----
	void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection) override;
	void HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus) override;

	// ---- the XMPP edge ----
	void OnXmppMessageReceived(const TSharedRef<IXmppConnection>& Connection, const FXmppUserJid& UserJid,
	                           const TSharedRef<FXmppMessage>& XmppMessage);
	// Hands a checked message to its handler; false for a class without one.
	bool HandleXmppMessage(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                       const FXmppUserJid& SenderUserJid, const FPartyMessageBase& Message);
	void OnXmppJoinRoom(const TSharedRef<IXmppConnection>& Connection, bool bSuccess, const FXmppRoomId& RoomId,
	                    const FString& Error);
	void OnXmppRoomMemberExit(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                          const FXmppUserJid& MemberJid);
	// An occupant came to (or changed in) a party room: its real address is noted for its exit.
	void OnXmppRoomMemberJoin(const TSharedRef<IXmppConnection>& Connection, const FXmppRoomId& RoomId,
	                          const FXmppUserJid& MemberJid);
	static void RecordRoomOccupant(const FXmppUserJid& OwnJid, FOnlinePartyJix& Party, const FXmppChatMember& Occupant);
	void OnXmppLoginChanged(const FXmppUserJid& UserJid, EXmppLoginStatus::Type LoginState);
	bool IsLeader(const FUniqueNetId& UserId, const FString& PartyIdString) const;
	// A peer's user id as a JID's local part alone: anything else would address another server or resource.
	static bool IsPlainUserId(const FString& Id);
	// True, with the text after it, when the room id holds "Party-" (any case).
	static bool ConvertRoomIdToPartyIdString(const FString& RoomId, FString& OutPartyIdString);
	static void ConvertMemberJidToUserId(FString& OutUserIdString, const FXmppUserJid& MemberJid);
	static void ConvertMemberJidToUserId(FString& OutDisplayName, FString& OutUserIdString,
	                                     const FXmppUserJid& MemberJid);

	// ---- operations used by the other party flows ----
	bool InternalCreateParty(const FUniqueNetId& LocalUserId, const FString& PartyIdString,
	                         const TSharedRef<FOnlinePartyJix>& InPartyInfo, const FOnCreatePartyComplete& Delegate);
	// The leader's configuration push to the whole party, itself included.
	bool InternalUpdateParty(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo, FString& ErrorString);
	static FString GetLocalUserDisplayName(FOnlineSubsystemJix* JixSubsystem, const FUniqueNetId& LocalUserId);
	static void ConvertPartyIdStringToRoomId(const FString& PartyIdString, FString& RoomId);
	// The resource of the local user's XMPP connection, "" without one.
	FString GetOwnXmppResource(const FUniqueNetId& LocalUserId) const;
	bool InternalJoinParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                       const FOnlinePartyTypeId PartyTypeId, const FUniqueNetId& LeaderId, const FString& AccessKey,
	                       const FOnJoinPartyComplete& Delegate);
	void InternalRemoveInvitesByParty(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId);
	void InternalRemoveInvitesBySender(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId);

	// ---- receive handlers, called by HandleXmppMessage ----
	void OnPartyJoinRequestMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                       const FXmppUserJid& SenderUserJid,
	                                       const FPartyJoinRequestMessageJix& Message, bool bSanitized);
	void OnPartyJoinRequestApprovedMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                               const FXmppUserJid& SenderUserJid,
	                                               const FPartyJoinRequestApprovedMessageJix& Message);
	void OnPartyJoinRequestRejectedMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                               const FPartyJoinRequestRejectedMessageJix& Message);
	void OnPartyJoinAcknowledgedMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                            const FXmppUserJid& SenderUserJid,
	                                            const FPartyJoinAcknowledgedMessageJix& Message);
	void OnPartyJoinAcknowledgedResponseMessageReceived(const FUniqueNetId& LocalUserId,
	                                                    const FUniqueNetId& SenderUserId,
	                                                    const FPartyJoinAcknowledgedResponseMessageJix& Message);
	void OnPartyInvitationMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                      const FXmppUserJid& SenderUserJid, const FPartyInvitationMessageJix& Message,
	                                      bool bSanitized);
	void OnPartyInvitationResponseMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                              const FPartyInvitationResponseMessageJix& Message);
	void OnPartyLeaveRequestMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                        const FPartyLeaveRequestMessageJix& Message);
	void OnPartyLeaveRequestResponseMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                                const FPartyLeaveRequestResponseMessageJix& Message);
	void OnPartyMemberPromoteRequestMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                                const FPartyMemberPromoteRequestMessageJix& Message);
	void
	OnPartyMemberPromoteRequestResponseMessageReceived(const FUniqueNetId& LocalUserId,
	                                                   const FUniqueNetId& SenderUserId,
	                                                   const FPartyMemberPromoteRequestResponseMessageJix& Message);
	void OnPartyMemberKickRequestMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                             const FPartyMemberKickRequestMessageJix& Message);
	void OnPartyMemberKickRequestResponseMessageReceived(const FUniqueNetId& LocalUserId,
	                                                     const FUniqueNetId& SenderUserId,
	                                                     const FPartyMemberKickRequestResponseMessageJix& Message);
	void OnPartyMemberJoinedMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                        const FPartyMemberJoinedMessageJix& Message);
	void OnPartyMemberExitedMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                        const FPartyMemberExitedMessageJix& Message);
	void OnPartyMemberPromotedMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                          const FPartyMemberPromotedMessageJix& Message);
	void OnPartyUpdatePartyConfigurationMessageReceived(const FUniqueNetId& LocalUserId,
	                                                    const FUniqueNetId& SenderUserId,
	                                                    const FPartyUpdatePartyConfigurationMessageJix& Message);
	void OnPartyDataMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                const FPartyDataMessageJix& Message);
	void OnPartyMemberDataMessageReceived(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                                      const FPartyMemberDataMessageJix& Message);

	// ---- display-name sanitizer re-entries ----
	void HandleSanitizedJoinRequest(bool bSuccess, const FString& SanitizedDisplayName,
	                                TSharedRef<const FUniqueNetId> LocalUserId,
	                                TSharedRef<const FUniqueNetId> SenderUserId, FXmppUserJid SenderUserJid,
	                                FPartyJoinRequestMessageJix Message);
	void HandleSanitizedInvitation(bool bSuccess, const FString& SanitizedDisplayName,
	                               TSharedRef<const FUniqueNetId> LocalUserId,
	                               TSharedRef<const FUniqueNetId> SenderUserId, FXmppUserJid SenderUserJid,
	                               FPartyInvitationMessageJix Message);
	void HandleSanitizedPartyMemberArray(bool bSuccess, const TArray<FString>& SanitizedNames,
	                                     TSharedRef<const FUniqueNetId> LocalUserId,
	                                     TSharedRef<FOnlinePartyJix> PartyInfo,
	                                     TArray<TSharedRef<FOnlinePartyMemberJix>> Members);

	// ---- lookups ----
	TSharedPtr<FOnlinePartyJix> FindPartyAndTestMembership(const FUniqueNetId& LocalUserId,
	                                                       const FString& PartyIdString) const;
	TSharedPtr<FOnlinePartyJix> FindPartyAndTestMembership(const FUniqueNetId& LocalUserId,
	                                                       const FOnlinePartyId& PartyId) const;
	TSharedPtr<FOnlinePartyJix> FindPartyAndTestLeadership(const FUniqueNetId& LocalUserId,
	                                                       const FString& PartyIdString) const;
	TSharedPtr<FOnlinePartyJix> FindPartyAndTestLeadership(const FUniqueNetId& LocalUserId,
	                                                       const FOnlinePartyId& PartyId) const;
	bool GetPartyInfoAndMember(const FString& LocalUserIdString, const FString& PartyIdString,
	                           TSharedPtr<FOnlinePartyJix>& OutPartyInfo, TSharedPtr<FOnlinePartyMemberJix>& OutMember,
	                           bool bIncludeSanitizing) const;
	bool GetPartyInfoAndMember(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId,
	                           TSharedPtr<FOnlinePartyJix>& OutPartyInfo, TSharedPtr<FOnlinePartyMemberJix>& OutMember,
	                           bool bIncludeSanitizing) const;

	// Applies a received configuration block to a party (the join request action, nickname and description do
	// not travel). An empty client data text leaves the configuration's client data as it was.
	static void AssignConfigMessageToPartyInfo(FOnlinePartyJix& PartyInfo,
	                                           const FPartyConfigMessageBase& ConfigMessage);

	// The join information a command-line token's value describes, taking members.
	TSharedRef<FOnlinePartyJoinInfoJix> InternalMakeJoinInfoFromToken(const FString& Token) const;

	// Writes the party's join information into the local user's presence, withholding the leader and the key as
	// the party's presence permissions say. A party without a leader id is not published.
	void PublishPartyInfoToPresence(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo);
	// The join information the local user may advertise for the party: the leader's id and name and the key, or
	// "<null>" in their place, as the presence permissions allow for the leader, a friend of the leader or anyone.
	// False, with a Warning, without a leader id, a local member record or a leader record.
	bool MakePresenceJoinInfo(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo,
	                          FOnlinePartyJoinInfoData& OutJoinData) const;
	// The presence property that carries a party type's join information: "party.joininfodata.<type id>", the type
	// id in signed decimal.
	static FString GetJoinInfoPropertyName(FOnlinePartyTypeId PartyTypeId);

	// ---- sending ----

	// One message to one user at the given resource (bare while "OSS.UsePartyMemberJidResource" is 0). True when
	// the XMPP module took it; nothing is retried.
	template <typename MessageType>
	bool SendXmppMessage(const FUniqueNetId& LocalUserId, const FUniqueNetId& RecipientId, const MessageType& Message,
	                     const FString& XmppResource)
	{
		return SendPartyMessage(LocalUserId, RecipientId, Message, XmppResource, MakeLogForm<MessageType>());
	}

	// One message to every Active, Removing or Kicking member at its recorded resource, skipping the local user
	// when bShouldExcludeSelf and the given user when that id is valid. True when every attempted send was taken
	// (also when nobody qualified).
	template <typename MessageType>
	bool SendXmppMessageToParty(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo,
	                            const MessageType& Message, bool bShouldExcludeSelf,
	                            const FUniqueNetId& SpecificUserToExclude)
	{
		return SendPartyMessageToParty(LocalUserId, PartyInfo, Message, bShouldExcludeSelf, SpecificUserToExclude,
		                               MakeLogForm<MessageType>());
	}

	// ---- tables ----
	// The XMPP bindings; single fields, so a second connection's replace the first's.
	FDelegateHandle OnXmppCreateRoomDelegateHandle;
	FDelegateHandle OnXmppJoinPublicRoomDelegateHandle;
	FDelegateHandle OnXmppJoinPrivateRoomDelegateHandle;
	FDelegateHandle OnXmppRoomMemberExitDelegateHandle;
	FDelegateHandle OnXmppRoomMemberJoinDelegateHandle;
	FDelegateHandle OnXmppRoomMemberChangedDelegateHandle;
	FDelegateHandle OnXmppMessageReceivedDelegateHandle;
	FDelegateHandle OnXmppLoginChangedDelegateHandle;
	TMap<FOnlinePartyJixIdString, TSharedRef<FOnlinePartyJix>> PartyIdToPartyMap;
	TMap<FString, FInviteArray> PendingInvites;
	float PendingCreateResponseTimeout = 10.0f;
	float PendingJoinResponseTimeout = 10.0f;
	float PendingLeaveResponseTimeout = 10.0f;
	float PendingKickResponseTimeout = 10.0f;
	float PendingJoinRequestTimeout = 10.0f;
	float DisconnectingToDisconnectedTimeout = 5.0f;
	bool bSuppressJoinDelegates = false;
	TMap<FString, TSharedRef<FPendingCreateOp>> PendingCreateOps;
	TMap<FString, TSharedRef<FPendingJoinOp>> PendingJoinOps;
	TMap<FString, TSharedRef<FPendingLeaveOp>> PendingLeaveOps;
	TMap<FString, TMap<FString, TSharedRef<FPendingKickOp>>> PendingKickOps;
	TMap<FOnlinePartyJixIdString, TSharedRef<FPendingPromotionOp>> PendingPromoteOps;
	bool bHasCommandLineInviteBeenExternallyConsumed = false;
	bool bHasCommandLineInviteBeenInternallyConsumed = false;
	TSharedPtr<FOnlinePartyJoinInfoJix> CommandLineInvite;
	TMap<FString, TSharedRef<FUserData>> LocalUserDataMap;

	// ---- joining, the tick and upkeep ----

	// Removes a member in CleanUp from an Active party, electing a new leader when it led and firing its exit.
	bool InternalCleanUpPartyMember(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo,
	                                const FUniqueNetId& CleanUpUserId);
	// Take the party's join information, or every party's, out of the local user's presence and publish that.
	void ClearPartyInfoFromPresence(const FUniqueNetId& LocalUserId, FOnlinePartyJix& PartyInfo);
	void ClearAllPartyInfoFromPresence(const FUniqueNetId& LocalUserId);
	// The party of the valid invitation that FriendId sent the local user, or none.
	TSharedPtr<const FOnlinePartyId> GetInvitePartyIdByFriendId(const FUniqueNetId& LocalUserId,
	                                                            const FUniqueNetId& FriendId) const;
	// Takes the party out of the table; when a user is given and no party of its type is left, that user's
	// presence stops advertising the type.
	void RemovePartyRecord(const FUniqueNetId* LocalUserId, const TSharedRef<FOnlinePartyJix>& Party);

	// What one tick knows of its user: identity user 0, whether it has an account, and the capped delta.
	struct FTickContext
	{
		FUniqueNetIdPtr LocalUserId;
		bool bHasAccount = false;
		double Delta = 0.0;
		// An operation of a user other than the tick's, or with nobody logged in, cannot complete any more.
		bool IsUserGone(const FUniqueNetId& OpUserId) const { return !bHasAccount || !(*LocalUserId == OpUserId); }
	};

protected:
	// One line per pending operation of the map: its user, party and whether its completion is bound.
	template <typename MapType> void DumpPendingOps(const MapType& PendingOps) const
	{
		for (const auto& Pair : PendingOps)
		{
			LogPendingOp(*Pair.Value->LocalUserId, *Pair.Value->PartyId, Pair.Value->CompletionDelegate.IsBound());
		}
	}

private:
	// ---- the XMPP edge ----
	// Completes every pending operation when its connection goes; no answer can come any more.
	void EndPendingOperations();
	// An identity logout: the user's parties and operations end with it, so that nothing of them reaches the
	// next user.
	void EndPartiesOfUser(const FUniqueNetId& UserId);

	// Whether an answer that a peer's message asks for without a decision of ours (a repeated join request,
	// an invitation of another build) may go now: one per sender, party and kind in AutomaticAnswerWindow
	// seconds. True records the answer.
	bool MayAnswerAutomatically(const FUniqueNetId& SenderId, const FString& PartyIdString, const TCHAR* Kind);
	static constexpr double AutomaticAnswerWindow = 5.0;
	// The keys remembered at most; past them, with none expired, nothing more is answered.
	static constexpr int32 MaxAutomaticAnswerKeys = 1024;
	TMap<FString, double> LastAutomaticAnswerTimes;

	// ---- invitations ----
	// Whether the invite permission lets the local user invite to the party.
	bool MayInvite(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo) const;
	bool AnswerInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderId, bool bAccept);
	// Hands the inviter's name to the local user's sanitizer; false when there is none to ask (or the platform is
	// the excluded one) and the invitation goes on at once.
	bool SanitizeInvitation(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                        const FXmppUserJid& SenderUserJid, const FPartyInvitationMessageJix& Message);

	// How a message is logged: its payload with every password and access key masked, and whether the payload
	// goes on a line of its own at VeryVerbose (party and member data, sent from the tick, can be large).
	struct FLogForm
	{
		FString (*MaskedPayload)(const FPartyMessageBase& Message, const FString& Payload);
		bool bPayloadOnOwnLine;
	};
	template <typename MessageType>
	static FString MaskedPayloadOf(const FPartyMessageBase& Message, const FString& Payload)
	{
		MessageType Copy(static_cast<const MessageType&>(Message));
		return Copy.MaskSecrets() ? Copy.ToJson(false) : Payload;
	}
	template <typename MessageType> static FLogForm MakeLogForm()
	{
		return FLogForm{&MaskedPayloadOf<MessageType>, std::is_base_of_v<FPartyPayloadMessageBase, MessageType>};
	}

	bool SendPartyMessage(const FUniqueNetId& LocalUserId, const FUniqueNetId& RecipientId,
	                      const FPartyMessageBase& Message, const FString& XmppResource, const FLogForm& LogForm);
	bool SendPartyMessageToParty(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& PartyInfo,
	                             const FPartyMessageBase& Message, bool bShouldExcludeSelf,
	                             const FUniqueNetId& SpecificUserToExclude, const FLogForm& LogForm);
	TSharedPtr<IXmppMessages> GetXmppMessages(const FUniqueNetId& LocalUserId) const;
	// The outcome line (and, for party and member data, the payload line) of a send to one user (RecipientId) or
	// to the party (bToParty, no recipient).
	void LogSendResult(bool bSent, bool bToParty, const FUniqueNetId& LocalUserId, const FUniqueNetId* RecipientId,
	                   const FPartyMessageBase& Message, const FXmppMessage& XmppMessage,
	                   const FLogForm& LogForm) const;
	void LogPendingOp(const FUniqueNetId& LocalUserId, const FOnlinePartyId& PartyId, bool bBound) const;
	void ReadTimeouts();
	void CheckPendingCmdLineInvite();

	int32 TickCount = 0;
	float LastTickDeltaTime = 0.0f;

	// ---- joining, the tick and upkeep ----
	bool SendJoinRequest(const FUniqueNetId& LocalUserId, const FString& PartyIdString, const FUniqueNetId& LeaderId,
	                     const FString& AccessKey);
	void TickPendingOperations(const FTickContext& Context);
	void TickParties(const FTickContext& Context, TArray<FOnlinePartyJixIdString>& PartyIdsToRemove);
	void TickActiveParty(const FTickContext& Context, FOnlinePartyJix& Party);
	void KeepPartyRoom(const FTickContext& Context, FOnlinePartyJix& Party);
	void ExitPartyRoom(const FTickContext& Context, FOnlinePartyJix& Party);
	void TryReconnectParty(const FTickContext& Context, FOnlinePartyJix& Party);
	void TickMembers(const FTickContext& Context, const TArray<FOnlinePartyJixIdString>& PartyIdsToRemove);
	void RemoveCleanedUpParties(const FTickContext& Context, const TArray<FOnlinePartyJixIdString>& PartyIdsToRemove);
	// Promotions that can no longer complete: their party went, or its local user no longer leads it.
	void EndStalePromotions(const FTickContext& Context);
	// The data's JSON, whole or its changed keys, counted as one packet to the party's records.
	static FString MakeDataPayload(FOnlinePartyData& Data, bool bDirtyOnly, int32 NumMembers);
	static EMemberExitedReason ExitedReasonOf(EMemberState PreviousState);

	// ---- the leave, kick and promote protocol, members joining and leaving, configuration and data ----
private:
	// What a promotion's request and response both check, in order; the first failure found.
	enum class EPromotionFailure : uint8
	{
		None,
		PartyNotValid,
		NotLeader,
		NotSender,
		NoPendingOp,
		TargetNotMember,
		TargetsDisagree,
	};
	struct FPromotionCheck
	{
		EPromotionFailure Failure = EPromotionFailure::None;
		TSharedPtr<FOnlinePartyJix> Party;
		TSharedPtr<FPendingPromotionOp> Pending;
		TSharedPtr<FOnlinePartyMemberJix> Target;
	};
	FPromotionCheck CheckPromotion(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                               const FPartyMemberActionMessageBase& Message);
	// The refusal text, or empty when the announcement was applied.
	FString ApplyMemberJoined(const FUniqueNetId& LocalUserId, const FUniqueNetId& SenderUserId,
	                          const FPartyMemberJoinedMessageJix& Message);
	// The local user's sanitizer and the platform it leaves alone; none when the identity does not know the user.
	IMessageSanitizerPtr GetPartySanitizer(const FUniqueNetId& LocalUserId, FString& OutExcludedPlatform) const;
	// Sends the whole of Data to one member at its recorded resource, counted as one packet on Data.
	template <typename MessageType>
	bool SendFullData(const FUniqueNetId& LocalUserId, const FOnlinePartyJix& Party, FOnlinePartyData& Data,
	                  const FOnlinePartyMemberJix& Recipient)
	{
		MessageType Message;
		Message.PartyId = Party.GetPartyIdString();
		Data.ToJsonFull(Message.Payload);
		Data.OnPacketSent(Message.Payload.Len(), 1, false);
		return SendXmppMessage(LocalUserId, *Recipient.UserId, Message, Recipient.GetXmppResource());
	}
};
