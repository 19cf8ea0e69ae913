# Helpers shared by the src/, tests/ and bench/ folders.

# sv_subsystem(<name> [EXTRA_SOURCES ...]): every .cpp below the calling folder
# becomes part of the OBJECT library sv_<name>; files named *_main.cpp are left
# for executables.
function(sv_subsystem name)
  cmake_parse_arguments(A "" "" "EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  if(NOT srcs AND NOT A_EXTRA_SOURCES)
    return()  # a folder with headers only so far
  endif()
  add_library(sv_${name} OBJECT ${srcs} ${A_EXTRA_SOURCES})
  target_include_directories(sv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${SV_GEN_DIR})
  set_property(GLOBAL APPEND PROPERTY SV_SUBSYSTEMS sv_${name})
endfunction()

# sv_generated(<target> OUTPUT <file> SCRIPT <py> INPUTS <files...>): a C++ source
# generated from a data file of the repository at build time.
function(sv_generated subsystem)
  cmake_parse_arguments(A "" "OUTPUT;SCRIPT" "INPUTS" ${ARGN})
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${A_SCRIPT} ${A_INPUTS} ${A_OUTPUT}
    DEPENDS ${A_SCRIPT} ${A_INPUTS}
    COMMENT "Generating ${A_OUTPUT}")
  target_sources(sv_${subsystem} PRIVATE ${A_OUTPUT})
endfunction()

# sv_configure_generated(OUTPUT <file> SCRIPT <py> INPUTS <files...> [DEPENDS <files...>]):
# a header generated from a data file at configure time, so that it exists before any
# compile; editing the inputs, the script or DEPENDS re-runs the configuration. The
# script rewrites the file only when its text changes, so its readers do not rebuild.
function(sv_configure_generated)
  cmake_parse_arguments(A "" "OUTPUT;SCRIPT" "INPUTS;DEPENDS" ${ARGN})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${A_SCRIPT} ${A_INPUTS} ${A_OUTPUT}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${A_SCRIPT} failed on ${A_INPUTS}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${A_INPUTS} ${A_SCRIPT} ${A_DEPENDS})
endfunction()

# sv_test_folder(<name> LABEL <label>): one GoogleTest executable per tests/ folder,
# every case registered with CTest so that they run in parallel.
function(sv_test_folder name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(t test_${name})
  add_executable(${t} ${srcs})
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${SV_GEN_DIR})
  target_link_libraries(${t} PRIVATE sv_harness sv_server GTest::gtest GTest::gmock)
  # No paths on the compile line: they would make every clone's test objects differ
  # (harness/build_paths.h gives them at run time).
  target_compile_definitions(${t} PRIVATE SV_TEST_BUILD=1)
  gtest_discover_tests(${t} DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
endfunction()
