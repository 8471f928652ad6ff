# HttpBench: 20,000 GETs with 200 in flight through FHttpRetrySystem::FRequest + FHttpModule against raw libcurl
# multi in one run, against a small epoll server in the program.
find_package(CURL REQUIRED)
add_executable(HttpBench ${CMAKE_CURRENT_LIST_DIR}/HttpBench.cpp)
target_link_libraries(HttpBench PRIVATE Core HTTP CURL::libcurl benchmark::benchmark Threads::Threads)
target_compile_options(HttpBench PRIVATE -O2)
target_compile_definitions(HttpBench PRIVATE NDEBUG)
