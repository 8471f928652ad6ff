// jix-fake-backend: the fake backend of the suites as a stand-alone server for demos; GetUsage() below lists its
// options and routes. Prints "jix-fake-backend listening port=N url=URL" once it serves, then runs until SIGINT or
// SIGTERM. Bad arguments exit 2 with the reason, a server that cannot start exits 1 with the reason.
#include "FakeBackend.h"
#include "GameFlowRoutes.h"
#include "IdentityBackend.h"
#include "OAuthService.h"
#include "StatusBackend.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace
{
// Written by OnSignal and polled by main's wait loop. sig_atomic_t makes the write one
// uninterrupted step, and volatile makes the loop read the flag anew on each pass.
volatile std::sig_atomic_t GStop = 0;

// Only raises the flag, because a handler can interrupt other code at an arbitrary point; main
// stops the server after its loop.
void OnSignal(int)
{
	GStop = 1;
}

// Returns false, with the reason printed, before it has set a single route if the file cannot be
// read or has the wrong shape.
bool AddRoutesFromJson(JixTest::FFakeBackend& Backend, const std::string& Path)
{
	std::ifstream File(Path);
	if (!File)
	{
		std::cerr << "jix-fake-backend: cannot read " << Path << "\n";
		return false;
	}
	// The last argument turns parse exceptions off, so malformed text comes back as a discarded
	// value for the check below.
	nlohmann::json Document = nlohmann::json::parse(File, nullptr, false);
	// contains() has to come before Document["routes"]: it is false for a non-object, and
	// operator[] on this non-const value would insert a missing key.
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
			// A string is sent as its bare text, other values as JSON: "body": "hi" answers hi,
			// "body": {"a": 1} answers {"a":1}.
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
				// Header values follow the same rule as the body, so the number 5 becomes the text
				// 5.
				Response.Headers.emplace_back(Name, Value.is_string() ? Value.get<std::string>() : Value.dump());
			}
		}
		Backend.SetRoute(Route.value("verb", std::string("GET")), Route.value("path", std::string("/")), Response);
	}
	return true;
}

// Reads three blank-separated words and takes the rest of the line as the body: GET /x 200 {"a":
// 1} gives status 200 and the body {"a": 1}, its inner blank kept.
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
	// std::ws drops the blanks after the status. With nothing left, as in "GET /x 204", Body stays
	// empty and the route is still added.
	std::getline(Stream >> std::ws, Body);
	Backend.SetRoute(Verb, Path, JixTest::FFakeResponse::Json(Status, Body));
	return true;
}
// Hand-written, so an option added to main needs its line here too; --help prints GetRoutes()
// right after this text.
const char* const Usage =
    "usage: jix-fake-backend [options]\n"
    "\n"
    "Serves the suites' fake backend on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --port N                      listen on port N (default 0: a free port)\n"
    "  --tls                         serve HTTPS with a fresh self-signed certificate (printed as cafile=)\n"
    "  --config FILE                 add the routes of FILE (JSON, below); may repeat\n"
    "  --route \"VERB PATH STATUS [BODY]\"  add one route answering STATUS with the JSON BODY; may repeat\n"
    "  --oauth-seed FILE             serve the account service's OAuth, account and session routes for the clients\n"
    "                                and accounts of FILE\n"
    "  --oauth-prefix P              put those routes below P (for example /account)\n"
    "  --status-prefix P             put the game backend's status routes below P (for example /qz)\n"
    "  --status-service ID:STATUS[:MESSAGE]\n"
    "                                a service of the status table (STATUS: UP, RESTRICTED, DOWN, ...); may repeat\n"
    "  --game-flow                   serve the routes of jix-host's sample game flow (-gameflow) for the seeded\n"
    "                                accounts: friends, sessions, the store's offers, a user cloud file\n"
    "  --help                        print this text\n"
    "\n"
    "FILE of --config: {\"routes\": [{\"verb\": \"GET\", \"path\": \"/x\", \"status\": 200,\n"
    "  \"contentType\": \"application/json\", \"body\": {}, \"headers\": {\"Name\": \"value\"}, \"delaySeconds\": 0,\n"
    "  \"hang\": false, \"dropConnection\": false, \"closeMidBody\": false}]}; a path may hold \"{name}\" segments,\n"
    "  each matching one path segment.\n"
    "FILE of --oauth-seed: {\"clients\": [{\"id\", \"secret\"}], \"accounts\": [{\"id\", \"username\",\n"
    "  \"password\", \"displayName\", \"accessToken\"}], \"ssoDomains\": [...]}.\n";

struct FRouteLine
{
	const char* Verb;
	std::string Path;
	const char* What;
};

// The routes the server installs, from the same path constants the routes are installed with.
std::string GetRoutes()
{
	namespace Identity = JixTest::Identity;
	// S and O are printed as they stand and stand for the prefixes. Only the paths come from
	// shared constants; verbs and descriptions are typed here, so a new route needs a new line.
	const std::vector<FRouteLine> Always = {
	    {"GET", "/health", "{\"status\":\"ok\"}"},
	    {"GET", "S", "the connection ping (S: the --status-prefix, / when none)"},
	    {"GET", std::string("S") + JixTest::FStatusRoutes::TimestampPath, "the server time"},
	    {"GET", std::string("S") + JixTest::FStatusRoutes::BulkStatusPath, "the status of the queried services"},
	};
	const std::vector<FRouteLine> OAuth = {
	    {"POST", std::string("O") + Identity::TokenPath, "client-credentials, password, refresh and exchange grants"},
	    {"GET", std::string("O") + Identity::VerifyPath, "the token verify"},
	    {"GET", std::string("O") + Identity::ExchangePath, "an exchange code"},
	    {"GET", std::string("O") + Identity::SessionsPath, "the sessions (none)"},
	    {"DELETE", std::string("O") + Identity::KillSessionsPath, "ends sessions; .../TOKEN ends one"},
	    {"GET", std::string("O") + Identity::SSODomainsPath, "the seed's SSO domains"},
	    {"GET", "O" + Identity::AccountInfoPath("ID"), "a seeded account"},
	    {"GET", "O" + Identity::MetadataPath("ID"), "its metadata ({})"},
	    {"GET", "O" + Identity::ExternalAuthsPath("ID"), "its external auths ([])"},
	};
	auto Lines = [](const std::vector<FRouteLine>& Routes)
	{
		std::string Out;
		for (const FRouteLine& Route : Routes)
		{
			char Line[256];
			// Six columns fit DELETE, the longest verb. A path over 44 characters pushes its
			// description to the right, while a line beyond the buffer would be cut, newline
			// included.
			std::snprintf(Line, sizeof(Line), "  %-6s %-44s %s\n", Route.Verb, Route.Path.c_str(), Route.What);
			Out += Line;
		}
		return Out;
	};
	std::string GameFlow;
	for (const std::string& Line : JixTest::FGameFlowRoutes::Describe())
	{
		GameFlow += "  " + Line + "\n";
	}
	return "\nRoutes always served:\n" + Lines(Always) +
	       "\nWith --oauth-seed (O: the --oauth-prefix; ID: a seeded account):\n" + Lines(OAuth) +
	       "\nWith --game-flow (ID: a seeded account):\n" + GameFlow;
}
// A bad argument: the reason and a pointer to the usage on stderr, exit status 2.
int BadArguments(const std::string& Reason)
{
	std::cerr << "jix-fake-backend: " << Reason << "; jix-fake-backend --help lists the options\n";
	return 2;
}

// A whole number from 0 to 65535, nothing else.
bool ParsePort(const std::string& Text, int& OutPort)
{
	// The digit check refuses signs, blanks and trailing text, which strtol would accept. Five
	// digits at most keep the value at 99999 or less, so neither the conversion nor the cast to
	// int can overflow.
	if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos)
	{
		return false;
	}
	const long Value = std::strtol(Text.c_str(), nullptr, 10);
	if (Value > 65535)
	{
		return false;
	}
	OutPort = int(Value);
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
	bool bGameFlow = false;
	// Arguments are handled from left to right, so --help wins only over mistakes that come after
	// it. A repeated --port or --oauth-seed keeps the last value.
	for (int Index = 1; Index < ArgC; ++Index)
	{
		const std::string Arg = ArgV[Index];
		if (Arg == "--help" || Arg == "-h")
		{
			std::cout << Usage << GetRoutes();
			return 0;
		}
		if (Arg == "--tls")
		{
			Options.bTls = true;
			continue;
		}
		if (Arg == "--game-flow")
		{
			bGameFlow = true;
			continue;
		}
		// An option that takes a value must be listed here and also have a branch below; without
		// one it ends up in Status.ParseOption. Checking the list first reports a misspelt last
		// argument as unknown, not as lacking a value.
		static const char* const ValueOptions[] = {
		    "--config", "--route", "--port", "--oauth-seed", "--oauth-prefix", "--status-prefix", "--status-service"};
		if (std::find(std::begin(ValueOptions), std::end(ValueOptions), Arg) == std::end(ValueOptions))
		{
			return BadArguments("unknown option " + Arg);
		}
		if (Index + 1 >= ArgC)
		{
			return BadArguments(Arg + " needs a value");
		}
		// Moves past the value, so the loop does not read it as an option; even a value starting
		// with "--" is taken as it is.
		const std::string Value = ArgV[++Index];
		if (Arg == "--config")
		{
			ConfigFiles.push_back(Value);
		}
		else if (Arg == "--route")
		{
			RouteTexts.push_back(Value);
		}
		else if (Arg == "--port")
		{
			// OutPort is written only on success, so Options.Port never holds a refused number.
			if (!ParsePort(Value, Options.Port))
			{
				return BadArguments("bad value in --port " + Value + " (expected a port number from 0 to 65535)");
			}
		}
		else if (Arg == "--oauth-seed")
		{
			OAuthSeed = Value;
		}
		else if (Arg == "--oauth-prefix")
		{
			OAuthPrefix = Value;
		}
		else if (Arg == "--status-service" && (Value.empty() || Value[0] == ':'))
		{
			return BadArguments("bad value in --status-service " + Value + " (expected ID:STATUS[:MESSAGE])");
		}
		else
		{
			Status.ParseOption(Arg, Value);
		}
	}
	// Checked after the loop so that --oauth-prefix and --game-flow may stand before --oauth-seed.
	if (!OAuthPrefix.empty() && OAuthSeed.empty())
	{
		return BadArguments("--oauth-prefix needs --oauth-seed");
	}
	if (bGameFlow && OAuthSeed.empty())
	{
		return BadArguments("--game-flow needs --oauth-seed (its routes are per account)");
	}

	JixTest::FFakeBackend Backend(Options);
	Backend.SetRoute("GET", "/health", JixTest::FFakeResponse::Json(200, "{\"status\":\"ok\"}"));
	Status.Install(Backend);
	JixTest::FOAuthService OAuth;
	if (!OAuthSeed.empty())
	{
		std::string Error;
		// The seed must be loaded before the game flow below is built, since GetAccountIds()
		// supplies the accounts it makes routes for.
		if (!OAuth.LoadSeedFile(OAuthSeed, Error))
		{
			return BadArguments(Error);
		}
		OAuth.Install(Backend, OAuthPrefix);
	}
	// Declared at function level because the routes use the stores inside this object: it has to
	// live until Backend.Stop() has run.
	std::unique_ptr<JixTest::FGameFlowRoutes> GameFlow;
	if (bGameFlow)
	{
		GameFlow = std::make_unique<JixTest::FGameFlowRoutes>(Backend, OAuth.GetAccountIds());
	}
	// Files go first and --route texts second, however the two were mixed on the command line. The
	// helpers have already printed the reason when they return false.
	for (const std::string& File : ConfigFiles)
	{
		if (!AddRoutesFromJson(Backend, File))
		{
			return 2;
		}
	}
	for (const std::string& Text : RouteTexts)
	{
		if (!AddRouteFromText(Backend, Text))
		{
			return 2;
		}
	}

	// Installed before the start and before the ready line, so a caller that sends SIGTERM as soon
	// as it reads that line gets an orderly stop and not the default kill.
	std::signal(SIGINT, OnSignal);
	std::signal(SIGTERM, OnSignal);
	if (!Backend.Start())
	{
		std::cerr << "jix-fake-backend: cannot start the server: " << Backend.GetStartError() << "\n";
		return 1;
	}
	// The port is asked of the backend because --port 0 leaves the choice open until the server
	// has started.
	std::cout << "jix-fake-backend listening port=" << Backend.GetPort() << " url=" << Backend.GetBaseUrl();
	if (Options.bTls)
	{
		std::cout << " cafile=" << Backend.GetCertFile();
	}
	// The flush matters: output to a pipe is buffered, and a waiting parent process would
	// otherwise not see the line while the loop runs.
	std::cout << std::endl;
	while (!GStop)
	{
		// A signal is noticed within about 50 ms, without a busy loop.
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	// Has to happen before main returns, while GameFlow and OAuth still exist.
	Backend.Stop();
	return 0;
}
