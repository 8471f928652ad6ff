# PresenceBench: 500 friends' presences arriving in one tick, each received and applied by the presence service
# (status JSON read, cache updated, both events fired) at Log verbosity, against parsing the same status JSON alone,
# interleaved in one run. The online module's sources are compiled into the program so the service is measured
# optimised whatever the build type; the presences come from a scripted connection, so the XMPP module's own share
# (measured by XmppBench) is not in the figure.
file(GLOB_RECURSE presence_bench_module_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private/*.cpp)
add_executable(PresenceBench ${CMAKE_CURRENT_LIST_DIR}/PresenceBench.cpp ${presence_bench_module_sources})
target_include_directories(PresenceBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Public
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/OnlineSubsystemJix/Social)
target_compile_definitions(PresenceBench PRIVATE JIX_SHIPPING=0 NDEBUG)
target_link_libraries(PresenceBench PRIVATE Core Json HTTP XMPP Stomp OnlineSubsystem OnlineSubsystemUtils Analytics
  benchmark::benchmark Threads::Threads)
target_compile_options(PresenceBench PRIVATE -O2)
