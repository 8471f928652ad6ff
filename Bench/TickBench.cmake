# TickBench: the game-thread cost of FOnlineSubsystemJix::Tick: one idle subsystem with all 30 services, and a tick
# with 1..1000 users' requests waiting in the user queue (cost per queued user should stay flat). The online module's
# sources are compiled into the program so the tick is measured optimised whatever the build type.
# Instruction count of one idle tick:
#   valgrind --tool=callgrind --instr-atstart=no bin/TickBench --callgrind-ticks=1000
# prints the instructions per tick measured between the program's own start and stop markers.
file(GLOB_RECURSE tick_bench_module_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private/*.cpp)
add_executable(TickBench ${CMAKE_CURRENT_LIST_DIR}/TickBench.cpp ${tick_bench_module_sources})
target_include_directories(TickBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Public
  ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private)
target_compile_definitions(TickBench PRIVATE JIX_SHIPPING=0 NDEBUG)
target_link_libraries(TickBench PRIVATE Core Json HTTP XMPP Stomp Sockets OnlineSubsystem OnlineSubsystemUtils Analytics
  benchmark::benchmark Threads::Threads)
target_compile_options(TickBench PRIVATE -O2)
