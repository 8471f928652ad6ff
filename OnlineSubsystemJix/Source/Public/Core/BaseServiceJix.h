// The base of every backend service of the online module: its configuration and ini section, the pieces every
// request needs (base URL, URL tokens, paging and region parts, user agent, authorization values, correlation
// header), retrying requests with the service's retry settings, the one way requests are sent and completed, the
// response check that turns every response into a query result and a connection status, and the backend-version
// query.
//
// Contract:
// - Game thread only, except that a request without a pending table may be sent from any thread on an AsClient or
//   UserQueue route (the session tasks send from the online async task thread); its completion runs on the game
//   thread like every other.
// - Every REST request of a service MUST go out through SendRequest: it keeps the operation's context in a pending
//   table, binds the completion weakly, hands the request in on its route, and on completion reports it to the
//   tracker, takes the context out, runs the response check and writes "<Op> request complete. url=%s code=%d
//   response=%s" (the request's log URL, the body through the operation's filter) before the handler runs.
// - A completion MUST NOT run after its service is destroyed, and does nothing (no event, nothing cached) when its
//   pending entry is gone.
// - When a dispatcher refuses a request, SendRequest returns false with the reason: the entry is dropped and the
//   completion unbound, so the caller MUST report that failure itself, once, from its own failure path. A direct
//   start that fails still completes once through the handler.
// - The response check MUST NOT log a secret: every token-bearing field of what it logs is masked.
// - Values inserted into URL templates by ReplaceUrlTokens and into query parts by AppendRegionUrl are
//   percent-encoded, so outside text cannot change the path or query of a request.
#pragma once

#include "CoreMinimal.h"
#include "Interfaces/IHttpRequest.h"
#include "Interfaces/IHttpResponse.h"
#include "Core/JixQueryResult.h"
#include "JsonSerializable.h"
#include "OnlineSubsystemTypes.h"
#include "Core/ServiceConfigJix.h"
#include "Core/ServiceRequestJix.h"

#include <type_traits>

class FOnlineSubsystemJix;
class IXmppConnection;

struct FRegionInfo
{
	FString Country;
	FString Locale;

	FRegionInfo() = default;
	FRegionInfo(const FString& InCountry, const FString& InLocale) : Country(InCountry), Locale(InLocale) {}
};

// The backend's build information as its version endpoint reports it.
struct FBackendVersion : public FOnlineJsonSerializable
{
	FString JixConfig;
	FString App;
	FString ModuleName;
	FString Branch;
	FString BuildDate;
	FString ServerDate;
	FString Build;
	FString Changelist;
	FString OverridePropertiesVersion;
	FString Version;

	BEGIN_ONLINE_JSON_SERIALIZER
	ONLINE_JSON_SERIALIZE("app", App);
	ONLINE_JSON_SERIALIZE("moduleName", ModuleName);
	ONLINE_JSON_SERIALIZE("branch", Branch);
	ONLINE_JSON_SERIALIZE("buildDate", BuildDate);
	ONLINE_JSON_SERIALIZE("serverDate", ServerDate);
	ONLINE_JSON_SERIALIZE("build", Build);
	ONLINE_JSON_SERIALIZE("cln", Changelist);
	ONLINE_JSON_SERIALIZE("overridePropertiesVersion", OverridePropertiesVersion);
	ONLINE_JSON_SERIALIZE("version", Version);
	END_ONLINE_JSON_SERIALIZER
};

DECLARE_DELEGATE_ThreeParams(FOnQueryBackendVersionComplete, bool /*bWasSuccessful*/,
                             const FBackendVersion& /*Version*/, const FString& /*Error*/);

// One token of a URL template and the value that replaces it.
struct FUrlTokenJix
{
	// The token with its backtick, as in "`id".
	FString Token;
	FString Value;
	// The value is already percent-encoded (for example by UrlEncode) and goes in as it is.
	bool bAlreadyEncoded = false;

	FUrlTokenJix(const FString& InToken, const FString& InValue, bool bInAlreadyEncoded = false)
	    : Token(InToken), Value(InValue), bAlreadyEncoded(bInAlreadyEncoded)
	{
	}
};

class FBaseServiceJix
{
public:
	FBaseServiceJix();
	FBaseServiceJix(FOnlineSubsystemJix* InSubsystem, const FString& InIniSectionName);
	virtual ~FBaseServiceJix();

	FBaseServiceJix(const FBaseServiceJix&) = delete;
	FBaseServiceJix& operator=(const FBaseServiceJix&) = delete;

	virtual void Init();
	virtual void PreUnload() {}
	virtual void Shutdown() {}
	// Reads the service's own settings; nothing in the base.
	virtual void UpdateConfiguration() {}
	// Rebuilds the configuration from its layers; outside Init a changed configuration restarts the service
	// (Shutdown, then Init, with IsRestarting() true in both).
	virtual void UpdateServiceConfig(bool bInit);
	// Reads the intermediate base's ini section; nothing in the base.
	virtual void UpdateServiceConfigFromDefaultIni() {}
	virtual FString GetAppName() const;
	virtual FString GetBackendEnvironment() const;
	virtual FString GetBaseUrl() const;
	virtual FString AppendPageUrl(const FString& Url, const FPagedQuery& Page) const;
	virtual FString AppendRegionUrl(const FString& Url, const FRegionInfo& Region) const;
	virtual FString GetUserAgent() const;
	virtual FString GetBasicAuth(const FString& ClientId) const;
	virtual bool GetClientAuth(const FString& ClientId, FString& OutAuthStr) const;
	virtual bool GetAppClientAuth(FString& OutAuthStr) const;
	virtual bool GetUserAuth(const FUniqueNetId& UserId, FString& OutAuthStr) const;
	virtual bool GetUserPurchaseAuth(const FUniqueNetId& UserId, FString& OutAuthStr) const;
	virtual void SetCommonRequestHeaders(const TSharedRef<IHttpRequest>& HttpRequest) const;
	virtual void HandleXmppConnectionCreated(const TSharedRef<IXmppConnection>& XmppConnection)
	{
		UNUSED_JIX(XmppConnection);
	}
	virtual void HandleXmppConnectionRemoved(const TSharedRef<IXmppConnection>& XmppConnection)
	{
		UNUSED_JIX(XmppConnection);
	}
	virtual void HandleLoginChanged(const FUniqueNetId& UserId, ELoginStatus::Type LoginStatus)
	{
		UNUSED_JIX(UserId);
		UNUSED_JIX(LoginStatus);
	}
	virtual TSharedRef<IHttpRequest> CreateOnlineHttpRequest() const;

	// The template with each token replaced (ignoring case unless told otherwise) by its percent-encoded value.
	static FString ReplaceUrlTokens(const FString& UrlTemplate, const TArray<FUrlTokenJix>& Tokens,
	                                ESearchCase::Type SearchCase = ESearchCase::IgnoreCase);
	// GetBaseUrl() followed by the template with its tokens replaced.
	FString MakeUrl(const FString& UrlTemplate, const TArray<FUrlTokenJix>& Tokens = TArray<FUrlTokenJix>(),
	                ESearchCase::Type SearchCase = ESearchCase::IgnoreCase) const;

	// A completion that runs only while this service lives.
	template <typename FunctorType> FHttpRequestCompleteDelegate BindCompletion(FunctorType&& Functor) const
	{
		return FHttpRequestCompleteDelegate::CreateWeakLambda(LifetimeToken, std::forward<FunctorType>(Functor));
	}

	// --- sending requests ---
	// A request without retries, common headers or authorization, for the clients that measure the connection (ping,
	// server time). Send it Direct; its completion is bound through BindCompletion like every other.
	TSharedRef<IHttpRequest> CreatePlainHttpRequest() const;
	// URL, JSON content type, user agent, "Authorization" (left out when empty) and verb.
	void SetJsonRequest(const TSharedRef<IHttpRequest>& HttpRequest, const TCHAR* Verb, const FString& Url,
	                    const FString& Authorization) const;
	// A token grant: a form POST of Payload to Url with ClientId's basic authorization.
	void SetGrantRequest(const TSharedRef<IHttpRequest>& HttpRequest, const FString& Url, const FString& ClientId,
	                     const FString& Payload) const;
	// A response body as this service may log it; the base logs it as it came.
	virtual FString FilterLogBody(const FString& Body) const { return Body; }
	// A failed response's raw text as the response check may log it; the base logs it as it came.
	virtual FString FilterErrorRaw(const FString& ErrorRaw) const { return ErrorRaw; }

	// Sends the built request on Route with Context kept in Table; Handler (a callable or a member function of the
	// service) later gets the context and the checked response: Handler(ContextType&, FJixResponseJix&). False when
	// a dispatcher refused it (reason in OutError, entry dropped, completion unbound), and when the HTTP module
	// refused a direct start (which still completes once, through the handler).
	template <typename ContextType, typename HandlerType>
	bool SendRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest, const FJixRouteJix& Route,
	                 TJixPendingTable<ContextType>& Table, ContextType Context, HandlerType Handler,
	                 FString* OutError = nullptr)
	{
		Table.Add(HttpRequest, std::move(Context));
		return SendWith(Op, HttpRequest, Route, &Table, std::move(Handler), OutError);
	}
	// The same for an operation that keeps no context: Handler(FJixResponseJix&).
	template <typename HandlerType>
	bool SendRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest, const FJixRouteJix& Route,
	                 HandlerType Handler, FString* OutError = nullptr)
	{
		return SendWith<FJixNoContextJix>(Op, HttpRequest, Route, nullptr, std::move(Handler), OutError);
	}
	// The same for an operation whose answers follow their own acceptance rule and touch no connection status and no
	// token: the completion is tracked, and the handler gets the request and response unchecked (Result and Body
	// empty) and writes its own completion line.
	template <typename HandlerType>
	bool SendUncheckedRequest(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest,
	                          const FJixRouteJix& Route, HandlerType Handler, FString* OutError = nullptr)
	{
		return SendWith<FJixNoContextJix>(Op, HttpRequest, Route, nullptr, std::move(Handler), OutError, false);
	}

	bool QueryBackendVersion(const FOnQueryBackendVersionComplete& Delegate);
	const FBackendVersion& GetBackendVersion() const { return BackendVersion; }
	const FString& GetIniSectionName() const { return IniSectionName; }
	const FServiceConfigJix& GetJixConfiguration() const { return ConfigJix; }
	FOnlineSubsystemJix* GetJixSubsystem() const { return JixSubsystem; }

	// Turns the response into OutResult, logs a failure, hands token failures to identity and reports the
	// connection status to the subsystem. Returns OutResult.bSucceeded; the transport's flag is not consulted.
	// Without bParseSuccessBody a successful answer's body is left to the caller, unread.
	bool ProcessConnectionStatus(const TSharedPtr<IHttpRequest>& HttpRequest,
	                             const TSharedPtr<IHttpResponse>& HttpResponse, bool bSucceeded,
	                             FJixQueryResult& OutResult, bool bParseSuccessBody = true) const;
	// The line the check logs for a refused answer: "Invalid response. CorrId=%s code=%d errorcode=%s
	// errormessage=%s errorraw=%s", every token-bearing field masked.
	FString DescribeRefusedResponse(const FHttpRequestPtr& HttpRequest, const FHttpResponsePtr& HttpResponse,
	                                const FJixQueryResult& Result) const;
	EOnlineServerConnectionStatus::Type GetConnectionStatus() const { return ConnectionStatus; }

protected:
	// True while a changed configuration restarts the service: a Shutdown then keeps what the game registered
	// (listeners, periodic checks) and lets requests in flight complete, since the service goes on.
	bool IsRestarting() const { return bRestarting; }

	FOnlineSubsystemJix* JixSubsystem = nullptr;
	FServiceConfigJix ConfigJix;
	FString IniSectionName;
	EOnlineServerConnectionStatus::Type ConnectionStatus = EOnlineServerConnectionStatus::Normal;
	FBackendVersion BackendVersion;
	FString QueryBackendVersionUrl = TEXT("/api/version");

	TJixPendingTable<FOnQueryBackendVersionComplete> BackendVersionRequests;

	// Whether the check itself logs a refused answer's line and reports every answer's connection status to the
	// subsystem. A service whose requests report both themselves says no (sessions: a task's failed line carries
	// the refusal, its delegates the status); token failures still reach identity.
	virtual bool IsReportedByCheck() const { return true; }

private:
	template <typename MemberType> struct TMemberClass;
	template <typename ClassType, typename... ArgTypes> struct TMemberClass<void (ClassType::*)(ArgTypes...)>
	{
		using Type = ClassType;
	};
	template <typename ClassType, typename... ArgTypes> struct TMemberClass<void (ClassType::*)(ArgTypes...) const>
	{
		using Type = const ClassType;
	};

	template <typename HandlerType, typename... ArgTypes> void InvokeHandler(HandlerType& Handler, ArgTypes&... Args)
	{
		if constexpr (std::is_member_function_pointer_v<HandlerType>)
		{
			(static_cast<typename TMemberClass<HandlerType>::Type*>(this)->*Handler)(Args...);
		}
		else
		{
			Handler(Args...);
		}
	}

	template <typename ContextType, typename HandlerType>
	bool SendWith(const FJixOperationJix& Op, const TSharedRef<IHttpRequest>& HttpRequest, const FJixRouteJix& Route,
	              TJixPendingTable<ContextType>* Table, HandlerType Handler, FString* OutError, bool bCheck = true)
	{
		HttpRequest->OnProcessRequestComplete() = BindCompletion(
		    [this, Op, Table, Handler, bCheck](FHttpRequestPtr Request, FHttpResponsePtr Response,
		                                       bool bSucceeded) mutable
		    {
			    TrackCompletion(Op, Request);
			    ContextType Context{};
			    if (Table != nullptr && !Table->Take(Request, Context))
			    {
				    return;
			    }
			    FJixResponseJix Checked;
			    if (bCheck)
			    {
				    Checked = CheckResponse(Op, Request, Response, bSucceeded);
			    }
			    else
			    {
				    Checked.Request = Request;
				    Checked.Response = Response;
			    }
			    if constexpr (std::is_same_v<ContextType, FJixNoContextJix>)
			    {
				    InvokeHandler(Handler, Checked);
			    }
			    else
			    {
				    InvokeHandler(Handler, Context, Checked);
			    }
		    });
		if (Route.GetKind() == FJixRouteJix::EKind::Direct)
		{
			// A refused start still completes once, through the handler, so its entry stays.
			return HttpRequest->ProcessRequest();
		}
		if (HandIn(HttpRequest, Route, OutError))
		{
			return true;
		}
		if (Table != nullptr)
		{
			Table->Remove(HttpRequest);
		}
		return false;
	}
	// Hands the request to its dispatcher; a refused one has its completion unbound.
	bool HandIn(const TSharedRef<IHttpRequest>& HttpRequest, const FJixRouteJix& Route, FString* OutError) const;
	void TrackCompletion(const FJixOperationJix& Op, const FHttpRequestPtr& HttpRequest) const;
	// Classifies the response into OutResult; a message that names the request's URL names its log form instead.
	// A quiet operation's (bLog false) server message is not logged either.
	// Returns the JSON value read from the body, if any; without bParseSuccessBody a successful answer's body is
	// not read.
	static TSharedPtr<FJsonValue> ParseResponse(const FHttpRequestPtr& HttpRequest,
	                                            const FHttpResponsePtr& HttpResponse, FJixQueryResult& OutResult,
	                                            bool bLog = true, bool bParseSuccessBody = true);
	// The response check and the completion line.
	FJixResponseJix CheckResponse(const FJixOperationJix& Op, const FHttpRequestPtr& HttpRequest,
	                              const FHttpResponsePtr& HttpResponse, bool bSucceeded) const;

	bool ValidateBackendVersionRequest(FString& OutError) const;
	void QueryBackendVersion_HttpRequestComplete(FOnQueryBackendVersionComplete& Delegate, FJixResponseJix& Response);

	// Completions are bound weakly to this token, which dies with the service.
	TSharedRef<int32> LifetimeToken;
	bool bRestarting = false;
};

class FAccountServiceJix : public FBaseServiceJix
{
public:
	FAccountServiceJix() = default;
	FAccountServiceJix(FOnlineSubsystemJix* InSubsystem, const FString& InIniSectionName)
	    : FBaseServiceJix(InSubsystem, InIniSectionName)
	{
	}
	void UpdateServiceConfigFromDefaultIni() override;
	FString GetBaseUrl() const override { return FBaseServiceJix::GetBaseUrl(); }
	// Protocol + "://" + RedirectUrl, or empty when no redirect is configured.
	FString GetRedirectUrl() const;
};

class FCommerceServiceJix : public FBaseServiceJix
{
public:
	FCommerceServiceJix() = default;
	FCommerceServiceJix(FOnlineSubsystemJix* InSubsystem, const FString& InIniSectionName);
	void UpdateServiceConfigFromDefaultIni() override;
	FString GetBaseUrl() const override { return FBaseServiceJix::GetBaseUrl(); }
	TSharedRef<IHttpRequest> CreateOnlineHttpRequest() const override;
	const FString& GetEnvironmentOverride() const { return EnvironmentOverride; }

protected:
	FString EnvironmentOverride;
};

class FGameServiceJix : public FBaseServiceJix
{
public:
	FGameServiceJix() = default;
	FGameServiceJix(FOnlineSubsystemJix* InSubsystem, const FString& InIniSectionName)
	    : FBaseServiceJix(InSubsystem, InIniSectionName)
	{
	}
	void UpdateServiceConfigFromDefaultIni() override;
	FString GetBaseUrl() const override { return FBaseServiceJix::GetBaseUrl(); }
	virtual const FString& GetGameBackendName() const { return ConfigJix.GameBackend; }
	virtual const FString& GetGameName() const { return ConfigJix.GameName; }
	virtual bool IsPublicFacing() const { return ConfigJix.bIsPublicFacing; }
	virtual bool ShouldCheckServiceAvailability() const { return ConfigJix.bShouldCheckServiceAvailability; }
	virtual const FString& GetGameServiceAvailabilityId() const { return ConfigJix.ServiceAvailabilityId; }
	virtual const FString& GetGlobalChatChannel() const { return ConfigJix.GlobalChatChannel; }
};
