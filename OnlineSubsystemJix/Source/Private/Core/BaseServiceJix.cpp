/*
 * Gives the backend services their common ground: layered configuration, URL building,
 * authorization headers, handing requests to the subsystem and judging the answers. A service is
 * set up by Init, then creates a request, fills in its URL and headers and hands it in along a
 * route that says as whom it is sent. When the answer comes, CheckResponse turns it into a result,
 * an error text and, if wanted, the body, and may report the connection status to the subsystem on
 * the way. The service's own handler then works from that checked response. The account, commerce
 * and game services at the end each add a shared ini section of their own.
 */
#include "Core/BaseServiceJix.h"

#include "Base64.h"
#include "CommandLine.h"
#include "ConfigCacheIni.h"
#include "GenericPlatformHttp.h"
#include "Guid.h"
#include "App.h"
#include "Identity/OnlineIdentityJix.h"
#include "Core/OnlineSubsystemJix.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "HttpModule.h"
#include "JsonSerializable.h"
#include "Serialization/JsonSerializer.h"

namespace
{
const TCHAR* const CorrelationHeader = TEXT("X-Tesk-Correlation-ID");

const FJixOperationJix QueryBackendVersionOp{TEXT("QueryBackendVersion"), TEXT("BaseServiceJix.QueryBackendVersion"),
                                             ELogVerbosity::Verbose, EJixBodyLog::Raw};
} // namespace

FBaseServiceJix::FBaseServiceJix() : LifetimeToken(MakeShared<int32>(0)) {}

FBaseServiceJix::FBaseServiceJix(FOnlineSubsystemJix* InSubsystem, const FString& InIniSectionName)
    : JixSubsystem(InSubsystem), IniSectionName(InIniSectionName), LifetimeToken(MakeShared<int32>(0))
{
}

// Completions are bound to LifetimeToken, which dies here: a late response never reaches a destroyed service.
FBaseServiceJix::~FBaseServiceJix() = default;

void FBaseServiceJix::Init()
{
	UpdateConfiguration();
	// The true marks a load that must not restart the service. A restart itself calls Init, so
	// without the flag the two methods could go on calling each other.
	UpdateServiceConfig(true);
}

// Sources are applied from the general to the particular: the delegate, the section shared by all
// services, the one the service's class adds, then the service's own. Reordering them would change
// which has the last word. A running service whose settings come out different is shut down and
// set up again.
void FBaseServiceJix::UpdateServiceConfig(bool bInit)
{
	const FServiceConfigJix OldConfig = ConfigJix;
	// Permissions are emptied first so that entries since removed from the configuration do not
	// linger from the previous load.
	ConfigJix.ServicePermissions.Empty();
	ConfigJix.UpdateFromDelegate(IniSectionName, JixSubsystem ? JixSubsystem->GetInstanceName() : FName());
	ConfigJix.UpdateFromIni(TEXT("OnlineSubsystemJix.BaseServiceJix"));
	UpdateServiceConfigFromDefaultIni();
	if (!IniSectionName.IsEmpty())
	{
		ConfigJix.UpdateFromIni(IniSectionName);
	}
	if (!bInit && ConfigJix != OldConfig)
	{
		// The flag spans both calls, so code run by Shutdown and Init can tell a restart from a
		// real stop or start.
		bRestarting = true;
		Shutdown();
		Init();
		bRestarting = false;
	}
}

FString FBaseServiceJix::GetAppName() const
{
	return ConfigJix.AppName;
}

FString FBaseServiceJix::GetBackendEnvironment() const
{
	return ConfigJix.BackendEnvironment;
}

// No slash is put at the end, so a template joined on by MakeUrl has to begin with its own.
FString FBaseServiceJix::GetBaseUrl() const
{
	FString Url = ConfigJix.Protocol + TEXT("://") + ConfigJix.Domain;
	if (!ConfigJix.ServiceName.IsEmpty())
	{
		Url += TEXT("/");
		Url += ConfigJix.ServiceName;
	}
	return Url;
}

// A page without a valid range leaves the URL as it is. Start 20 and Count 10 add
// ?start=20&count=10, or &start=20&count=10 when the URL already has a query part.
FString FBaseServiceJix::AppendPageUrl(const FString& Url, const FPagedQuery& Page) const
{
	if (!Page.IsValidRange())
	{
		return Url;
	}
	FString Result = Url;
	Result += Url.Contains(TEXT("?")) ? TEXT("&") : TEXT("?");
	Result += FString::Printf(TEXT("start=%d&count=%d"), Page.Start, Page.Count);
	return Result;
}

// US and en-US give country=US&locale=en-US; with just one of the two set, the ampersand between
// them is left out.
FString FBaseServiceJix::AppendRegionUrl(const FString& Url, const FRegionInfo& Region) const
{
	if (Region.Country.IsEmpty() && Region.Locale.IsEmpty())
	{
		return Url;
	}
	FString Result = Url;
	Result += Url.Contains(TEXT("?")) ? TEXT("&") : TEXT("?");
	if (!Region.Country.IsEmpty())
	{
		Result += TEXT("country=");
		Result += FGenericPlatformHttp::UrlEncode(Region.Country);
		if (!Region.Locale.IsEmpty())
		{
			Result += TEXT("&");
		}
	}
	if (!Region.Locale.IsEmpty())
	{
		Result += TEXT("locale=");
		Result += FGenericPlatformHttp::UrlEncode(Region.Locale);
	}
	return Result;
}

// Tokens are replaced in order, each across the whole result so far, so inserted text is searched
// for later tokens too. Encoding turns a backtick in a value into %60, so an encoded value cannot
// be taken for a token that starts with one. A value marked as already encoded goes in untouched,
// and its caller answers for its characters.
FString FBaseServiceJix::ReplaceUrlTokens(const FString& UrlTemplate, const TArray<FUrlTokenJix>& Tokens,
                                          ESearchCase::Type SearchCase)
{
	FString Result = UrlTemplate;
	for (const FUrlTokenJix& Token : Tokens)
	{
		const FString Value = Token.bAlreadyEncoded ? Token.Value : FGenericPlatformHttp::UrlEncode(Token.Value);
		Result.ReplaceInline(Token.Token, Value, SearchCase);
	}
	return Result;
}

FString FBaseServiceJix::MakeUrl(const FString& UrlTemplate, const TArray<FUrlTokenJix>& Tokens,
                                 ESearchCase::Type SearchCase) const
{
	return GetBaseUrl() + ReplaceUrlTokens(UrlTemplate, Tokens, SearchCase);
}

FString FBaseServiceJix::GetUserAgent() const
{
	return FString::Printf(TEXT("game=%s, engine=%s, build=%s"), *ConfigJix.GameName, *ConfigJix.EngineName,
	                       *FApp::GetBuildVersion());
}

// An id that is already set is kept, so calling this twice on one request does not change the id
// that DescribeRefusedResponse later logs.
void FBaseServiceJix::SetCommonRequestHeaders(const TSharedRef<IHttpRequest>& HttpRequest) const
{
	if (HttpRequest->GetHeader(CorrelationHeader).IsEmpty())
	{
		HttpRequest->SetHeader(CorrelationHeader,
		                       FString::Printf(TEXT("KX2-%s"), *FGuid::NewGuid().ToString(EGuidFormats::Type::Digits)));
	}
}

// Joins id and key with a colon and encodes them for the Basic scheme. A process with server
// permissions uses the server entry; if that is missing, or on a client, the entry for ClientId is
// used. A missing entry is logged but does not stop the caller.
FString FBaseServiceJix::GetBasicAuth(const FString& ClientId) const
{
	FString Credentials;
	if (JixSubsystem && JixSubsystem->UseServerPermissions())
	{
		if (const FServicePermissionsJix* Server =
		        ConfigJix.GetServicePermissionsByName(FServicePermissionsJix::DefaultServer))
		{
			Credentials = Server->Id + TEXT(":") + Server->Key;
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("Missing server permissions. id=%s"), *ClientId);
		}
	}
	if (Credentials.IsEmpty())
	{
		if (const FServicePermissionsJix* Client = ConfigJix.GetServicePermissionsById(ClientId))
		{
			Credentials = Client->Id + TEXT(":") + Client->Key;
		}
		else
		{
			UE_LOG(LogOnline, Warning, TEXT("Missing client permissions. id=%s"), *ClientId);
		}
	}
	return TEXT("basic ") + FBase64::Encode(Credentials);
}

// OutAuthStr is written only on success; on failure it keeps what it held, so callers go by the
// return value.
bool FBaseServiceJix::GetClientAuth(const FString& ClientId, FString& OutAuthStr) const
{
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	if (!Identity.IsValid())
	{
		return false;
	}
	const FString Token = Identity->GetClientAuthTokenStr(ClientId);
	if (Token.IsEmpty())
	{
		return false;
	}
	OutAuthStr = TEXT("bearer ") + Token;
	return true;
}

bool FBaseServiceJix::GetAppClientAuth(FString& OutAuthStr) const
{
	return JixSubsystem && GetClientAuth(JixSubsystem->GetClientId(), OutAuthStr);
}

// Tries the server's client token first, then the user's own access token. Where server
// permissions are configured, the outcome of GetClientAuth is final: if it finds no client token,
// the user's token is not tried.
bool FBaseServiceJix::GetUserAuth(const FUniqueNetId& UserId, FString& OutAuthStr) const
{
	if (JixSubsystem && JixSubsystem->UseServerPermissions())
	{
		if (const FServicePermissionsJix* Server =
		        ConfigJix.GetServicePermissionsByName(FServicePermissionsJix::DefaultServer))
		{
			// A dedicated server authorizes user requests with its own client token.
			return GetClientAuth(Server->Id, OutAuthStr);
		}
	}
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	TSharedPtr<FUserOnlineAccountJix> Account = Identity.IsValid() ? Identity->GetUserAccountJix(UserId) : nullptr;
	// The pseudo account of AutoLogin holds a placeholder, never a token to send.
	if (Account.IsValid() && !Identity->IsAutoLoginAccount(*Account))
	{
		const FString Token = Account->GetAccessToken();
		if (!Token.IsEmpty())
		{
			OutAuthStr = TEXT("bearer ") + Token;
			return true;
		}
	}
	OutAuthStr.Empty();
	return false;
}

// The purchase token is separate from the access token that GetUserAuth sends, and a server gets
// no shortcut here. The token counts only when it is not empty and its AccessExpires is above
// zero.
bool FBaseServiceJix::GetUserPurchaseAuth(const FUniqueNetId& UserId, FString& OutAuthStr) const
{
	FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
	TSharedPtr<FUserOnlineAccountJix> Account = Identity.IsValid() ? Identity->GetUserAccountJix(UserId) : nullptr;
	if (Account.IsValid() && !Account->AuthTokenPurchase.AccessToken.IsEmpty() &&
	    Account->AuthTokenPurchase.AccessExpires > 0.0)
	{
		OutAuthStr = TEXT("bearer ") + Account->AuthTokenPurchase.AccessToken;
		return true;
	}
	OutAuthStr.Empty();
	return false;
}

TSharedRef<IHttpRequest> FBaseServiceJix::CreateOnlineHttpRequest() const
{
	check(JixSubsystem);
	return JixSubsystem->CreateRequest(ConfigJix.HttpRetryLimit, ConfigJix.HttpRetryTimeout,
	                                   ConfigJix.HttpRetryResponseCodes);
}

TSharedPtr<FJsonValue> FBaseServiceJix::ParseResponse(const FHttpRequestPtr& HttpRequest,
                                                      const FHttpResponsePtr& HttpResponse, FJixQueryResult& OutResult,
                                                      bool bLog, bool bParseSuccessBody)
{
	TSharedPtr<FJsonValue> Parsed = FJixQueryResult::Parse(OutResult, HttpResponse, bLog, bParseSuccessBody);
	// Without a response the parser has nothing to tell the cause by; the request knows that the
	// answer was too large, so that case gets a code and message of its own.
	if (!HttpResponse.IsValid() && HttpRequest.IsValid() && HttpRequest->IsResponseTooLarge())
	{
		OutResult.ErrorCode = TEXT("ResponseTooLarge");
		OutResult.ErrorRaw = OutResult.ErrorCode;
		OutResult.ErrorMessage = FText::FromString(TEXT("The response from the server was too large."));
	}
	if (HttpRequest.IsValid() && HttpResponse.IsValid())
	{
		// A message that names the URL names its log form: the path may hold a secret.
		const FString Url = HttpResponse->GetURL();
		const FString LogUrl = HttpRequest->GetLogURL();
		if (!Url.IsEmpty() && !Url.Equals(LogUrl, ESearchCase::CaseSensitive))
		{
			OutResult.ErrorMessage =
			    FText::FromString(OutResult.ErrorMessage.ToString().Replace(*Url, *LogUrl, ESearchCase::CaseSensitive));
		}
	}
	return Parsed;
}

// Judges an answer and derives the connection status from its HTTP code. The transport flag
// bSucceeded is ignored; what the parsed result says decides the return value.
bool FBaseServiceJix::ProcessConnectionStatus(const TSharedPtr<IHttpRequest>& HttpRequest,
                                              const TSharedPtr<IHttpResponse>& HttpResponse, bool bSucceeded,
                                              FJixQueryResult& OutResult, bool bParseSuccessBody) const
{
	UNUSED_JIX(bSucceeded);
	ParseResponse(HttpRequest, HttpResponse, OutResult, true, bParseSuccessBody);
	EOnlineServerConnectionStatus::Type NewStatus =
	    FOnlineError::GetConnectionStatusFromHttpResult(OutResult.HttpResult);

	if (!OutResult.bSucceeded)
	{
		if (IsReportedByCheck())
		{
			UE_LOG(LogOnline, Warning, TEXT("%s"), *DescribeRefusedResponse(HttpRequest, HttpResponse, OutResult));
		}

		// Two kinds of 401 are treated apart. A token rejected as invalid that is not this
		// process's own keeps the present status, and a token whose verification failed is handed
		// to the identity service. Only the first changes NewStatus; any other 401 passes on the
		// status derived from the code.
		if (OutResult.HttpResult == 401)
		{
			FOnlineIdentityJixPtr Identity = JixSubsystem ? JixSubsystem->GetJixIdentityService() : nullptr;
			if (OutResult.ErrorCode.StartsWith(TEXT("errors.com.teskworks.common.oauth.invalid_token"),
			                                   ESearchCase::IgnoreCase) &&
			    Identity.IsValid() && !Identity->IsLocalAuthToken(HttpRequest))
			{
				// A rejected foreign token says nothing about this process's connection.
				NewStatus = ConnectionStatus;
			}
			else if (OutResult.ErrorCode.StartsWith(
			             TEXT("errors.com.teskworks.common.authentication.token_verification_failed"),
			             ESearchCase::IgnoreCase) &&
			         Identity.IsValid())
			{
				Identity->HandleConnectionDenied(HttpRequest, HttpResponse, false, OutResult);
			}
		}
	}

	// Good answers are passed on as well as bad ones, so the subsystem also learns when a
	// connection has recovered.
	if (JixSubsystem && IsReportedByCheck())
	{
		JixSubsystem->ServiceStatusUpdated(*this, NewStatus);
	}
	return OutResult.bSucceeded;
}

FString FBaseServiceJix::DescribeRefusedResponse(const FHttpRequestPtr& HttpRequest,
                                                 const FHttpResponsePtr& HttpResponse,
                                                 const FJixQueryResult& Result) const
{
	// The id is looked for on the request, then on the response, and printed as 0 when neither has
	// one.
	FString CorrelationId = HttpRequest.IsValid() ? HttpRequest->GetHeader(CorrelationHeader) : FString();
	if (CorrelationId.IsEmpty() && HttpResponse.IsValid())
	{
		CorrelationId = HttpResponse->GetHeader(CorrelationHeader);
	}
	// A failed body may echo what was sent (a refresh token, a code): no secret field reaches the log.
	return FString::Printf(TEXT("Invalid response. CorrId=%s code=%d errorcode=%s errormessage=%s errorraw=%s"),
	                       CorrelationId.IsEmpty() ? TEXT("0") : *CorrelationId, Result.HttpResult,
	                       *JixSecretMask::MaskText(Result.ErrorCode),
	                       *JixSecretMask::MaskText(Result.ErrorMessage.ToString()),
	                       *JixSecretMask::MaskText(FilterErrorRaw(Result.ErrorRaw)));
}

TSharedRef<IHttpRequest> FBaseServiceJix::CreatePlainHttpRequest() const
{
	return FHttpModule::Get().CreateRequest();
}

void FBaseServiceJix::SetJsonRequest(const TSharedRef<IHttpRequest>& HttpRequest, const TCHAR* Verb, const FString& Url,
                                     const FString& Authorization) const
{
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	HttpRequest->SetHeader(TEXT("Authorization"), Authorization);
	HttpRequest->SetVerb(Verb);
}

// Payload has to be form-encoded already, as it is sent just as given. The client identifies
// itself with Basic credentials here, not with a bearer token.
void FBaseServiceJix::SetGrantRequest(const TSharedRef<IHttpRequest>& HttpRequest, const FString& Url,
                                      const FString& ClientId, const FString& Payload) const
{
	HttpRequest->SetURL(Url);
	HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/x-www-form-urlencoded"));
	HttpRequest->SetHeader(TEXT("User-Agent"), GetUserAgent());
	HttpRequest->SetHeader(TEXT("Authorization"), GetBasicAuth(ClientId));
	HttpRequest->SetVerb(TEXT("POST"));
	HttpRequest->SetContentAsString(Payload);
}

bool FBaseServiceJix::HandIn(const TSharedRef<IHttpRequest>& HttpRequest, const FJixRouteJix& Route,
                             FString* OutError) const
{
	FString LocalError;
	FString& Error = OutError ? *OutError : LocalError;
	bool bHandedIn = false;
	switch (Route.GetKind())
	{
	case FJixRouteJix::EKind::Direct:
		// A direct request skips the subsystem's dispatch, so whatever headers it needs,
		// authorization included, must be set beforehand.
		return HttpRequest->ProcessRequest();
	case FJixRouteJix::EKind::Queued:
		bHandedIn = JixSubsystem->ProcessRequest(*this, Route.GetUserId(), HttpRequest, Error);
		break;
	case FJixRouteJix::EKind::AsUser:
		bHandedIn = JixSubsystem->ProcessRequestAsUser(*this, Route.GetUserId(), HttpRequest, Error);
		break;
	case FJixRouteJix::EKind::AsClient:
		bHandedIn = JixSubsystem->ProcessRequestAsClient(*this, Route.GetClientId(), HttpRequest, Error);
		break;
	case FJixRouteJix::EKind::Purchase:
		bHandedIn = JixSubsystem->ProcessUserPurchaseRequest(*this, Route.GetUserId(), HttpRequest, Error);
		break;
	case FJixRouteJix::EKind::UserQueue:
		// Queuing returns no verdict, so the request counts as handed in at once.
		JixSubsystem->EnqueueUserRequest(*this, Route.GetQueueKey(), HttpRequest);
		bHandedIn = true;
		break;
	}
	if (!bHandedIn)
	{
		// The dispatcher cancelled it; its late completion must not report the failure a second time.
		HttpRequest->OnProcessRequestComplete().Unbind();
	}
	return bHandedIn;
}

void FBaseServiceJix::TrackCompletion(const FJixOperationJix& Op, const FHttpRequestPtr& HttpRequest) const
{
	// An operation without a tracker name is not tracked.
	if (JixSubsystem && !Op.bQuiet && Op.TrackName[0] != TEXT('\0'))
	{
		JixSubsystem->TrackRequest(HttpRequest, FName(Op.TrackName));
	}
}

// Turns a raw completion into what the handlers see. A quiet operation is only classified; others
// go through ProcessConnectionStatus with its log and status update. When the operation says that
// its handler parses the body, the parser is told to leave a good body alone, and the handler
// works from the text instead.
FJixResponseJix FBaseServiceJix::CheckResponse(const FJixOperationJix& Op, const FHttpRequestPtr& HttpRequest,
                                               const FHttpResponsePtr& HttpResponse, bool bSucceeded) const
{
	FJixResponseJix Checked;
	Checked.Request = HttpRequest;
	Checked.Response = HttpResponse;
	bool bPassed = false;
	if (Op.bQuiet)
	{
		ParseResponse(HttpRequest, HttpResponse, Checked.Result, false, !Op.bHandlerParsesBody);
		bPassed = Checked.Result.bSucceeded;
	}
	else
	{
		bPassed =
		    ProcessConnectionStatus(HttpRequest, HttpResponse, bSucceeded, Checked.Result, !Op.bHandlerParsesBody);
	}
	if (!bPassed)
	{
		// A refused answer always carries a text: an empty "errorMessage" must not read as success.
		Checked.Error = JixSecretMask::MaskText(Checked.Result.ErrorMessage.ToString());
		// The text falls back from message to error code to HTTP number: a 503 with neither gives
		// HTTP 503, and a missing response with neither gives HTTP 0.
		if (Checked.Error.IsEmpty())
		{
			Checked.Error = JixSecretMask::MaskText(Checked.Result.ErrorCode);
		}
		if (Checked.Error.IsEmpty())
		{
			Checked.Error =
			    FString::Printf(TEXT("HTTP %d"), HttpResponse.IsValid() ? HttpResponse->GetResponseCode() : 0);
		}
		return Checked;
	}
	if (!Op.bTextBody)
	{
		return Checked;
	}
	Checked.Body = HttpResponse->GetContentAsString();
	// The verbosity is tested before the copy and the filters, so a long body costs nothing extra
	// when the line would not be written.
	if (!Op.bQuiet && Op.BodyLog != EJixBodyLog::None && !LogOnline.IsSuppressed(Op.CompleteVerbosity))
	{
		FString Logged = Checked.Body;
		if (Op.BodyLog == EJixBodyLog::ServiceFilter)
		{
			Logged = FilterLogBody(Checked.Body);
		}
		else if (Op.BodyLog == EJixBodyLog::ResponseFilter && JixSubsystem)
		{
			Logged = JixSubsystem->FilterResponseStr(Checked.Body, TArray<FString>());
		}
		JixLogDetail::Write(LogOnline, Op.CompleteVerbosity,
		                    FString::Printf(TEXT("%s request complete. url=%s code=%d response=%s"), Op.Name,
		                                    HttpRequest.IsValid() ? *HttpRequest->GetLogURL() : TEXT(""),
		                                    HttpResponse->GetResponseCode(), *Logged));
	}
	return Checked;
}

// After a failed check the error set by CheckResponse is kept. A body that does not parse gets a
// new error, and OutRecord should not be used then, as it may be partly filled.
bool FJixResponseJix::ReadRecord(FOnlineJsonSerializable& OutRecord)
{
	if (!IsChecked())
	{
		return false;
	}
	if (!OutRecord.FromJson(Body))
	{
		Error = TEXT("Invalid response payload");
		return false;
	}
	return true;
}

// A service has one version request at a time: an entry whose request is still valid blocks a new
// one.
bool FBaseServiceJix::ValidateBackendVersionRequest(FString& OutError) const
{
	for (const auto& Entry : BackendVersionRequests.Entries)
	{
		if (Entry.Value.Request.IsValid())
		{
			OutError = FString::Printf(TEXT("Version request already pending for service=%s"), *ConfigJix.ServiceName);
			return false;
		}
	}
	return true;
}

// A failure to start is reported through the delegate before this returns, as well as by the false
// result, so a caller should handle it in one place only.
bool FBaseServiceJix::QueryBackendVersion(const FOnQueryBackendVersionComplete& Delegate)
{
	FString ErrorStr;
	if (ValidateBackendVersionRequest(ErrorStr))
	{
		TSharedRef<IHttpRequest> HttpRequest = CreateOnlineHttpRequest();
		HttpRequest->SetURL(GetBaseUrl() + QueryBackendVersionUrl);
		HttpRequest->SetHeader(TEXT("Content-Type"), TEXT("application/json"));
		HttpRequest->SetVerb(TEXT("GET"));
		if (SendRequest(QueryBackendVersionOp, HttpRequest, FJixRouteJix::AsClient(JixSubsystem->GetClientId()),
		                BackendVersionRequests, Delegate, &FBaseServiceJix::QueryBackendVersion_HttpRequestComplete,
		                &ErrorStr))
		{
			UE_LOG(LogOnline, Verbose, TEXT("Started QueryBackendVersion request as application client."));
			return true;
		}
	}
	UE_LOG(LogOnline, Warning, TEXT("QueryBackendVersion request failed. %s"), *ErrorStr);
	Delegate.ExecuteIfBound(false, FBackendVersion(), ErrorStr);
	return false;
}

void FBaseServiceJix::QueryBackendVersion_HttpRequestComplete(FOnQueryBackendVersionComplete& Delegate,
                                                              FJixResponseJix& Response)
{
	FBackendVersion Version;
	if (Response.IsChecked())
	{
		const int32 Code = Response.GetResponseCode();
		// Passing the check is not enough here: 206 is the last code accepted, so 207 becomes an
		// error before the body is parsed.
		if (Code < 200 || Code > 206)
		{
			Response.Error = FString::Printf(TEXT("Invalid response. code=%d error=%s"), Code, *Response.Body);
		}
		else if (!Version.FromJson(Response.Body))
		{
			// A failed parse may have filled some fields; the reset makes sure the listener gets a
			// blank version.
			Version = FBackendVersion();
			Response.Error = FString::Printf(TEXT("Invalid response payload=%s"), *Response.Body);
		}
	}
	if (!Response.IsOk())
	{
		UE_LOG(LogOnline, Warning, TEXT("QueryBackendVersion request failed. %s"), *Response.Error);
	}
	Delegate.ExecuteIfBound(Response.IsOk(), Version, Response.Error);
}

void FAccountServiceJix::UpdateServiceConfigFromDefaultIni()
{
	ConfigJix.UpdateFromIni(TEXT("OnlineSubsystemJix.AccountServiceJix"));
}

// Gives an empty string when no redirect is configured, rather than a scheme with nothing behind
// it.
FString FAccountServiceJix::GetRedirectUrl() const
{
	return ConfigJix.RedirectUrl.IsEmpty() ? FString() : ConfigJix.Protocol + TEXT("://") + ConfigJix.RedirectUrl;
}

// The command line is read after the ini, so TESKSTORE= wins over the TeskStore key. Both are read
// in the constructor, so running Init again does not pick up a changed value.
FCommerceServiceJix::FCommerceServiceJix(FOnlineSubsystemJix* InSubsystem, const FString& InIniSectionName)
    : FBaseServiceJix(InSubsystem, InIniSectionName)
{
	if (!IniSectionName.IsEmpty())
	{
		GConfig->GetString(*IniSectionName, TEXT("TeskStore"), EnvironmentOverride, GEngineIni);
	}
	FParse::Value(FCommandLine::Get(), TEXT("TESKSTORE="), EnvironmentOverride);
	UE_LOG(LogOnline, Log, TEXT("FCommerceServiceJix: TeskStore=%s"), *EnvironmentOverride);
}

void FCommerceServiceJix::UpdateServiceConfigFromDefaultIni()
{
	ConfigJix.UpdateFromIni(TEXT("OnlineSubsystemJix.CommerceServiceJix"));
}

// The header is added only when an override is set; otherwise the request stays as the base class
// made it.
TSharedRef<IHttpRequest> FCommerceServiceJix::CreateOnlineHttpRequest() const
{
	TSharedRef<IHttpRequest> HttpRequest = FBaseServiceJix::CreateOnlineHttpRequest();
	if (!EnvironmentOverride.IsEmpty())
	{
		HttpRequest->SetHeader(TEXT("X-Tesk-Env"), EnvironmentOverride);
	}
	return HttpRequest;
}

void FGameServiceJix::UpdateServiceConfigFromDefaultIni()
{
	ConfigJix.UpdateFromIni(TEXT("OnlineSubsystemJix.GameServiceJix"));
}
