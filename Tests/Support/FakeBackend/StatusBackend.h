// Status endpoints of the game backend on the fake backend: the connection ping (the service's base path), the
// server timestamp and the bulk service-status query, answering from a table of services that a test or the demo
// fills.
//
// Contract: FStatusRoutes installs handlers on an FFakeBackend; its table is guarded by a lock and shared with the
// handlers, so a test may change it while requests are in flight and a late request still finds it alive.
#pragma once

#include "FakeBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace JixTest
{
struct FServiceStatusEntry
{
	std::string ServiceId;
	std::string Status = "UP";
	std::string Message;
	std::string MaintenanceUri;
	std::vector<std::string> AllowedActions;
	// Sent as "timeToShutdownInMs" when not empty (as a JSON string, or a number when bShutdownAsNumber).
	std::string TimeToShutdownInMs;
	bool bShutdownAsNumber = false;

	std::string ToJson() const;
};

class FStatusRoutes
{
public:
	static constexpr const char* BulkStatusPath = "/api/service/bulk/status";
	static constexpr const char* TimestampPath = "/api/3/timestamp";

	FStatusRoutes();

	// Paths below Prefix ("" or "/qz"); the ping answers at the prefix itself ("/" when empty).
	void SetPrefix(const std::string& InPrefix) { Prefix = InPrefix; }
	// Adds or replaces a service of the table.
	void SetService(const FServiceStatusEntry& Entry);
	// "--status-prefix P" and "--status-service ID:STATUS[:MESSAGE]"; true when Option was one of them.
	bool ParseOption(const std::string& Option, const std::string& Value);
	// The bulk query answers each queried "serviceId" the table knows, in query order; the timestamp answers the
	// server's UTC time in ISO 8601.
	void Install(FFakeBackend& Backend);

	std::string PingPath() const { return Prefix.empty() ? "/" : Prefix; }
	std::string StatusPath() const { return Prefix + BulkStatusPath; }
	std::string TimePath() const { return Prefix + TimestampPath; }

private:
	struct FState;
	std::string Prefix;
	std::shared_ptr<FState> State;
};
} // namespace JixTest
