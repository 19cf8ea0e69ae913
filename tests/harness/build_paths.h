// build_paths.h: where the build put its programs and where the sources are, for tests
// that start the built server or read files of the repository. The paths live in one
// generated file (build_paths.cpp, made by CMake in the build folder) rather than in
// every test's compile line, so that the test objects of two clones in different
// folders are the same and come from the compiler cache.
#pragma once

// The folder of the built programs (build/BIN).
const char* sv_bin_dir();
// The repository's root.
const char* sv_source_dir();
