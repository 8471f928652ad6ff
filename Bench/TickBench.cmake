# TickBench: the game-thread cost of FOnlineSubsystemJix::Tick: one idle subsystem with all 30 services, and a tick
# with 1..1000 users' requests waiting in the user queue (cost per queued user should stay flat).
# Instruction count of one idle tick:
#   valgrind --tool=callgrind --instr-atstart=no bin/TickBench --callgrind-ticks=1000
# prints the instructions per tick measured between the program's own start and stop markers.
add_executable(TickBench ${CMAKE_CURRENT_LIST_DIR}/TickBench.cpp)
target_include_directories(TickBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../OnlineSubsystemJix/Source/Private)
target_compile_definitions(TickBench PRIVATE NDEBUG)
target_link_libraries(TickBench PRIVATE OnlineSubsystemJix benchmark::benchmark Threads::Threads)
target_compile_options(TickBench PRIVATE -O2)
