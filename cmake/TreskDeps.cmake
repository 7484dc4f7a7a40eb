# System libraries, all from Debian packages (scripts/dev deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(FMT REQUIRED IMPORTED_TARGET fmt)
pkg_check_modules(SPDLOG REQUIRED IMPORTED_TARGET spdlog)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(ZLIB REQUIRED)

# The programs start on every agent tool call and many times per script, so
# at start they map only the C library: a program (TRESK_STATIC_DEPS on, set
# by tresk_program) links the C and C++ libraries below from their static
# archives, and opens the large desktop libraries (libsecret with GLib,
# libzip) on first use through tresk/base/shared_library.hpp. Test and bench
# programs keep the shared libraries: smaller trees and faster links.
set(TRESK_STATIC "$<BOOL:$<TARGET_PROPERTY:TRESK_STATIC_DEPS>>")

# Makes <target>'s link items depend on the program that links it: the static
# items for a program, the target's own (shared) ones for anything else.
function(tresk_static_in_programs target)
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  set(items)
  foreach(item ${shared})
    list(APPEND items "$<$<NOT:${TRESK_STATIC}>:${item}>")
  endforeach()
  foreach(item ${ARGN})
    list(APPEND items "$<${TRESK_STATIC}:${item}>")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${items}")
endfunction()

function(tresk_find_archive var name)
  find_library(${var} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

tresk_find_archive(TRESK_ARGON2_ARCHIVE argon2)
tresk_find_archive(TRESK_SODIUM_ARCHIVE sodium)
tresk_find_archive(TRESK_CRYPTO_ARCHIVE crypto)
tresk_find_archive(TRESK_ICUI18N_ARCHIVE icui18n)
tresk_find_archive(TRESK_ICUUC_ARCHIVE icuuc)
tresk_find_archive(TRESK_ICUDATA_ARCHIVE icudata)

# libsodium carries its own copy of the Argon2 reference code under the same
# global names as libargon2 (argon2_ctx, initialize, fill_memory_blocks, ...),
# with a different context layout. Linked statically side by side, the two
# would clash, or worse, a call meant for one would reach the other. The
# programs link a copy of libsodium whose internal copies are renamed; none of
# the names is part of libsodium's own interface.
set(TRESK_SODIUM_RENAMED ${PROJECT_BINARY_DIR}/deps/libsodium-tresk.a)
execute_process(COMMAND ${CMAKE_NM} -g -P --defined-only ${TRESK_ARGON2_ARCHIVE}
                OUTPUT_VARIABLE argon2_symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" argon2_symbols "${argon2_symbols}")
set(renames "")
foreach(line ${argon2_symbols})
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) [A-Z] ")
    string(APPEND renames "${CMAKE_MATCH_1} tresk_sodium_${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(renames STREQUAL "")
  message(FATAL_ERROR "no symbols read from ${TRESK_ARGON2_ARCHIVE}")
endif()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/deps)
file(WRITE ${PROJECT_BINARY_DIR}/deps/sodium-renames.txt "${renames}")
execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${PROJECT_BINARY_DIR}/deps/sodium-renames.txt
                        ${TRESK_SODIUM_ARCHIVE} ${TRESK_SODIUM_RENAMED}.new COMMAND_ERROR_IS_FATAL ANY)
# Only a changed archive relinks the programs.
file(COPY_FILE ${TRESK_SODIUM_RENAMED}.new ${TRESK_SODIUM_RENAMED} ONLY_IF_DIFFERENT)
file(REMOVE ${TRESK_SODIUM_RENAMED}.new)

tresk_static_in_programs(PkgConfig::SODIUM ${TRESK_SODIUM_RENAMED} Threads::Threads)
tresk_static_in_programs(PkgConfig::ARGON2 ${TRESK_ARGON2_ARCHIVE} Threads::Threads)
tresk_static_in_programs(PkgConfig::CRYPTO ${TRESK_CRYPTO_ARCHIVE} ${CMAKE_DL_LIBS} Threads::Threads)
tresk_static_in_programs(PkgConfig::ICU ${TRESK_ICUI18N_ARCHIVE} ${TRESK_ICUUC_ARCHIVE} ${TRESK_ICUDATA_ARCHIVE}
                         ${CMAKE_DL_LIBS} m Threads::Threads)
# The one name the code uses for libcrypto.
add_library(OpenSSL::Crypto ALIAS PkgConfig::CRYPTO)

# fmt ships no static archive: its compiled part is built into tresk-base
# (fmt_library.cpp) from the installed headers, for every target alike.
set_target_properties(PkgConfig::FMT PROPERTIES INTERFACE_LINK_LIBRARIES "")
# Nothing uses spdlog yet, and the programs do not link its shared library:
# its first user in a program builds it header-only.
tresk_static_in_programs(PkgConfig::SPDLOG)

# The libraries opened on first use: their headers only. A direct call into
# one fails the link, as it should; the unit tests that drive a library
# themselves link it (TEST_DEPS).
function(tresk_headers_only name pkg_target)
  add_library(${name} INTERFACE)
  target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${pkg_target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${name} INTERFACE $<TARGET_PROPERTY:${pkg_target},INTERFACE_COMPILE_OPTIONS>)
endfunction()
tresk_headers_only(tresk_libsecret_headers PkgConfig::LIBSECRET)
tresk_headers_only(tresk_libzip_headers PkgConfig::LIBZIP)

add_library(tresk_asio INTERFACE)
target_compile_definitions(tresk_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(tresk_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
target_link_libraries(tresk_asio INTERFACE Threads::Threads)

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json REQUIRED)
