// The waiting room's host and the retry-policy files on the test fake backend.
//
// Contract: plain values and free functions; routes are set on an FFakeBackend, whose own thread-safety rules
// apply.
#pragma once

#include "FakeBackend.h"

#include <string>

namespace JixTest::WaitingRoom
{
inline constexpr const char* RoomPath = "/api/waitingroom";

// A room's answer: {"ticketId", "expectedWait", "retryTime"} with a "Set-Cookie" header when Cookie is set.
FFakeResponse WaitResponse(const std::string& Ticket, int ExpectedWait, int RetryTime,
                           const std::string& Cookie = std::string());
// A retry policy {"maxRetryCount", "retryInterval", "failAction"}; a negative interval is left out.
std::string RetryConfigJson(int MaxRetryCount, int RetryInterval, const std::string& FailAction);
} // namespace JixTest::WaitingRoom
