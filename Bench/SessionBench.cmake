# SessionBench: a search answer of 1,000 session documents read into session records, against the raw JSON parse of
# the same body (the platform reader and simdjson), in one run.
find_package(simdjson REQUIRED)
find_package(nlohmann_json REQUIRED)
add_executable(SessionBench ${CMAKE_CURRENT_LIST_DIR}/SessionBench.cpp)
target_include_directories(SessionBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private)
target_link_libraries(SessionBench PRIVATE OnlineSubsystemJix simdjson::simdjson nlohmann_json::nlohmann_json
                                           benchmark::benchmark)
target_compile_options(SessionBench PRIVATE -O2)
target_compile_definitions(SessionBench PRIVATE NDEBUG)
