# JsonBench: the platform JSON reader against simdjson, RapidJSON and nlohmann::json in one run.
# The Json sources are compiled into the program so the reader is measured optimised whatever the build type.
find_package(simdjson REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(nlohmann_json REQUIRED)
file(GLOB json_bench_module_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Platform/Json/Private/*.cpp)
add_executable(JsonBench ${CMAKE_CURRENT_LIST_DIR}/JsonBench.cpp ${json_bench_module_sources})
target_include_directories(JsonBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Platform/Json/Public ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(JsonBench PRIVATE Core simdjson::simdjson nlohmann_json::nlohmann_json benchmark::benchmark)
target_compile_options(JsonBench PRIVATE -O2)
target_compile_definitions(JsonBench PRIVATE NDEBUG)
