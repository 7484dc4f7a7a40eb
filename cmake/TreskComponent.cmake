# tresk_component(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [SUBDIRS <dirs>...]
#                 [TEST_PCH <headers>...])
#
# A component is a directory under src/ holding its sources (*.cpp), its
# public headers (include/tresk/<short>/) and its unit tests (*_test.cpp).
# Sources are globbed so adding a file needs no CMake edit. A component
# that groups its sources by feature names the folders in SUBDIRS; their
# *.cpp and *_test.cpp join the top level's, and the component's own
# directory is on their include path. TEST_PCH names the heavy headers its
# unit tests share; they are compiled once into the tests' precompiled header.
set(TRESK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports false overflows inside libstdc++ containers at -O2.
  list(APPEND TRESK_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict -Wno-maybe-uninitialized)
  # g++ 12 pairs asio's coroutine-frame operator new and delete wrongly once a
  # short coroutine is inlined.
  list(APPEND TRESK_WARNINGS -Wno-mismatched-new-delete)
endif()

# Test programs are compiled at -O1 in the optimised builds: they exercise the
# -O2 libraries, and -O2 on their own template-heavy bodies costs the build far
# more than it saves the run.
set(TRESK_TEST_OPTIONS ${TRESK_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# The headers every test program's units parse: compiled once per program.
set(TRESK_TEST_PCH <gtest/gtest.h> <gmock/gmock.h>)

# The source tree's path, for the tests that read fixtures from it. It lives
# in a generated header that only those tests include, so that the other test
# units compile to the same objects wherever the tree is checked out.
configure_file(${CMAKE_CURRENT_LIST_DIR}/source_dir.hpp.in ${PROJECT_BINARY_DIR}/generated/tresk/testing/source_dir.hpp)
set(TRESK_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated)

function(tresk_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SUBDIRS;TEST_PCH" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    file(GLOB sub_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cpp)
    list(APPEND srcs ${sub_srcs})
    list(APPEND tests ${sub_tests})
  endforeach()
  file(GLOB heap_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_heaptest.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(heap)?test\\.cpp$")
  if(NOT srcs)
    # Header-only for now.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_compile_options(${name} PRIVATE ${TRESK_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_SUBDIRS)
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endif()
  if(tests)
    add_executable(${name}-tests ${tests})
    target_compile_options(${name}-tests PRIVATE ${TRESK_TEST_OPTIONS})
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}-tests PRIVATE ${TRESK_GENERATED_INCLUDE})
    target_precompile_headers(${name}-tests PRIVATE ${TRESK_TEST_PCH} ${ARG_TEST_PCH})
    if(ARG_SUBDIRS)
      target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    gtest_discover_tests(${name}-tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
  # A test that watches the allocator replaces the global operator new and
  # delete, so each gets an executable of its own.
  foreach(t ${heap_tests})
    get_filename_component(stem ${t} NAME_WE)
    add_executable(${name}-${stem} ${t} ${PROJECT_SOURCE_DIR}/src/tresk-base/testing/heap_probe.cpp)
    target_compile_options(${name}-${stem} PRIVATE ${TRESK_TEST_OPTIONS})
    target_link_libraries(${name}-${stem} PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name}-${stem} PRIVATE ${TRESK_GENERATED_INCLUDE})
    gtest_discover_tests(${name}-${stem} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endforeach()
endfunction()

# What a program's start costs beyond the loader's minimum is mostly its
# relocations: each relocated page is copied on first write. Sections that no
# code reaches are dropped, with their pointers; the relative relocations left
# are packed (DT_RELR, glibc 2.36), so the loader reads a few pages of them
# instead of a hundred.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--gc-sections" TRESK_LINKER_GC_SECTIONS)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TRESK_LINKER_PACKED_RELOCS)
set(TRESK_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
if(TRESK_LINKER_GC_SECTIONS)
  list(APPEND TRESK_PROGRAM_LINK_OPTIONS -Wl,--gc-sections)
endif()
if(TRESK_LINKER_PACKED_RELOCS)
  list(APPEND TRESK_PROGRAM_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
endif()
# The linker's optimised dynamic tables make each of the loader's symbol
# lookups at start a little cheaper (about 1,700 instructions of
# `tresk --version`).
check_linker_flag(CXX "-Wl,-O1" TRESK_LINKER_OPTIMISE)
if(TRESK_LINKER_OPTIMISE)
  list(APPEND TRESK_PROGRAM_LINK_OPTIONS -Wl,-O1)
endif()
# libm is mapped only when something calls it (tresk-math-on-first-use in
# src/tresk-base): a shared library no symbol is taken from is not made a
# dependency.
list(APPEND TRESK_PROGRAM_LINK_OPTIONS -Wl,--as-needed)

# A program that never opens a shared library can also take the C library
# in: a static PIE keeps its randomised load address, and the loader's work
# (mapping libc, its relocation, every symbol lookup and lazy binding) is
# gone. The cost: a glibc security update reaches it only on a rebuild, and
# static glibc cannot serve NSS lookups (getpwnam and the like) or dlopen.
# The sanitizers need their shared runtime, so those builds stay dynamic.
check_linker_flag(CXX "-static-pie" TRESK_LINKER_STATIC_PIE)
set(TRESK_STATIC_PIE_USABLE OFF)
if(TRESK_LINKER_STATIC_PIE AND NOT TRESK_SANITIZE AND NOT TRESK_FUZZ)
  set(TRESK_STATIC_PIE_USABLE ON)
endif()

# tresk_program(<name> [STATIC_PIE] SOURCES <files>... DEPS <targets>...)
#
# Programs start on every agent tool call and many times per script: each
# links the C++ runtime and its C and C++ dependencies statically (see
# TRESK_STATIC in TreskDeps.cmake) and so maps only the C library at start.
# STATIC_PIE links the C library in too, for a program that needs none of
# what static glibc lacks (see above). tests/ checks every program
# registered here.
function(tresk_program name)
  cmake_parse_arguments(ARG "STATIC_PIE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_STATIC_PIE AND TRESK_STATIC_PIE_USABLE)
    # libm is linked in with the rest, so it needs no stand-ins; the C++
    # runtime is static under -static-pie already, and -static-libstdc++
    # would switch the C library back to the shared one.
    add_executable(${name} ${ARG_SOURCES})
    set(link_options ${TRESK_PROGRAM_LINK_OPTIONS})
    list(REMOVE_ITEM link_options -static-libstdc++ -static-libgcc)
    list(APPEND link_options -static-pie)
  else()
    add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:tresk-math-on-first-use>)
    set(link_options ${TRESK_PROGRAM_LINK_OPTIONS})
  endif()
  target_compile_options(${name} PRIVATE ${TRESK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES TRESK_STATIC_DEPS ON)
  target_link_options(${name} PRIVATE ${link_options})
  set_property(GLOBAL APPEND PROPERTY TRESK_PROGRAMS ${name})
endfunction()
