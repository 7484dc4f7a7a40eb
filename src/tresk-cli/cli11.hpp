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

#include <CLI/CLI.hpp>
