# CatalogBench: a catalog listing of about 5 MB read into the catalog's offer records and cache, against simdjson
# and RapidJSON reading the same fields into plain structures, in one run.
find_package(simdjson REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(nlohmann_json REQUIRED)
add_executable(CatalogBench ${CMAKE_CURRENT_LIST_DIR}/CatalogBench.cpp)
target_include_directories(CatalogBench PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
target_link_libraries(CatalogBench PRIVATE OnlineSubsystemJix simdjson::simdjson nlohmann_json::nlohmann_json
                                           benchmark::benchmark)
target_compile_options(CatalogBench PRIVATE -O2)
target_compile_definitions(CatalogBench PRIVATE NDEBUG)
