# XmppBench: one message A->B through a private prosody via the XMPP module against raw libstrophe in one run, the
# inbound stream reader against expat alone, and
# the game-thread cost of an idle module tick with 100 logged-in connections. The prosody fixture's own file is
# compiled into the program (its library brings gtest and the tests' shared server).
pkg_check_modules(XMPP_BENCH_STROPHE REQUIRED IMPORTED_TARGET libstrophe)
find_package(EXPAT REQUIRED)
add_executable(XmppBench ${CMAKE_CURRENT_LIST_DIR}/XmppBench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Prosody/ProsodyFixture.cpp)
target_include_directories(XmppBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Platform/XMPP/Private
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Prosody
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Common)
target_link_libraries(XmppBench PRIVATE Core XMPP PkgConfig::XMPP_BENCH_STROPHE EXPAT::EXPAT benchmark::benchmark Threads::Threads)
target_compile_options(XmppBench PRIVATE -O2)
target_compile_definitions(XmppBench PRIVATE NDEBUG
  JIX_PROSODY_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/../tools/prosody.sh")
