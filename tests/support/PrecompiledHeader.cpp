// Compiled once so the test executables can reuse its precompiled header.
