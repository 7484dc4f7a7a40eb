#pragma once
// Libraries opened on first use instead of at start-up. The programs start on
// every agent tool call and every script line, so they map only the C library
// at start; the few large desktop libraries (GLib and libsecret for the
// keystore, libzip for archive import) are opened by the one path that needs
// them, which reports a clear error when the library is not installed.
//
// A library is opened by its soname through the normal search path and stays
// loaded for the rest of the process: GLib and its type system cannot be
// unloaded safely, and a handle is cheap to keep.
//
//   auto lib = SharedLibrary::open("libzip.so.4", "importing a .1pux archive");
//   if (!lib) return fail(lib.error().message());
//   decltype(&zip_open_from_source) open_from_source = nullptr;
//   if (auto r = lib->resolve("zip_open_from_source", open_from_source); !r) ...

#include <expected>
#include <string>

namespace tresk::base {

struct LoadError {
  std::string library;  // the soname asked for
  std::string purpose;  // what needed it, e.g. "the Secret Service keystore"
  std::string symbol;   // empty when the library itself did not open
  std::string detail;   // the dynamic loader's text

  // "<purpose> needs <library>, which could not be loaded: <detail>", or
  // "<purpose> needs <symbol> from <library>, which it does not have: <detail>"
  std::string message() const;
};

class SharedLibrary {
 public:
  // Opens the library with its symbols kept local to it, so that nothing it
  // defines interposes on the program's own (statically linked) copies.
  static std::expected<SharedLibrary, LoadError> open(const char* soname, const char* purpose);

  // Looks `name` up in the library and in the libraries it depends on.
  std::expected<void*, LoadError> symbol(const char* name) const;

  // The same, stored in a function pointer of the declared type (taken from
  // the library's own header with decltype, so a mismatch cannot compile).
  template <class Function>
  std::expected<void, LoadError> resolve(const char* name, Function*& out) const {
    auto found = symbol(name);
    if (!found) return std::unexpected(std::move(found).error());
    out = reinterpret_cast<Function*>(*found);
    return {};
  }

  // A function of the library and the pointer it is stored in.
  template <class Function>
  struct Wanted {
    const char* name;
    Function*& out;
  };

  // Resolves each wanted function in turn; the first missing name is the
  // error and leaves the rest unresolved.
  template <class... Function>
  std::expected<void, LoadError> resolve_all(Wanted<Function>... wanted) const {
    std::expected<void, LoadError> ok;
    auto one = [&](const char* name, auto*& out) {
      ok = resolve(name, out);
      return ok.has_value();
    };
    (one(wanted.name, wanted.out) && ...);
    return ok;
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname, std::string purpose)
      : handle_(handle), soname_(std::move(soname)), purpose_(std::move(purpose)) {}

  void* handle_;
  std::string soname_;
  std::string purpose_;
};

}  // namespace tresk::base
