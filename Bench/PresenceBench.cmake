# PresenceBench: 500 friends' presences arriving in one tick, each received and applied by the presence service
# (status JSON read, cache updated, both events fired) at Log verbosity, against parsing the same status JSON alone,
# interleaved in one run. It links the online module as the tests do (benchmarks are built only by the optimised
# presets); the presences come from a scripted connection, so the XMPP module's own share (measured by XmppBench) is
# not in the figure.
add_executable(PresenceBench ${CMAKE_CURRENT_LIST_DIR}/PresenceBench.cpp)
target_include_directories(PresenceBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/OnlineSubsystemJix/Social)
target_link_libraries(PresenceBench PRIVATE OnlineSubsystemJix benchmark::benchmark Threads::Threads)
target_compile_options(PresenceBench PRIVATE -O2)
