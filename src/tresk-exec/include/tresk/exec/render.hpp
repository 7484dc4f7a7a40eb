#pragma once
// --render destinations: files that hold resolved values for the child's
// life only. Each is created new (O_CREAT|O_EXCL|O_NOFOLLOW, so nothing
// that exists, a dangling symbolic link included, is ever written through
// or replaced), mode 0600, and deleted when its RenderedFile goes: after the
// child ends, on every error path, and after a forwarded signal.

#include <expected>
#include <string>
#include <string_view>

#include "tresk/base/error.hpp"

namespace tresk::exec {

class RenderedFile {
 public:
  // Creates `dest` with `contents`. Errors: "creating {dest} (refusing to
  // overwrite an existing file — --render destinations are ephemeral by
  // contract)" or "rendering {dest}", over the system's error; a file
  // created before the failure is removed.
  static std::expected<RenderedFile, base::Error> create(const std::string& dest, std::string_view contents);

  RenderedFile(RenderedFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  RenderedFile& operator=(RenderedFile&&) = delete;
  // Deletes the file; a failure writes "tresk-exec: WARNING: could not
  // remove rendered file {}: {}" to standard error.
  ~RenderedFile();

  const std::string& path() const noexcept { return path_; }

 private:
  explicit RenderedFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tresk::exec
