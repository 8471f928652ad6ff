/*
 * Captures log output and searches it for planted secrets in several encodings. Planting works out
 * all forms of a secret once; the search then compares every captured line with every stored form.
 * Lines logged before a secret was planted are searched as well, because matching happens only
 * when leaks are asked for.
 */
#include "SecretScanner.h"

#include "Base64.h"
#include "GenericPlatformHttp.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace JixTest
{
namespace
{
// Shorter texts appear in ordinary lines by chance.
constexpr size_t MinSecretLength = 6;

std::string Lower(std::string Text)
{
	for (char& C : Text)
	{
		if (C >= 'A' && C <= 'Z')
		{
			C = char(C - 'A' + 'a');
		}
	}
	return Text;
}

// The Base64 characters that depend on the secret's bytes alone, when it starts Offset bytes into the encoded value.
std::string Base64Core(const std::string& Secret, size_t Offset)
{
	// Zero bytes stand in for whatever precedes the secret; the characters they influence are cut
	// off below.
	const std::string Padded = std::string(Offset, '\0') + Secret;
	const FString Encoded = FBase64::Encode(reinterpret_cast<const uint8*>(Padded.data()), uint32(Padded.size()));
	const std::string Text(*Encoded, size_t(Encoded.Len()));
	const size_t FirstBit = Offset * 8;
	const size_t EndBit = FirstBit + Secret.size() * 8;
	// Each character carries 6 bits, so the start rounds up and the end rounds down. A 6-byte
	// secret at offset 1 covers bits 8 to 55: First is 2 and End is 9, leaving seven characters
	// that no neighbouring byte or padding can change.
	const size_t First = (FirstBit + 5) / 6;
	const size_t End = EndBit / 6;
	return End > First ? Text.substr(First, End - First) : std::string();
}
} // namespace

FSecretScanner::FSecretScanner() : Capture(std::make_unique<FLogCapture>())
{
	FLogCategoryBase::SetAllVerbosity(ELogVerbosity::VeryVerbose);
}

FSecretScanner::~FSecretScanner()
{
	FLogCategoryBase::ResetAllVerbosity();
}

std::vector<std::string> FSecretScanner::FormsOf(const std::string& Secret)
{
	std::vector<std::string> Forms{Secret};
	// Drops forms that are too short or already listed. The raw secret is put in directly, so it
	// stays at index 0, which FindLeaks relies on.
	auto Add = [&Forms](const std::string& Form)
	{
		if (Form.size() >= MinSecretLength && std::find(Forms.begin(), Forms.end(), Form) == Forms.end())
		{
			Forms.push_back(Form);
		}
	};
	const FString Encoded = FGenericPlatformHttp::UrlEncode(FString(Secret.c_str()));
	const std::string Percent(*Encoded, size_t(Encoded.Len()));
	Add(Percent);
	Add(Lower(Percent));
	// Base64 works in groups of three bytes, so offset 3 would give the same core as offset 0.
	for (size_t Offset = 0; Offset < 3; ++Offset)
	{
		std::string Core = Base64Core(Secret, Offset);
		Add(Core);
		for (char& C : Core) // the URL-safe alphabet
		{
			C = C == '+' ? '-' : C == '/' ? '_' : C;
		}
		Add(Core);
	}
	return Forms;
}

void FSecretScanner::Plant(const FString& Secret)
{
	const std::string Text(*Secret, size_t(Secret.Len()));
	if (Text.size() < MinSecretLength)
	{
		return;
	}
	for (const FPlanted& Each : Planted)
	{
		if (Each.Secret == Text)
		{
			return;
		}
	}
	Planted.push_back({Text, FormsOf(Text)});
}

std::vector<std::string> FSecretScanner::FindLeaks() const
{
	std::vector<std::string> Leaks;
	for (const FLogCapture::FLine& Line : Capture->GetLines())
	{
		const std::string Message(*Line.Message, size_t(Line.Message.Len()));
		for (const FPlanted& Each : Planted)
		{
			// The raw form is tried first and the search stops at the first hit, so a line is
			// reported once per secret even if it holds several forms.
			for (size_t Form = 0; Form < Each.Forms.size(); ++Form)
			{
				if (Message.find(Each.Forms[Form]) != std::string::npos)
				{
					Leaks.push_back(std::string(*Line.Category) + (Form == 0 ? " (raw): " : " (encoded): ") + Message);
					break;
				}
			}
		}
	}
	return Leaks;
}

// ADD_FAILURE does not end the test, so every leak is listed and the caller's clean-up still runs.
void FSecretScanner::ExpectNoLeaks() const
{
	for (const std::string& Leak : FindLeaks())
	{
		ADD_FAILURE() << "a secret reached the log: " << Leak;
	}
}
} // namespace JixTest
