# TitleFileBench: a 100 MB cached title file read and verified through FOnlineTitleFileJix on the thread pool, polled
# from frames on this thread, against reading the file and taking OpenSSL's SHA-1 of it directly, in one run; the
# throughput of each road and the longest frame of the service road. Needs the fake backend of the tests.
if(TARGET FakeBackend AND TARGET OnlineSubsystemJix)
  find_package(OpenSSL REQUIRED)
  add_executable(TitleFileBench ${CMAKE_CURRENT_LIST_DIR}/TitleFileBench.cpp)
  target_include_directories(TitleFileBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private)
  target_link_libraries(TitleFileBench PRIVATE OnlineSubsystemJix FakeBackend OpenSSL::Crypto benchmark::benchmark
    Threads::Threads)
  target_compile_options(TitleFileBench PRIVATE -O2)
  target_compile_definitions(TitleFileBench PRIVATE NDEBUG)
endif()
