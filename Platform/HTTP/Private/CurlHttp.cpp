/*
 * Implements the HTTP module's requests and responses, with the URL, header and log text checks
 * they rely on. ProcessRequest validates a request, then hands it to the manager for transfer or
 * queues a failed completion; CancelRequest queues one as well. BuildTask copies the settings into
 * the task for the HTTP thread, and Finish records the outcome and fires the completion delegate.
 * bCompletionPending is set from the start, refusal or cancel until Finish, which keeps a second
 * start out. A response owns the finished task and parses its header block on demand.
 */
#include "CurlHttp.h"

#include "CurlHttpThread.h"
#include "GenericPlatformHttp.h"
#include "HttpModule.h"

#include <algorithm>
#include <array>

namespace HttpUtils
{
FString GetUrlForLog(const FString& Url)
{
	const std::string& Text = Url.ToStdString();
	const size_t Cut = Text.find_first_of("?#");
	if (Cut == std::string::npos)
	{
		return Url;
	}
	return FString(Text.substr(0, Cut));
}

FString GetUrlParameter(const FString& Url, const FString& ParameterName)
{
	const std::string& Text = Url.ToStdString();
	const size_t QueryStart = Text.find('?');
	if (QueryStart == std::string::npos)
	{
		return FString();
	}
	// Without a fragment find gives npos, which min turns into the end of the text.
	const size_t QueryEnd = std::min(Text.find('#', QueryStart), Text.size());
	size_t Position = QueryStart + 1;
	while (Position < QueryEnd)
	{
		// Limited to QueryEnd because the next '&' may lie in the fragment. For "?a=1&b=2#c&d" the
		// pairs are "a=1" and "b=2".
		size_t End = std::min(Text.find('&', Position), QueryEnd);
		const std::string_view Pair(Text.data() + Position, End - Position);
		const size_t Equals = Pair.find('=');
		// Without '=' Equals is npos and the whole pair is the name. Names are compared as
		// written, without decoding.
		const std::string_view Name = Pair.substr(0, Equals);
		if (FString(Name).Equals(ParameterName, ESearchCase::CaseSensitive))
		{
			// A parameter without '=' gives the same empty result as an absent one. The first
			// match ends the search, even when its value is empty.
			return Equals == std::string_view::npos ? FString()
			                                        : FGenericPlatformHttp::UrlDecode(FString(Pair.substr(Equals + 1)));
		}
		Position = End + 1;
	}
	return FString();
}

bool IsSupportedUrl(const FString& Url)
{
	const std::string_view Text = Url.View();
	for (const std::string_view Scheme : {std::string_view("http://"), std::string_view("https://")})
	{
		if (Text.size() > Scheme.size() && JixStringDetail::EqualsIgnoreCase(Text.substr(0, Scheme.size()), Scheme))
		{
			return true;
		}
	}
	return false;
}

namespace
{
// Character classes of URLs and HTTP tokens, one table lookup per character.
enum ECharClass : uint8
{
	Unreserved = 1 << 0, // ALPHA DIGIT - . _ ~
	SubDelim = 1 << 1,   // ! $ & ' ( ) * + , ; =
	ColonAt = 1 << 2,    // : @
	SlashQuery = 1 << 3, // / ?
	Fragment = 1 << 4,   // #
	TokenChar = 1 << 5,  // ALPHA DIGIT ! # $ % & ' * + - . ^ _ ` | ~
	HexDigit = 1 << 6,
};

// Builds the table at compile time. Classes are combined with OR because a character can be in
// several: 'a' gets Unreserved, TokenChar and HexDigit, 1 + 32 + 64 = 97.
constexpr std::array<uint8, 256> MakeCharClasses()
{
	std::array<uint8, 256> Table{};
	auto Add = [&Table](std::string_view Chars, uint8 Class)
	{
		for (const char C : Chars)
		{
			Table[static_cast<unsigned char>(C)] |= Class;
		}
	};
	constexpr std::string_view Alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
	constexpr std::string_view Digit = "0123456789";
	Add(Alpha, Unreserved | TokenChar);
	Add(Digit, Unreserved | TokenChar | HexDigit);
	Add("abcdefABCDEF", HexDigit);
	Add("-._~", Unreserved);
	Add("!$&'()*+,;=", SubDelim);
	Add(":@", ColonAt);
	Add("/?", SlashQuery);
	Add("#", Fragment);
	Add("!#$%&'*+-.^_`|~", TokenChar);
	return Table;
}

constexpr std::array<uint8, 256> CharClasses = MakeCharClasses();

bool IsIn(char C, uint8 Classes)
{
	// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. Their
	// entries are 0, so non-ASCII bytes belong to no class.
	return (CharClasses[static_cast<unsigned char>(C)] & Classes) != 0;
}

/** Whether Text[Index] starts a complete percent escape. */
bool IsEscape(std::string_view Text, size_t Index)
{
	// Both digits must lie inside the text: in "a%41" index 1 passes (3 < 4), in "a%4" it fails (3
	// < 3).
	return Index + 2 < Text.size() && IsIn(Text[Index + 1], HexDigit) && IsIn(Text[Index + 2], HexDigit);
}
} // namespace

bool IsWellFormedUrl(const FString& Url)
{
	const std::string_view Text = Url.View();
	const size_t SchemeEnd = Text.find(':');
	// Only the "://" is tested, not the scheme's name; FindRefusal calls IsSupportedUrl first for
	// that.
	if (SchemeEnd == std::string_view::npos || Text.substr(SchemeEnd, 3) != "://")
	{
		return false;
	}
	const size_t Size = Text.size();
	size_t Index = SchemeEnd + 3;

	// The authority in one pass: [user part@]host[:port], the host a name or a bracketed IPv6 literal. Only the
	// last '@' ends the user part, so the host is judged afresh after each one.
	enum class EHostPart
	{
		Name,
		Literal,
		LiteralEnd,
		Port,
	};
	EHostPart Part = EHostPart::Name;
	bool bUserPartOk = true;
	bool bHostOk = true;
	size_t HostStart = Index;
	size_t HostEnd = Index;
	uint32 Port = 0;
	int32 PortDigits = 0;
	for (; Index < Size; ++Index)
	{
		if (Part == EHostPart::Name)
		{
			// The common run: characters that a host name and a user part both allow.
			while (Index < Size && IsIn(Text[Index], Unreserved | SubDelim))
			{
				++Index;
			}
			// The run may have consumed the last character, and reading Text[Index] below would
			// then go past the end.
			if (Index == Size)
			{
				break;
			}
		}
		const char C = Text[Index];
		if (IsIn(C, SlashQuery | Fragment))
		{
			break;
		}
		if (C == '@')
		{
			if (!bUserPartOk)
			{
				return false;
			}
			// Everything since HostStart was judged as a host but belongs to the user part, so the
			// host findings are discarded.
			Part = EHostPart::Name;
			bHostOk = true;
			HostStart = Index + 1;
			Port = 0;
			PortDigits = 0;
			continue;
		}
		if (C == '%')
		{
			if (!IsEscape(Text, Index))
			{
				return false;
			}
			// Allowed in a user part and a host name, not in an IPv6 literal or a port.
			bHostOk = bHostOk && Part == EHostPart::Name;
			// Skips the two hex digits; the loop's own increment steps past the last of them.
			Index += 2;
			continue;
		}
		// Tracked beside the host because only a later '@' tells which of the two this text was.
		// The run above needs no such check, as its characters suit both.
		bUserPartOk = bUserPartOk && IsIn(C, Unreserved | SubDelim | ColonAt);
		switch (Part)
		{
		case EHostPart::Name:
			// A bracket opens a literal only as the host's first character; anywhere else it makes
			// the host invalid.
			if (C == '[' && Index == HostStart)
			{
				Part = EHostPart::Literal;
			}
			else if (C == ':')
			{
				Part = EHostPart::Port;
				HostEnd = Index;
			}
			else
			{
				bHostOk = bHostOk && IsIn(C, Unreserved | SubDelim);
			}
			break;
		case EHostPart::Literal:
			if (C == ']')
			{
				bHostOk = bHostOk && Index > HostStart + 1;
				Part = EHostPart::LiteralEnd;
			}
			else
			{
				bHostOk = bHostOk && (IsIn(C, HexDigit) || C == ':' || C == '.');
			}
			break;
		case EHostPart::LiteralEnd:
			bHostOk = bHostOk && C == ':';
			Part = EHostPart::Port;
			HostEnd = Index;
			break;
		case EHostPart::Port:
			bHostOk = bHostOk && C >= '0' && C <= '9' && PortDigits < 5;
			// A character that is no digit, or a sixth digit, can make this value meaningless, but
			// bHostOk is already false by then.
			Port = Port * 10 + uint32(C - '0');
			++PortDigits;
			break;
		}
	}
	if (Part == EHostPart::Name)
	{
		HostEnd = Index;
	}
	// The digit limit alone lets 65536 to 99999 through, so the range is tested here. A colon with
	// no digits after it is refused too.
	if (!bHostOk || Part == EHostPart::Literal || HostEnd == HostStart ||
	    (Part == EHostPart::Port && (PortDigits == 0 || Port > 65535)))
	{
		return false;
	}

	// Path and query, then a fragment (without a second '#'): the characters a URI allows.
	constexpr uint8 PathChars = Unreserved | SubDelim | ColonAt | SlashQuery;
	bool bInFragment = false;
	// Index still stands on the '/', '?' or '#' that ended the authority, or at the end of the
	// text, which is a valid URL without a path.
	for (; Index < Size; ++Index)
	{
		while (Index < Size && IsIn(Text[Index], PathChars))
		{
			++Index;
		}
		if (Index == Size)
		{
			break;
		}
		const char C = Text[Index];
		if (C == '%')
		{
			if (!IsEscape(Text, Index))
			{
				return false;
			}
			Index += 2;
		}
		else if (C == '#' && !bInFragment)
		{
			bInFragment = true;
		}
		else
		{
			return false;
		}
	}
	return true;
}

bool IsToken(const FString& Text)
{
	const std::string_view View = Text.View();
	// The empty test is needed because all_of is true for an empty range.
	return !View.empty() && std::all_of(View.begin(), View.end(), [](char C) { return IsIn(C, TokenChar); });
}

bool IsSafeHeaderValue(const FString& Value)
{
	// The length is given explicitly because the NUL would otherwise end the search set after CR
	// and LF.
	return Value.View().find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

FString EscapeForLog(const FString& Text)
{
	const std::string_view In = Text.View();
	// Without the cast, bytes of multi-byte characters would be negative where char is signed, and
	// so count as control characters.
	auto IsControl = [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7f; };
	if (std::none_of(In.begin(), In.end(), IsControl))
	{
		return Text;
	}
	static constexpr char Hex[] = "0123456789ABCDEF";
	std::string Out;
	Out.reserve(In.size() + 16);
	for (const char C : In)
	{
		if (IsControl(C))
		{
			const unsigned char Byte = static_cast<unsigned char>(C);
			// A line feed, 0x0A, becomes "%0A". A '%' already in the text stays as it is, so the
			// result cannot be reliably decoded back.
			Out += '%';
			Out += Hex[Byte >> 4];
			Out += Hex[Byte & 0xf];
		}
		else
		{
			Out += C;
		}
	}
	return FString(std::move(Out));
}
} // namespace HttpUtils

namespace
{
FString FindHeader(const TArray<TPair<FString, FString>>& Headers, const FString& Name)
{
	for (const TPair<FString, FString>& Header : Headers)
	{
		if (Header.Key == Name)
		{
			return Header.Value;
		}
	}
	return FString();
}

TArray<FString> JoinHeaders(const TArray<TPair<FString, FString>>& Headers)
{
	TArray<FString> Lines;
	for (const TPair<FString, FString>& Header : Headers)
	{
		Lines.Add(Header.Key + TEXT(": ") + Header.Value);
	}
	return Lines;
}
} // namespace

// The result must hold a task and is left without it, so the caller has to read anything else it
// needs from the task beforehand.
FCurlHttpResponse::FCurlHttpResponse(FCurlTransferResult& Result)
    : ResponseCode(int32(Result.ResponseCode)), Task(std::move(Result.Task))
{
	// What was sent is of no more use, and its header lines may hold credentials.
	Task->HeaderLines.clear();
}

FCurlHttpResponse::~FCurlHttpResponse()
{
	// The array that GetContent returns by reference belongs to this task, so such a reference
	// must not outlive the response.
	FCurlTransferTask::Recycle(std::move(Task));
}

FString FCurlHttpResponse::GetURLParameter(const FString& ParameterName) const
{
	return HttpUtils::GetUrlParameter(GetURL(), ParameterName);
}

namespace
{
/** Calls Visit(Name, Value) for each line of a header block, in order. */
template <typename TVisit> void ForEachHeaderLine(std::string_view Block, TVisit&& Visit)
{
	while (!Block.empty())
	{
		const size_t End = std::min(Block.find('\n'), Block.size());
		const std::string_view Line = Block.substr(0, End);
		const size_t Colon = Line.find(": ");
		// A line without ": " is skipped, and only the first ": " splits, so a value may contain
		// another.
		if (Colon != std::string_view::npos)
		{
			Visit(Line.substr(0, Colon), Line.substr(Colon + 2));
		}
		// A last line without a line feed has End equal to the block's size; removing End + 1
		// would then go out of bounds.
		Block.remove_prefix(std::min(End + 1, Block.size()));
	}
}
} // namespace

FString FCurlHttpResponse::GetHeader(const FString& HeaderName) const
{
	std::string Joined;
	bool bFound = false;
	ForEachHeaderLine(Task->ResponseHeaders,
	                  [&](std::string_view Name, std::string_view Value)
	                  {
		                  if (JixStringDetail::EqualsIgnoreCase(Name, HeaderName.View()))
		                  {
			                  // A flag rather than a test for empty text, so that an empty first
			                  // value still counts: "" and "b" give ", b".
			                  if (bFound)
			                  {
				                  Joined.append(", ");
			                  }
			                  Joined.append(Value);
			                  bFound = true;
		                  }
	                  });
	return FString(std::move(Joined));
}

TArray<FString> FCurlHttpResponse::GetAllHeaders() const
{
	// Repeated names are joined into their first line, as GetHeader joins them.
	TArray<TPair<FString, FString>> Joined;
	ForEachHeaderLine(Task->ResponseHeaders,
	                  [&](std::string_view Name, std::string_view Value)
	                  {
		                  for (TPair<FString, FString>& Existing : Joined)
		                  {
			                  if (JixStringDetail::EqualsIgnoreCase(Existing.Key.View(), Name))
			                  {
				                  Existing.Value.GetStdString().append(", ").append(Value);
				                  // Leaves only the visitor, not GetAllHeaders. The first spelling
				                  // and position are kept: "X: 1", "Y: 2", "x: 3" give "X: 1, 3"
				                  // and "Y: 2".
				                  return;
			                  }
		                  }
		                  Joined.Emplace(FString(Name), FString(Value));
	                  });
	return JoinHeaders(Joined);
}

FString FCurlHttpResponse::GetContentAsString() const
{
	const TArray<uint8>& Content = Task->ResponseBody;
	// The bytes are taken as they are; the charset named in Content-Type is not consulted.
	return FString(reinterpret_cast<const char*>(Content.GetData()), Content.Num());
}

FCurlHttpRequest::FCurlHttpRequest(FHttpManager& InManager) : Manager(InManager) {}

FCurlHttpRequest::~FCurlHttpRequest() = default;

FString FCurlHttpRequest::GetURLParameter(const FString& ParameterName) const
{
	return HttpUtils::GetUrlParameter(Url, ParameterName);
}

FString FCurlHttpRequest::GetHeader(const FString& HeaderName) const
{
	return FindHeader(Headers, HeaderName);
}

TArray<FString> FCurlHttpRequest::GetAllHeaders() const
{
	return JoinHeaders(Headers);
}

void FCurlHttpRequest::SetVerb(const FString& InVerb)
{
	// Verbs are nearly always given in capitals already: copy them as they are.
	const std::string_view Text = InVerb.View();
	const bool bHasLower = std::any_of(Text.begin(), Text.end(), [](char C) { return C >= 'a' && C <= 'z'; });
	Verb = bHasLower ? InVerb.ToUpper() : InVerb;
}

const TArray<uint8>& FCurlHttpRequest::GetContent() const
{
	// Gives callers an array to refer to when there is no content. A reference to real content may
	// dangle once SetContent replaces the array.
	static const TArray<uint8> NoContent;
	return Content ? *Content : NoContent;
}

void FCurlHttpRequest::SetContent(const TArray<uint8>& ContentPayload)
{
	// The temporary copy selects the overload that takes an rvalue; passing ContentPayload itself
	// would call this method again without end.
	SetContent(TArray<uint8>(ContentPayload));
}

void FCurlHttpRequest::SetContent(TArray<uint8>&& ContentPayload)
{
	// A new array each time: the one an attempt in flight reads is never written to.
	if (ContentPayload.IsEmpty())
	{
		Content.Reset();
		return;
	}
	Content = MakeShared<const TArray<uint8>>(std::move(ContentPayload));
}

void FCurlHttpRequest::SetContentAsString(const FString& ContentString)
{
	const std::string& Text = ContentString.ToStdString();
	SetContent(TArray<uint8>(reinterpret_cast<const uint8*>(Text.data()), int32(Text.size())));
}

// Replaces the value of a header already set, or adds a new one. An empty value removes the
// header, and does nothing when there is none. Names and values are not validated until
// ProcessRequest.
void FCurlHttpRequest::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	for (int32 Index = 0; Index < Headers.Num(); ++Index)
	{
		if (Headers[Index].Key == HeaderName)
		{
			if (HeaderValue.IsEmpty())
			{
				Headers.RemoveAt(Index);
			}
			else
			{
				Headers[Index].Value = HeaderValue;
			}
			return;
		}
	}
	if (!HeaderName.IsEmpty() && !HeaderValue.IsEmpty())
	{
		Headers.Emplace(HeaderName, HeaderValue);
	}
}

void FCurlHttpRequest::AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue)
{
	const FString Existing = GetHeader(HeaderName);
	// "gzip" with "br" appended becomes "gzip, br". Appending to an absent header sets it, with no
	// leading comma.
	SetHeader(HeaderName, Existing.IsEmpty() ? AdditionalHeaderValue : Existing + TEXT(", ") + AdditionalHeaderValue);
}

float FCurlHttpRequest::GetElapsedTime() const
{
	// A start time of zero marks a request that was never started, including one cancelled before
	// its start.
	if (StartTime == 0.0)
	{
		return 0.0f;
	}
	const double End = Status == EHttpRequestStatus::Processing ? FPlatformTime::Seconds() : EndTime;
	return float(End - StartTime);
}

double FCurlHttpRequest::GetEffectiveTimeout() const
{
	// A timeout set on the request wins even when it is 0, which turns the module's default off
	// for this request.
	if (Timeout.IsSet())
	{
		return double(Timeout.GetValue());
	}
	return double(FHttpModule::Get().GetHttpTimeout());
}

// False has two meanings. While a completion is pending the call changes nothing and adds no
// completion; a request refused for another reason still gets one, as Failed, through the manager.
bool FCurlHttpRequest::ProcessRequest()
{
	if (bCompletionPending)
	{
		UE_LOG(LogHttp, Warning, TEXT("ProcessRequest refused: the request is still in flight. url=%s"), *GetLogURL());
		return false;
	}

	TSharedRef<FCurlHttpRequest> Self = StaticCastSharedRef<FCurlHttpRequest>(AsShared());
	Response.Reset();
	StartTime = FPlatformTime::Seconds();
	// Equal times tell Finish that no end has been recorded yet; CancelRequest is what records one
	// early.
	EndTime = StartTime;
	// Set before the checks, so a refused request cannot be started again until its completion has
	// come.
	bCompletionPending = true;

	FString Refusal = FindRefusal();
	if (Refusal.IsEmpty() && !Manager.IsRunning())
	{
		Refusal = TEXT("the HTTP module is not running");
	}
	if (!Refusal.IsEmpty())
	{
		UE_LOG(LogHttp, Warning, TEXT("ProcessRequest refused: %s. verb=%s url=%s"), *Refusal,
		       *HttpUtils::EscapeForLog(Verb), *GetLogURL());
		Status = EHttpRequestStatus::Failed;
		Manager.FinishLater(Self, EHttpRequestStatus::Failed);
		return false;
	}

	Status = EHttpRequestStatus::Processing;
	// The verb needs no escaping here, unlike in the refusal above, because FindRefusal has
	// established that it is a token.
	UE_LOG(LogHttp, Verbose, TEXT("Starting request verb=%s url=%s"), *Verb, *GetLogURL());
	Manager.StartTransfer(Self);
	return true;
}

FString FCurlHttpRequest::FindRefusal() const
{
	if (Url.IsEmpty())
	{
		return TEXT("no URL was set");
	}
	if (!HttpUtils::IsSupportedUrl(Url))
	{
		return TEXT("the URL is not http or https");
	}
	if (!HttpUtils::IsWellFormedUrl(Url))
	{
		return TEXT("the URL is not well formed");
	}
	if (!HttpUtils::IsToken(Verb))
	{
		return TEXT("the verb is not a token");
	}
	for (const TPair<FString, FString>& Header : Headers)
	{
		// Neither a bad name nor a value goes to the log: either may carry a secret.
		if (!HttpUtils::IsToken(Header.Key))
		{
			return TEXT("a header name is not a token");
		}
		if (!HttpUtils::IsSafeHeaderValue(Header.Value))
		{
			// The name may be shown because it has just passed the token test.
			return FString::Printf(TEXT("the value of header %s holds CR, LF or NUL"), *Header.Key);
		}
	}
	return FString();
}

uint64 FCurlHttpRequest::GetMaxResponseSize() const
{
	return MaxResponseSize.IsSet() ? MaxResponseSize.GetValue() : FHttpModule::Get().GetMaxResponseSize();
}

void FCurlHttpRequest::CancelRequest()
{
	const bool bInFlight = Status == EHttpRequestStatus::Processing;
	if (bCompletionPending && !bInFlight)
	{
		// Already refused or cancelled; its one completion is on its way.
		return;
	}
	// A request that was never started goes on from here, so cancelling it also completes it as
	// Failed.
	if (!bInFlight && Status != EHttpRequestStatus::NotStarted)
	{
		// Already completed: nothing left to cancel.
		return;
	}
	// The verb may not have been validated yet when the request was never started, hence the
	// escaping.
	UE_LOG(LogHttp, Verbose, TEXT("Cancelling request verb=%s url=%s"), *HttpUtils::EscapeForLog(Verb), *GetLogURL());
	if (bInFlight)
	{
		Manager.CancelTransfer(*this);
		AttemptId = 0;
	}
	bCompletionPending = true;
	Status = EHttpRequestStatus::Failed;
	// Finish keeps this time if it is later than StartTime, so the elapsed time runs to the
	// cancel, not to the later completion.
	EndTime = FPlatformTime::Seconds();
	Manager.FinishLater(StaticCastSharedRef<FCurlHttpRequest>(AsShared()), EHttpRequestStatus::Failed);
}

void FCurlHttpRequest::BuildTask(FCurlTransferTask& Task) const
{
	Task.Url = Url.ToStdString();
	Task.Verb = Verb.ToStdString();
	// Lines are appended, so the task must arrive with none; a response clears the lines of the
	// task it takes over.
	Task.HeaderLines.reserve(size_t(Headers.Num()));
	for (const TPair<FString, FString>& Header : Headers)
	{
		Task.HeaderLines.push_back(Header.Key.ToStdString() + ": " + Header.Value.ToStdString());
	}
	Task.Body = Content;
	Task.CaFile = FHttpModule::Get().GetCaFile().ToStdString();
	Task.MaxResponseSize = GetMaxResponseSize();
	// Decided when the task is built: a progress delegate bound afterwards does not change this
	// task.
	Task.bWantsProgress = ProgressDelegate.IsBound();
}

void FCurlHttpRequest::ReportProgress(int64 BytesSent, int64 BytesReceived)
{
	// The delegate takes 32-bit counts, so larger ones stick at the maximum: 3000000000 is
	// reported as 2147483647.
	const int32 Sent = int32(std::min<int64>(BytesSent, INT32_MAX));
	const int32 Received = int32(std::min<int64>(BytesReceived, INT32_MAX));
	ProgressDelegate.ExecuteIfBound(AsShared(), Sent, Received);
}

void FCurlHttpRequest::Finish(EHttpRequestStatus::Type FinalStatus, const FHttpResponsePtr& InResponse, double Now,
                              bool bTooLarge)
{
	// Hold ourselves: the completion may drop the caller's last reference.
	TSharedRef<IHttpRequest> Self = AsShared();
	AttemptId = 0;
	Status = FinalStatus;
	bResponseTooLarge = bTooLarge;
	Response = InResponse;
	// A success always ends now. A failure keeps the time a cancel recorded and takes Now only
	// when there is none.
	if (FinalStatus == EHttpRequestStatus::Succeeded || EndTime <= StartTime)
	{
		EndTime = Now;
	}
	// Cleared before the delegate runs, so that a completion handler can call ProcessRequest on
	// this same request, for instance to retry.
	bCompletionPending = false;
	// Must stay last: the handler may have started the request again, and a state change after
	// this call would damage the new attempt.
	CompleteDelegate.ExecuteIfBound(Self, Response, FinalStatus == EHttpRequestStatus::Succeeded);
}
