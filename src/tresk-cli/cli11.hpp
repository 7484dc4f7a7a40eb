#pragma once
// CLI11 for the parser, without the C++ streams' start-up. Its headers
// include <iostream>, and with libstdc++ 12 every unit that includes it runs
// a static initialiser that builds the eight standard streams and the
// classic locale on each run of the program: a sixth of `tresk --version`.
// The parser never prints (the walk writes help, usage and errors itself),
// so CLI11 gets the streams' declarations without the initialiser. What of
// CLI11 would print to std::cout (App::exit, the warnings of deprecated and
// retired options) is never called here.
#include <version>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#include <istream>
#include <ostream>

namespace std _GLIBCXX_VISIBILITY(default) {
_GLIBCXX_BEGIN_NAMESPACE_VERSION
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
_GLIBCXX_END_NAMESPACE_VERSION
}  // namespace std
#endif

// CLI11 also builds eight ready-made validators (files, directories, paths,
// IPv4, numbers, ranges) at start, each a std::function and its strings:
// about 9,700 instructions on every run, for checks this parser never uses
// (every value goes through its own refusal check). Spelled as function
// declarations instead, they construct nothing; a use of one would fail to
// link rather than run unbuilt.
#define ExistingFile ExistingFile_unbuilt()
#define ExistingDirectory ExistingDirectory_unbuilt()
#define ExistingPath ExistingPath_unbuilt()
#define NonexistentPath NonexistentPath_unbuilt()
#define ValidIPV4 ValidIPV4_unbuilt()
#define Number(...) Number_unbuilt()
#define NonNegativeNumber(...) NonNegativeNumber_unbuilt()
#define PositiveNumber(...) PositiveNumber_unbuilt()
#include <CLI/CLI.hpp>
#undef ExistingFile
#undef ExistingDirectory
#undef ExistingPath
#undef NonexistentPath
#undef ValidIPV4
#undef Number
#undef NonNegativeNumber
#undef PositiveNumber
