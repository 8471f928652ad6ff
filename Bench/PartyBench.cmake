# PartyBench: one party data update written, sent to a party of 8 and read by each member, dirty and full, against
# RapidJSON writing and parsing the same payloads, in one run. The party, variant and JSON sources are compiled in
# so the path is measured optimised whatever the build type.
find_package(RapidJSON REQUIRED)
find_package(simdjson REQUIRED)
file(GLOB party_bench_json_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Platform/Json/Private/*.cpp)
add_executable(PartyBench ${CMAKE_CURRENT_LIST_DIR}/PartyBench.cpp ${party_bench_json_sources}
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private/Party/OnlinePartyMessagesJix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private/Party/OnlinePartyJixTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private/Party/PartyJsonReaderJix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private/Core/SecretMaskJix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/OnlineSubsystem/Private/OnlinePartyData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/OnlineSubsystem/Private/OnlinePartyInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/OnlineSubsystem/Private/OnlineKeyValuePair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/OnlineSubsystem/Private/OnlineSubsystemTypes.cpp)
target_include_directories(PartyBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Platform/Json/Public
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/OnlineSubsystem/Public ${CMAKE_CURRENT_LIST_DIR}/../Platform/XMPP/Public
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Public
  ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(PartyBench PRIVATE Core simdjson::simdjson benchmark::benchmark)
target_compile_options(PartyBench PRIVATE -O2)
target_compile_definitions(PartyBench PRIVATE NDEBUG JIX_SHIPPING=0)
