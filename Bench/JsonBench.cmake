# JsonBench: the platform JSON reader against simdjson, RapidJSON and nlohmann::json in one run.
find_package(simdjson REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(nlohmann_json REQUIRED)
add_executable(JsonBench ${CMAKE_CURRENT_LIST_DIR}/JsonBench.cpp)
target_include_directories(JsonBench PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(JsonBench PRIVATE Core Json simdjson::simdjson nlohmann_json::nlohmann_json benchmark::benchmark)
target_compile_options(JsonBench PRIVATE -O2)
target_compile_definitions(JsonBench PRIVATE NDEBUG)
