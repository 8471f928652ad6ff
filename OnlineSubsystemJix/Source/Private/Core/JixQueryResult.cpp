/*
 * Turns an HTTP response into an FOnlineError and, where there is one, the parsed JSON body. Parse
 * starts from failure and goes through the cases in order: no response, success without a body to
 * read, JSON, then everything else; the first that matches fills the error and returns. Callers
 * must judge the outcome by bSucceeded, since a null value comes back from successes as well as
 * failures, and an error body that parsed is returned too.
 */
#include "Core/JixQueryResult.h"

#include "Interfaces/IHttpResponse.h"
#include "Core/OnlineSubsystemJixLog.h"
#include "Core/SecretMaskJix.h"
#include "MathUtility.h"
#include "Serialization/JsonSerializer.h"
#include "Text.h"

#include <limits>

#define LOCTEXT_NAMESPACE "JixQueryResult"

// Its lines carry no prefix: the server message stands alone.
DEFINE_LOG_CATEGORY_STATIC(LogJixQueryResult, Log, All);

namespace
{
// Takes 200 to 206 inclusive, so a 207 or a 304 goes down the error path.
bool IsSuccessCode(int32 Code)
{
	return Code >= 200 && Code <= 206;
}

// Leaves HttpResult and ErrorRaw as they are: the status code stays readable after a success, and
// a caller that has stored the body in ErrorRaw must empty it itself.
void SetSucceeded(FOnlineError& OutError)
{
	OutError.bSucceeded = true;
	OutError.ErrorCode.Empty();
	OutError.ErrorMessage = FText::GetEmpty();
}
} // namespace

TSharedPtr<FJsonValue> FJixQueryResult::Parse(FOnlineError& OutError, const TSharedPtr<IHttpResponse>& Response,
                                              bool bLogServerMessage, bool bParseSuccessBody)
{
	OutError.bSucceeded = false;
	TSharedPtr<FJsonValue> Parsed;

	if (!Response.IsValid())
	{
		OutError.HttpResult = 0;
		OutError.ErrorCode = TEXT("ConnectionFailure");
		OutError.ErrorRaw = OutError.ErrorCode;
		OutError.ErrorMessage = LOCTEXT("ConnectionFailure", "Connection to the server failed.");
		return Parsed;
	}

	const int32 Code = Response->GetResponseCode();
	OutError.HttpResult = Code;
	// A 204 has no body, so it succeeds even when the caller asked for parsing. The other success
	// codes stop here only when the caller does not want the body, which then is not checked at
	// all.
	if (Code == 204 || (!bParseSuccessBody && IsSuccessCode(Code)))
	{
		SetSucceeded(OutError);
		return Parsed;
	}

	// A prefix test, so that "application/json; charset=utf-8" counts as JSON too.
	if (Response->GetContentType().StartsWith(TEXT("application/json"), ESearchCase::IgnoreCase))
	{
		const FString Body = Response->GetContentAsString();
		OutError.ErrorRaw = Body;
		TSharedRef<TJsonReader<>> Reader = TJsonReaderFactory<>::Create(Body);
		if (!FJsonSerializer::Deserialize(Reader, Parsed) || !Parsed.IsValid())
		{
			Parsed.Reset();
			OutError.ErrorCode = TEXT("InvalidJson");
			OutError.ErrorMessage =
			    FText::Format(LOCTEXT("InvalidJson", "Unable to parse server response. Bad JSON. Error {0}"),
			                  FText::FromString(Reader->GetErrorMessage()));
			return Parsed;
		}
		if (IsSuccessCode(Code))
		{
			SetSucceeded(OutError);
			OutError.ErrorRaw.Empty();
			return Parsed;
		}
		const TSharedPtr<FJsonObject>* ErrorObject = nullptr;
		if (Parsed->Type != EJson::Object || !Parsed->TryGetObject(ErrorObject) || ErrorObject == nullptr ||
		    !ErrorObject->IsValid())
		{
			OutError.ErrorCode = TEXT("NonObjectJson");
			OutError.ErrorMessage = LOCTEXT("NonObjectJson", "Unable to parse server response. Not a JSON object.");
			return Parsed;
		}
		const FJsonObject& Object = **ErrorObject;
		if (Object.HasTypedField<EJson::String>(TEXT("errorCode")))
		{
			OutError.ErrorCode = Object.GetStringField(TEXT("errorCode"));
		}
		else
		{
			// The code also goes into the messages built below, so it has to be settled before
			// them.
			OutError.ErrorCode = TEXT("JsonErrorUnknownCode");
		}
		if (Object.HasTypedField<EJson::Number>(TEXT("numericErrorCode")))
		{
			double Numeric = 0.0;
			Object.TryGetNumberField(TEXT("numericErrorCode"), Numeric);
			// Out of range the conversion is undefined; the nearest 32-bit value stands in.
			OutError.NumericErrorCode = int32(FMath::Clamp(Numeric, double(std::numeric_limits<int32>::min()),
			                                               double(std::numeric_limits<int32>::max())));
		}
		if (Object.HasTypedField<EJson::String>(TEXT("errorMessage")))
		{
			const FString ServerMessage = Object.GetStringField(TEXT("errorMessage"));
			const FString Language = FInternationalization::Get().GetCurrentCulture()->GetTwoLetterISOLanguageName();
			if (Language == TEXT("en"))
			{
				OutError.ErrorMessage = FText::FromString(ServerMessage);
			}
			else
			{
				// The server speaks English only; show a generic message in other cultures.
				OutError.ErrorMessage = FText::Format(
				    LOCTEXT("GenericError", "An error occurred while communicating with the game servers ({0})."),
				    FText::FromString(OutError.ErrorCode));
				if (bLogServerMessage)
				{
					UE_LOG(LogJixQueryResult, Display, TEXT("Non-Localized Error - %s"),
					       *JixSecretMask::MaskText(ServerMessage));
				}
			}
		}
		else
		{
			OutError.ErrorMessage =
			    FText::Format(LOCTEXT("JsonError", "Server error of type {0}"), FText::FromString(OutError.ErrorCode));
		}
		return Parsed;
	}

	// A success with another content type, such as a plain text 200, is accepted without a value
	// even if the caller asked for parsing.
	if (IsSuccessCode(Code))
	{
		SetSucceeded(OutError);
		return Parsed;
	}
	OutError.ErrorCode = TEXT("NonJsonErrorResponse");
	OutError.ErrorRaw = Response->GetContentAsString();
	OutError.ErrorMessage = FText::Format(LOCTEXT("HttpResponse", "HTTP {0} response from {1}"), FText::AsNumber(Code),
	                                      FText::FromString(Response->GetURL()));
	return Parsed;
}

#undef LOCTEXT_NAMESPACE
