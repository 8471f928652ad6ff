# XmppBench: one message A->B through a private prosody via the XMPP module against raw libstrophe in one run, and
# the game-thread cost of an idle module tick with 100 logged-in connections. The XMPP sources and the prosody
# fixture are compiled into the program so the module is measured optimised whatever the build type.
pkg_check_modules(XMPP_BENCH_STROPHE REQUIRED IMPORTED_TARGET libstrophe)
file(GLOB xmpp_bench_module_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../Platform/XMPP/Private/*.cpp)
add_executable(XmppBench ${CMAKE_CURRENT_LIST_DIR}/XmppBench.cpp ${xmpp_bench_module_sources}
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Prosody/ProsodyFixture.cpp)
target_include_directories(XmppBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../Platform/XMPP/Public
  ${CMAKE_CURRENT_LIST_DIR}/../Platform/XMPP/Private ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Prosody
  ${CMAKE_CURRENT_LIST_DIR}/../Tests/Support/Common)
target_link_libraries(XmppBench PRIVATE Core PkgConfig::XMPP_BENCH_STROPHE benchmark::benchmark Threads::Threads)
target_compile_options(XmppBench PRIVATE -O2)
target_compile_definitions(XmppBench PRIVATE NDEBUG
  JIX_PROSODY_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/../tools/prosody.sh")
