# HttpBench: 20,000 GETs with 200 in flight through FHttpRetrySystem::FRequest + FHttpModule against raw libcurl
# multi in one run, against a small epoll server in the program. The HTTP sources are compiled into the program so
# the module is measured optimised whatever the build type.
find_package(CURL REQUIRED)
file(GLOB http_bench_module_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Platform/HTTP/Private/*.cpp)
add_executable(HttpBench ${CMAKE_CURRENT_LIST_DIR}/HttpBench.cpp ${http_bench_module_sources})
target_include_directories(HttpBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Platform/HTTP/Public
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/HTTP/Private)
target_link_libraries(HttpBench PRIVATE Core CURL::libcurl benchmark::benchmark Threads::Threads)
target_compile_options(HttpBench PRIVATE -O2)
target_compile_definitions(HttpBench PRIVATE NDEBUG)
