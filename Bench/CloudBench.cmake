# CloudBench: a 50 MB user-cloud file uploaded and downloaded through FOnlineUserCloudJix (caching off, the user
# queue, the retry system and the HTTP module, frames pumped on this thread) against raw libcurl on the same fake
# backend, in one run; throughput and the peak resident memory of each road. Needs the fake backend of the tests.
if(TARGET FakeBackend AND TARGET OnlineSubsystemJix)
  find_package(CURL REQUIRED)
  add_executable(CloudBench ${CMAKE_CURRENT_LIST_DIR}/CloudBench.cpp)
  target_include_directories(CloudBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private)
  target_link_libraries(CloudBench PRIVATE OnlineSubsystemJix FakeBackend CURL::libcurl benchmark::benchmark
    Threads::Threads)
  target_compile_options(CloudBench PRIVATE -O2)
  target_compile_definitions(CloudBench PRIVATE NDEBUG)
endif()
