// The game-thread cost of one party data update for a party of 8, per member: the leader writes the update
// (dirty: only the changed half of about 2 KB of attributes, about 1 KB; full: all of it), wraps it in a data
// message, prepares the XMPP message for each of the 7 other members, and each of the 8 members reads the message
// and applies the data. The same payloads written and parsed with RapidJSON, in the same run, are the floor.
// Each reports its time per member ("per_member") and the size of the message it sent ("payload_bytes").
#include "Core/OnlineSubsystemJixLog.h"
#include "Party/OnlinePartyMessagesJix.h"
#include "XmppConnection.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>
#include <vector>

DEFINE_LOG_CATEGORY_PREFIXED(LogOnlineParty, TEXT("OSS::Party: "));

namespace
{
constexpr int32 PartySize = 8;
constexpr int32 AttributeCount = 32;
const char* const PartyId = "0123456789abcdef0123456789abcdef";

std::string AttributeName(int32 Index)
{
	char Name[16];
	std::snprintf(Name, sizeof(Name), "attr%02d", Index);
	return Name;
}

// About 60 bytes of JSON per attribute: 32 of them make about 2 KB; an update changes every other one.
std::string AttributeValue(int32 Index, int64 Revision)
{
	char Value[48];
	std::snprintf(Value, sizeof(Value), "value-%02d-rev-%010lld", Index, static_cast<long long>(Revision));
	return Value;
}

bool Changes(int32 Index)
{
	return Index % 2 == 0;
}

void ProjectPath(benchmark::State& State, bool bDirty)
{
	FOnlinePartyData Leader;
	for (int32 Index = 0; Index < AttributeCount; ++Index)
	{
		Leader.SetAttribute(FString(AttributeName(Index)), FVariantData(FString(AttributeValue(Index, 0))));
	}
	Leader.ClearDirty();
	std::vector<FOnlinePartyData> Members(PartySize);
	std::vector<FString> Names;
	for (int32 Index = 0; Index < AttributeCount; ++Index)
	{
		Names.emplace_back(AttributeName(Index));
	}
	int64 Revision = 0;
	size_t PayloadBytes = 0;
	for (auto _ : State)
	{
		++Revision;
		for (int32 Index = 0; Index < AttributeCount; ++Index)
		{
			if (Changes(Index))
			{
				Leader.SetAttribute(Names[size_t(Index)], FVariantData(FString(AttributeValue(Index, Revision))));
			}
		}
		FPartyDataMessageJix Message;
		Message.PartyId = PartyId;
		if (bDirty)
		{
			Leader.ToJsonDirty(Message.Payload);
		}
		else
		{
			Leader.ToJsonFull(Message.Payload);
		}
		FXmppMessage Xmpp;
		Xmpp.Type = Message.Type();
		Xmpp.Payload = Message.ToJson(false);
		Leader.OnPacketSent(Xmpp.Payload.Len(), PartySize, true);
		Leader.ClearDirty();
		for (int32 Recipient = 1; Recipient < PartySize; ++Recipient)
		{
			Xmpp.ToJid = FXmppUserJid(FString("member") + FString::FromInt(Recipient), FString(), FString("res"));
			benchmark::DoNotOptimize(Xmpp);
		}
		for (FOnlinePartyData& Member : Members)
		{
			FPartyDataMessageJix Received;
			Received.FromJson(Xmpp.Payload);
			if (!Received.IsValid() || !Member.FromJson(Received.Payload))
			{
				State.SkipWithError("the update did not read back");
				return;
			}
		}
		PayloadBytes = size_t(Xmpp.Payload.Len());
	}
	State.counters["per_member"] =
	    benchmark::Counter(PartySize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	State.counters["payload_bytes"] = double(PayloadBytes);
}

void RawPath(benchmark::State& State, bool bDirty)
{
	std::vector<std::string> Values(AttributeCount);
	for (int32 Index = 0; Index < AttributeCount; ++Index)
	{
		Values[size_t(Index)] = AttributeValue(Index, 0);
	}
	int64 Revision = 0;
	size_t PayloadBytes = 0;
	// Documents kept across members and updates keep their allocators' memory, as a tuned reader would.
	rapidjson::Document Outer;
	rapidjson::Document Inner;
	for (auto _ : State)
	{
		++Revision;
		rapidjson::StringBuffer Data;
		rapidjson::Writer<rapidjson::StringBuffer> DataWriter(Data);
		DataWriter.StartObject();
		DataWriter.Key("Attrs");
		DataWriter.StartArray();
		for (int32 Index = 0; Index < AttributeCount; ++Index)
		{
			if (Changes(Index))
			{
				Values[size_t(Index)] = AttributeValue(Index, Revision);
			}
			else if (bDirty)
			{
				continue;
			}
			const std::string Name = AttributeName(Index);
			DataWriter.StartObject();
			DataWriter.Key("Type");
			DataWriter.String("String");
			DataWriter.Key("Value");
			DataWriter.String(Values[size_t(Index)].c_str());
			DataWriter.Key("Name");
			DataWriter.String(Name.c_str());
			DataWriter.EndObject();
		}
		DataWriter.EndArray();
		DataWriter.EndObject();
		rapidjson::StringBuffer Envelope;
		rapidjson::Writer<rapidjson::StringBuffer> EnvelopeWriter(Envelope);
		EnvelopeWriter.StartObject();
		EnvelopeWriter.Key("partyId");
		EnvelopeWriter.String(PartyId);
		EnvelopeWriter.Key("payload");
		EnvelopeWriter.String(Data.GetString(), rapidjson::SizeType(Data.GetSize()));
		EnvelopeWriter.EndObject();
		for (int32 Member = 0; Member < PartySize; ++Member)
		{
			Outer.Parse(Envelope.GetString(), Envelope.GetSize());
			const rapidjson::Value& Payload = Outer["payload"];
			Inner.Parse(Payload.GetString(), Payload.GetStringLength());
			if (Inner.HasParseError() || !Inner["Attrs"].IsArray())
			{
				State.SkipWithError("the update did not parse");
				return;
			}
			benchmark::DoNotOptimize(Inner);
		}
		PayloadBytes = Envelope.GetSize();
	}
	State.counters["per_member"] =
	    benchmark::Counter(PartySize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	State.counters["payload_bytes"] = double(PayloadBytes);
}

void BM_PartyUpdate_Dirty(benchmark::State& State)
{
	ProjectPath(State, true);
}
void BM_PartyUpdate_Full(benchmark::State& State)
{
	ProjectPath(State, false);
}
void BM_RawJson_Dirty(benchmark::State& State)
{
	RawPath(State, true);
}
void BM_RawJson_Full(benchmark::State& State)
{
	RawPath(State, false);
}
} // namespace

BENCHMARK(BM_PartyUpdate_Dirty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawJson_Dirty)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PartyUpdate_Full)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawJson_Full)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
