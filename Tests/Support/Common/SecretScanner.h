// Watches every log line a test writes for the secrets it plants: tokens, passwords, codes and keys, each in its
// raw, percent-encoded and Base64 forms (the Base64 form at each of its three byte alignments, so a secret inside
// a longer encoded value such as a Basic credential is found too).
// While a scanner lives every log category, a plug-in's included, is at VeryVerbose.
#pragma once

#include "CoreMinimal.h"
#include "Logging.h"

#include <memory>
#include <string>
#include <vector>

namespace JixTest
{
class FSecretScanner
{
public:
	FSecretScanner();
	~FSecretScanner();
	FSecretScanner(const FSecretScanner&) = delete;
	FSecretScanner& operator=(const FSecretScanner&) = delete;

	// Remembers a secret no log line may hold. Empty and very short texts are ignored: they would match anything.
	void Plant(const FString& Secret);
	void Plant(const std::string& Secret) { Plant(FString(Secret.c_str())); }

	// Every form the scanner looks for, for a secret (raw first).
	static std::vector<std::string> FormsOf(const std::string& Secret);

	// The captured lines that hold a planted secret in any form, each described with the form found.
	std::vector<std::string> FindLeaks() const;
	// Adds a test failure for every leak found.
	void ExpectNoLeaks() const;

	FLogCapture& GetCapture() { return *Capture; }
	int32 NumPlanted() const { return int32(Planted.size()); }

private:
	struct FPlanted
	{
		std::string Secret;
		std::vector<std::string> Forms;
	};
	std::unique_ptr<FLogCapture> Capture;
	std::vector<FPlanted> Planted;
};
} // namespace JixTest
