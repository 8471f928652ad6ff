/*
 * Answers three GET routes: a fixed ping, the current UTC time and a JSON array of the service
 * entries a query asks for. SetService and ParseOption fill a table behind a shared pointer, and
 * the status handler holds its own copy of that pointer, so entries changed after Install appear
 * in the next answer. The prefix is read while Install builds the paths, so it has to be set
 * before that call.
 */
#include "StatusBackend.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <mutex>

namespace JixTest
{
struct FStatusRoutes::FState
{
	std::mutex Mutex;
	std::vector<FServiceStatusEntry> Services;
};

std::string FServiceStatusEntry::ToJson() const
{
	nlohmann::ordered_json Json;
	Json["serviceInstanceId"] = ServiceId;
	Json["status"] = Status;
	Json["message"] = Message;
	Json["maintenanceURI"] = MaintenanceUri;
	Json["allowedActions"] = AllowedActions;
	if (!TimeToShutdownInMs.empty())
	{
		// The text "5000" is sent as 5000 in number mode and as "5000" otherwise.
		if (bShutdownAsNumber)
		{
			Json["timeToShutdownInMs"] = nlohmann::ordered_json::parse(TimeToShutdownInMs, nullptr, false);
		}
		else
		{
			Json["timeToShutdownInMs"] = TimeToShutdownInMs;
		}
	}
	return Json.dump();
}

FStatusRoutes::FStatusRoutes() : State(std::make_shared<FState>()) {}

// The service id is the key. A known service keeps its place in the table but is replaced whole,
// so fields not set in the new entry return to their defaults.
void FStatusRoutes::SetService(const FServiceStatusEntry& Entry)
{
	std::lock_guard<std::mutex> Lock(State->Mutex);
	for (FServiceStatusEntry& Existing : State->Services)
	{
		if (Existing.ServiceId == Entry.ServiceId)
		{
			Existing = Entry;
			return;
		}
	}
	State->Services.push_back(Entry);
}

bool FStatusRoutes::ParseOption(const std::string& Option, const std::string& Value)
{
	if (Option == "--status-prefix")
	{
		Prefix = Value;
		return true;
	}
	if (Option != "--status-service")
	{
		return false;
	}
	FServiceStatusEntry Entry;
	// Splits at the first two colons only, so the message may contain more: "svc:DOWN:back at
	// 10:30" gives "svc", "DOWN" and "back at 10:30". A bare "svc" keeps the default status "UP".
	const size_t First = Value.find(':');
	Entry.ServiceId = Value.substr(0, First);
	if (First != std::string::npos)
	{
		const size_t Second = Value.find(':', First + 1);
		Entry.Status = Value.substr(First + 1, Second == std::string::npos ? std::string::npos : Second - First - 1);
		if (Second != std::string::npos)
		{
			Entry.Message = Value.substr(Second + 1);
		}
	}
	SetService(Entry);
	return true;
}

void FStatusRoutes::Install(FFakeBackend& Backend)
{
	Backend.SetRoute("GET", PingPath(), FFakeResponse::Json(200, "{}"));
	Backend.SetHandler("GET", TimePath(),
	                   [](const FFakeRequest&)
	                   {
		                   const std::time_t Now =
		                       std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
		                   std::tm Parts{};
		                   // gmtime_r fills the local struct, while gmtime would use a buffer
		                   // shared between threads.
		                   gmtime_r(&Now, &Parts);
		                   char Buffer[64];
		                   // The time has whole seconds only, so the milliseconds are a fixed
		                   // .000.
		                   std::strftime(Buffer, sizeof(Buffer), "%Y-%m-%dT%H:%M:%S.000Z", &Parts);
		                   return FFakeResponse::Text(200, Buffer);
	                   });
	// Capturing this copy instead of the object keeps the table alive for as long as the handler
	// exists.
	std::shared_ptr<FState> Shared = State;
	Backend.SetHandler("GET", StatusPath(),
	                   [Shared](const FFakeRequest& Request)
	                   {
		                   std::lock_guard<std::mutex> Lock(Shared->Mutex);
		                   std::string Body = "[";
		                   for (const std::string& Id : Request.GetQueryValues("serviceId"))
		                   {
			                   for (const FServiceStatusEntry& Entry : Shared->Services)
			                   {
				                   if (Entry.ServiceId == Id)
				                   {
					                   // A size above 1 means an entry already follows the "[", so
					                   // a comma is due. An id queried twice is answered twice,
					                   // and unknown ids are left out, down to "[]".
					                   Body += (Body.size() > 1 ? "," : "") + Entry.ToJson();
				                   }
			                   }
		                   }
		                   return FFakeResponse::Json(200, Body + "]");
	                   });
}
} // namespace JixTest
