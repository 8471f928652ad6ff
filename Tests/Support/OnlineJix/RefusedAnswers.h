// The refusal tables of the suites: every REST operation of an area answered with each refusing status, once with
// an error object whose message is empty, once with no body and once with a body that is no JSON. The caller must
// hear one failure, with an error text where its delegate carries one, and nothing may be kept as if it had worked.
#pragma once

#include "JixHttpTestHelpers.h"

#include <string>
#include <vector>

namespace JixTest
{
struct FRefusedAnswer
{
	std::string Name;
	FFakeResponse Response;
};

inline std::vector<FRefusedAnswer> RefusedAnswers()
{
	std::vector<FRefusedAnswer> Answers;
	for (int Status : {400, 403, 500, 503})
	{
		const std::string Code = std::to_string(Status);
		Answers.push_back({Code + " empty message",
		                   FFakeResponse::Json(Status, "{\"errorCode\":\"errors.x\",\"errorMessage\":\"\"}")});
		Answers.push_back({Code + " no body", Respond(Status, "", "")});
		Answers.push_back({Code + " not JSON", FFakeResponse::Text(Status, "<html>Service Unavailable</html>")});
	}
	return Answers;
}

// What the caller of an operation heard.
struct FHeardAnswers
{
	int32 Calls = 0;
	int32 Successes = 0;
	// Calls whose delegate carries an error text and got an empty one.
	int32 EmptyErrors = 0;

	void Heard(bool bOk)
	{
		++Calls;
		Successes += bOk ? 1 : 0;
	}
	void Heard(bool bOk, const FString& Error)
	{
		Heard(bOk);
		EmptyErrors += Error.IsEmpty() ? 1 : 0;
	}
	void Reset() { *this = FHeardAnswers(); }
};

// One REST operation of a refusal table.
struct FRefusedOperation
{
	std::string Name;
	std::string Verb;
	std::string Path;
	// Starts the operation; its completion reaches the table's FHeardAnswers.
	TFunction<void()> Start;
	// Checks that nothing was kept as if the operation had worked; may be empty.
	TFunction<void()> ExpectNothingKept;
};

// Runs every operation against every refused answer: one failure heard, no empty error text, nothing kept.
inline void RunRefusalTable(FFakeBackend& Backend, const std::vector<FRefusedOperation>& Operations,
                            FHeardAnswers& Heard, const TFunction<void()>& BeforeEach = nullptr)
{
	for (const FRefusedOperation& Operation : Operations)
	{
		for (const FRefusedAnswer& Answer : RefusedAnswers())
		{
			SCOPED_TRACE(Operation.Name + " answered " + Answer.Name);
			if (BeforeEach)
			{
				BeforeEach();
			}
			Backend.SetRoute(Operation.Verb, Operation.Path, Answer.Response);
			const size_t Before = Backend.CountRequests(Operation.Verb, Operation.Path);
			Heard.Reset();
			Operation.Start();
			ASSERT_TRUE(PumpUntil([&] { return Heard.Calls > 0; }, 10.0, 0.0f));
			// A second report would come within these frames.
			PumpFrames(3, 0.0f);
			EXPECT_EQ(Backend.CountRequests(Operation.Verb, Operation.Path), Before + 1);
			EXPECT_EQ(Heard.Calls, 1);
			EXPECT_EQ(Heard.Successes, 0);
			EXPECT_EQ(Heard.EmptyErrors, 0);
			if (Operation.ExpectNothingKept)
			{
				Operation.ExpectNothingKept();
			}
		}
	}
}
} // namespace JixTest
