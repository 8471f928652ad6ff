// The build information client: which builds of which applications a user is entitled to, where and how a build
// can be downloaded (a signed download description attached to the cached build), and the self-patch build.
//
// Contract:
// - Game thread only; held by the subsystem through a thread-safe shared pointer. Results come through the
//   caller's delegate or the events below, from a later tick, except a refused start, which reports before the
//   call returns; a response after the service is gone, or one whose pending entry is gone, runs nothing.
// - Keys of the cache (user id, namespace) compare ignoring case and keep their insertion order. GetEntitledBuilds
//   hands out the cached entries themselves, so a kept entry sees download information attached later.
// - Values inserted into the URL templates and query parts are percent-encoded.
#pragma once

#include "Core/BaseServiceJix.h"

struct FOnlineSignedDownloadJixV2 : public FOnlineJsonSerializable
{
	FString Signature;
	FString Distribution;
	FString Path;
	FString Hash;
	TArray<FString> AdditionalDistributions;

	FOnlineSignedDownloadJixV2() = default;
	FOnlineSignedDownloadJixV2(const FOnlineSignedDownloadJixV2& Other) = default;
	FOnlineSignedDownloadJixV2& operator=(const FOnlineSignedDownloadJixV2& Other) = default;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("signature", Signature);
	ONLINE_JSON_SERIALIZE("distribution", Distribution);
	ONLINE_JSON_SERIALIZE("path", Path);
	ONLINE_JSON_SERIALIZE("hash", Hash);
	ONLINE_JSON_SERIALIZE_ARRAY("additionalDistributions", AdditionalDistributions);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineDownloadInfoJixV2 : public FOnlineJsonSerializable
{
	FDateTime Expires;
	TMap<FString, FOnlineSignedDownloadJixV2> Downloads;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("expires", Expires);
	ONLINE_JSON_SERIALIZE_MAP_SERIALIZABLE("items", Downloads, FOnlineSignedDownloadJixV2);
	END_ONLINE_JSON_SERIALIZER
};

struct FOnlineBuildInfoEntryJixV2 : public FOnlineJsonSerializable
{
	FString AppName;
	FString ItemId;
	// The label the entry was queried with.
	FString Label;
	FString LabelWithPlatform;
	// The sub-label the entry was queried with.
	FString SubLabel;
	FString Namespace;
	FString Version;
	// The platform the entry was queried with.
	FString PlatformStr;
	// Shared with copies of the entry; null until a signed-download query fills it.
	TSharedPtr<FOnlineDownloadInfoJixV2> DownloadInfo;

	FOnlineBuildInfoEntryJixV2() = default;
	FOnlineBuildInfoEntryJixV2(const FOnlineBuildInfoEntryJixV2& Other) = default;
	FOnlineBuildInfoEntryJixV2& operator=(const FOnlineBuildInfoEntryJixV2& Other) = default;

	// The same application on the same platform, ignoring case; other fields do not matter.
	bool operator==(const FOnlineBuildInfoEntryJixV2& Other) const
	{
		return AppName.Equals(Other.AppName, ESearchCase::IgnoreCase) &&
		       PlatformStr.Equals(Other.PlatformStr, ESearchCase::IgnoreCase);
	}

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("appName", AppName);
	ONLINE_JSON_SERIALIZE("labelName", LabelWithPlatform);
	ONLINE_JSON_SERIALIZE("namespace", Namespace);
	ONLINE_JSON_SERIALIZE("buildVersion", Version);
	ONLINE_JSON_SERIALIZE("catalogItemId", ItemId);
	END_ONLINE_JSON_SERIALIZER
};

using FOnlineBuildInfoEntryJixV2Ref = TSharedRef<FOnlineBuildInfoEntryJixV2>;
// Namespace to its builds.
using FOnlineBuildInfoEntryJixV2NamespaceMap = TMap<FString, TArray<FOnlineBuildInfoEntryJixV2Ref>>;
// User id text to the user's namespaces.
using FOnlineBuildInfoEntryJixV2UserMap = TMap<FString, FOnlineBuildInfoEntryJixV2NamespaceMap>;

DECLARE_DELEGATE_FourParams(FOnQueryEntitledBuildsCompleteDelegate, const FUniqueNetId& /*UserId*/,
                            bool /*bWasSuccessful*/, const FString& /*Namespace*/, const FString& /*Error*/);
DECLARE_MULTICAST_DELEGATE_FourParams(FOnQuerySignedDownloadComplete, const FUniqueNetId& /*UserId*/,
                                      const FOnlineBuildInfoEntryJixV2& /*BuildEntry*/, bool /*bWasSuccessful*/,
                                      const FString& /*Error*/);
using FOnQuerySignedDownloadCompleteDelegate = FOnQuerySignedDownloadComplete::FDelegate;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnQuerySelfPatchBuildComplete, bool /*bWasSuccessful*/, const FString& /*Error*/);
using FOnQuerySelfPatchBuildCompleteDelegate = FOnQuerySelfPatchBuildComplete::FDelegate;

class FOnlineBuildInfoServiceJixV2 : public FCommerceServiceJix, public TSharedFromThis<FOnlineBuildInfoServiceJixV2>
{
public:
	explicit FOnlineBuildInfoServiceJixV2(FOnlineSubsystemJix* InSubsystem);
	~FOnlineBuildInfoServiceJixV2() override;

	virtual bool QueryEntitledBuilds(const FOnQueryEntitledBuildsCompleteDelegate& CompletionDelegate,
	                                 const FUniqueNetId& UserId, const FString& PlatformStr, const FString& Label,
	                                 const FString& SubLabel, const FString& Namespace);
	// Every namespace's builds of the user; false when the user was never queried.
	virtual bool GetEntitledBuilds(const FUniqueNetId& UserId, TArray<FOnlineBuildInfoEntryJixV2Ref>& OutBuilds) const;
	// One namespace's builds (every namespace's with an empty one); false when the user or namespace is absent.
	virtual bool GetEntitledBuilds(const FUniqueNetId& UserId, const FString& Namespace,
	                               TArray<FOnlineBuildInfoEntryJixV2Ref>& OutBuilds) const;

	virtual bool QuerySignedDownload(const FUniqueNetId& UserId, const FOnlineBuildInfoEntryJixV2& BuildInfo);
	DEFINE_ONLINE_DELEGATE_FOUR_PARAM(OnQuerySignedDownloadComplete, const FUniqueNetId&,
	                                  const FOnlineBuildInfoEntryJixV2&, bool, const FString&);

	virtual bool QuerySelfPatchBuild(const FString& PlatformStr, const FString& Label, const FString& SubLabel);
	DEFINE_ONLINE_DELEGATE_TWO_PARAM(OnQuerySelfPatchBuildComplete, bool, const FString&);
	virtual const FOnlineBuildInfoEntryJixV2& GetSelfPatchBuild() const { return SelfPatchBuild; }

	struct FPendingBuildInfoOp
	{
		FUniqueNetIdString UserId;
		FString Namespace;
		FOnlineBuildInfoEntryJixV2 BuildEntry;
	};

private:
	bool ValidateRequest(const FUniqueNetId& UserId, FString& OutErrorStr) const;
	// The template with "`label" and "`platform" (and the extra tokens) replaced, then "&subLabel=" when given.
	FString MakeAssetUrl(const FString& UrlTemplate, const FString& Label, const FString& PlatformStr,
	                     const FString& SubLabel, TArray<FUrlTokenJix> ExtraTokens = TArray<FUrlTokenJix>()) const;
	TSharedRef<IHttpRequest> MakeRequest(const FString& Url, const TCHAR* Operation) const;

	void QueryEntitledBuilds_HttpRequestComplete(FPendingBuildInfoOp& Pending, FJixResponseJix& Response,
	                                             const FOnQueryEntitledBuildsCompleteDelegate& CompletionDelegate);
	void QuerySignedDownload_HttpRequestComplete(FPendingBuildInfoOp& Pending, FJixResponseJix& Response);
	void QuerySelfPatchBuild_HttpRequestComplete(FPendingBuildInfoOp& Pending, FJixResponseJix& Response);

	FString QueryEntitledBuildsUrl = TEXT("/api/public/assets/`platform?label=`label");
	FString QuerySignedDownloadInfoUrl = TEXT("/api/public/assets/`platform/`itemid/`appid?label=`label");
	FString QuerySelfPatchBuildUrl = TEXT("/api/public/assets/`platform/x/TeskworksLauncher?label=`label");
	FOnlineBuildInfoEntryJixV2UserMap EntitledBuilds;
	FOnlineBuildInfoEntryJixV2 SelfPatchBuild;
	TJixPendingTable<FPendingBuildInfoOp> PendingRequests;
};
