# PartyBench: one party data update written, sent to a party of 8 and read by each member, dirty and full, against
# RapidJSON writing and parsing the same payloads, in one run.
find_package(RapidJSON REQUIRED)
find_package(simdjson REQUIRED)
add_executable(PartyBench ${CMAKE_CURRENT_LIST_DIR}/PartyBench.cpp)
target_include_directories(PartyBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private
  ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(PartyBench PRIVATE OnlineSubsystemJix simdjson::simdjson benchmark::benchmark)
target_compile_options(PartyBench PRIVATE -O2)
target_compile_definitions(PartyBench PRIVATE NDEBUG)
