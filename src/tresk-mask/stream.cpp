/*
 * Masks text that arrives in pieces: each piece joins the held text, the matcher writes what it
 * can, and the written prefix is dropped.
 */
#include "tresk/mask/stream.hpp"

namespace tresk::mask {

void StreamScrubber::feed(std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  held_.append(piece);
  matcher_->advance(held_, cursor_, false, out);
  compact();
}

void StreamScrubber::finish(std::string& out) {
  matcher_->advance(held_, cursor_, true, out);
  held_.clear();
  cursor_ = Matcher::Cursor{};
}

void StreamScrubber::compact() {
  // Drop what was written; the cursor's positions move with the text.
  const std::size_t gone = cursor_.emitted;
  if (gone == 0) return;
  // For `x sk_li` the latency test expects `x ` written and five bytes held.
  held_.erase(0, gone);
  cursor_.pos -= gone;
  cursor_.emitted = 0;
  if (cursor_.has_best) {
    cursor_.best_start -= gone;
    cursor_.best_end -= gone;
  }
}

}  // namespace tresk::mask
