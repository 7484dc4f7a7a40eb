#pragma once
// Masking a text that arrives in pieces (a child's output read from a
// pipe) with the same result as masking it whole: a value split across two
// reads is still masked.
//
//   mask::StreamScrubber stream(matcher);
//   while (read(fd, buf)) { stream.feed(buf, out); write(out); out.clear(); }
//   stream.finish(out); write(out);
//
// The concatenation of everything feed and finish append equals
// matcher.scrub(concatenation of the pieces). A piece's tail that a match
// may still cover is held back; what is held never exceeds the matcher's
// longest pattern, so memory stays bounded whatever the stream's length.
// The held bytes are kept in a zeroing buffer.

#include <cstddef>
#include <string>
#include <string_view>

#include "tresk/base/secret.hpp"
#include "tresk/mask/matcher.hpp"

namespace tresk::mask {

class StreamScrubber {
 public:
  // `matcher` must outlive this scrubber.
  explicit StreamScrubber(const Matcher& matcher) noexcept : matcher_(&matcher) {}

  // Appends to `out` the masked text that no later piece can change.
  void feed(std::string_view piece, std::string& out);
  // The stream has ended: appends the rest. The scrubber can then start a
  // new stream.
  void finish(std::string& out);

  // Bytes received but not yet written out.
  std::size_t held() const noexcept { return held_.size() - cursor_.emitted; }

 private:
  void compact();

  const Matcher* matcher_;
  base::SecretString held_;
  Matcher::Cursor cursor_;
};

}  // namespace tresk::mask
