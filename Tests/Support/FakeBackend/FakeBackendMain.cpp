// jix-fake-backend: the fake backend as a stand-alone server for demos.
//
//   jix-fake-backend [--config routes.json] [--route "VERB PATH STATUS BODY"]... [--port N] [--tls]
//                    [--oauth-seed accounts.json [--oauth-prefix /account]]
//                    [--status-prefix /qz] [--status-service ID:STATUS[:MESSAGE]]...
//
// routes.json: {"routes": [{"verb": "GET", "path": "/x", "status": 200, "contentType": "application/json",
//                           "body": "{}", "headers": {"Name": "value"}, "delaySeconds": 0,
//                           "hang": false, "dropConnection": false, "closeMidBody": false}]}
// A path may hold "{name}" segments, each matching one path segment.
// Prints "jix-fake-backend listening port=N url=URL" once it serves, then runs until SIGINT or SIGTERM.
#include "FakeBackend.h"
#include "OAuthService.h"
#include "StatusBackend.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace
{
volatile std::sig_atomic_t GStop = 0;

void OnSignal(int)
{
	GStop = 1;
}

bool AddRoutesFromJson(JixTest::FFakeBackend& Backend, const std::string& Path)
{
	std::ifstream File(Path);
	if (!File)
	{
		std::cerr << "jix-fake-backend: cannot read " << Path << "\n";
		return false;
	}
	nlohmann::json Document = nlohmann::json::parse(File, nullptr, false);
	if (Document.is_discarded() || !Document.contains("routes") || !Document["routes"].is_array())
	{
		std::cerr << "jix-fake-backend: " << Path << " holds no \"routes\" array\n";
		return false;
	}
	for (const nlohmann::json& Route : Document["routes"])
	{
		JixTest::FFakeResponse Response;
		Response.Status = Route.value("status", 200);
		Response.ContentType = Route.value("contentType", std::string("application/json"));
		if (Route.contains("body"))
		{
			Response.Body = Route["body"].is_string() ? Route["body"].get<std::string>() : Route["body"].dump();
		}
		Response.DelaySeconds = Route.value("delaySeconds", 0.0);
		Response.bHang = Route.value("hang", false);
		Response.bDropConnection = Route.value("dropConnection", false);
		Response.bCloseMidBody = Route.value("closeMidBody", false);
		if (Route.contains("headers") && Route["headers"].is_object())
		{
			for (const auto& [Name, Value] : Route["headers"].items())
			{
				Response.Headers.emplace_back(Name, Value.is_string() ? Value.get<std::string>() : Value.dump());
			}
		}
		Backend.SetRoute(Route.value("verb", std::string("GET")), Route.value("path", std::string("/")), Response);
	}
	return true;
}

bool AddRouteFromText(JixTest::FFakeBackend& Backend, const std::string& Text)
{
	std::istringstream Stream(Text);
	std::string Verb, Path;
	int Status = 0;
	if (!(Stream >> Verb >> Path >> Status))
	{
		std::cerr << "jix-fake-backend: --route wants \"VERB PATH STATUS [BODY]\"\n";
		return false;
	}
	std::string Body;
	std::getline(Stream >> std::ws, Body);
	Backend.SetRoute(Verb, Path, JixTest::FFakeResponse::Json(Status, Body));
	return true;
}
} // namespace

int main(int ArgC, char** ArgV)
{
	JixTest::FFakeBackend::FOptions Options;
	std::vector<std::string> ConfigFiles;
	std::vector<std::string> RouteTexts;
	std::string OAuthSeed;
	std::string OAuthPrefix;
	JixTest::FStatusRoutes Status;
	for (int Index = 1; Index < ArgC; ++Index)
	{
		const std::string Arg = ArgV[Index];
		const bool bHasValue = Index + 1 < ArgC;
		if (Arg == "--config" && bHasValue)
		{
			ConfigFiles.push_back(ArgV[++Index]);
		}
		else if (Arg == "--route" && bHasValue)
		{
			RouteTexts.push_back(ArgV[++Index]);
		}
		else if (Arg == "--port" && bHasValue)
		{
			Options.Port = std::atoi(ArgV[++Index]);
		}
		else if (Arg == "--oauth-seed" && bHasValue)
		{
			OAuthSeed = ArgV[++Index];
		}
		else if (Arg == "--oauth-prefix" && bHasValue)
		{
			OAuthPrefix = ArgV[++Index];
		}
		else if (bHasValue && Status.ParseOption(Arg, ArgV[Index + 1]))
		{
			++Index;
		}
		else if (Arg == "--tls")
		{
			Options.bTls = true;
		}
		else
		{
			std::cerr << "usage: jix-fake-backend [--config FILE] [--route \"VERB PATH STATUS BODY\"]... [--port N] "
			             "[--tls] [--oauth-seed FILE [--oauth-prefix P]]\n";
			return 2;
		}
	}

	JixTest::FFakeBackend Backend(Options);
	Backend.SetRoute("GET", "/health", JixTest::FFakeResponse::Json(200, "{\"status\":\"ok\"}"));
	Status.Install(Backend);
	JixTest::FOAuthService OAuth;
	if (!OAuthSeed.empty())
	{
		std::string Error;
		if (!OAuth.LoadSeedFile(OAuthSeed, Error))
		{
			std::cerr << "jix-fake-backend: " << Error << "\n";
			return 1;
		}
		OAuth.Install(Backend, OAuthPrefix);
	}
	for (const std::string& File : ConfigFiles)
	{
		if (!AddRoutesFromJson(Backend, File))
		{
			return 1;
		}
	}
	for (const std::string& Text : RouteTexts)
	{
		if (!AddRouteFromText(Backend, Text))
		{
			return 1;
		}
	}

	std::signal(SIGINT, OnSignal);
	std::signal(SIGTERM, OnSignal);
	if (!Backend.Start())
	{
		std::cerr << "jix-fake-backend: cannot start the server\n";
		return 1;
	}
	std::cout << "jix-fake-backend listening port=" << Backend.GetPort() << " url=" << Backend.GetBaseUrl();
	if (Options.bTls)
	{
		std::cout << " cafile=" << Backend.GetCertFile();
	}
	std::cout << std::endl;
	while (!GStop)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	Backend.Stop();
	return 0;
}
