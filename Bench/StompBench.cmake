# StompBench: one message round trip (SEND with receipt, then the MESSAGE back on the sender's own subscription)
# through a private RabbitMQ over WebSocket via the Stomp module against a raw libwebsockets STOMP client doing the
# same frames, in one run; and the game-thread CPU time per delivered message while a burst arrives. The RabbitMQ
# fixture's own file is compiled into the program (its library brings the tests' main).
pkg_check_modules(STOMP_BENCH_LWS REQUIRED IMPORTED_TARGET libwebsockets)
find_package(GTest)
if(GTest_FOUND)
  add_executable(StompBench ${CMAKE_CURRENT_LIST_DIR}/StompBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/RabbitMq/RabbitMqFixture.cpp)
  target_include_directories(StompBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Platform/Stomp/Private
    ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/RabbitMq
    ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Common)
  target_link_libraries(StompBench PRIVATE Core Stomp PkgConfig::STOMP_BENCH_LWS GTest::gtest benchmark::benchmark
    Threads::Threads)
  target_compile_options(StompBench PRIVATE -O2)
  target_compile_definitions(StompBench PRIVATE NDEBUG
    JIX_RABBITMQ_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/RabbitMq/rabbitmq.sh")
endif()
