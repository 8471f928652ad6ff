// Holds the precompiled header the suites share; it compiles nothing of its own.
