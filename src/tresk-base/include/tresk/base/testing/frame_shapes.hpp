#pragma once
// Request frames of the largest size (1,048,576 bytes) in the shapes that
// cost the JSON reader the most memory per byte: many tiny values, deep
// nesting, many keys, escapes, and the same broken off at the end. The
// memory test and the peak-heap bench read the same list.

#include <string>
#include <string_view>
#include <vector>

namespace tresk::base::testing {

inline constexpr std::size_t kLargestFrame = 1'048'576;

// Repeats `unit` between `head` and `tail` up to exactly kLargestFrame bytes,
// padded with spaces.
inline std::string frame_of(std::string_view head, std::string_view unit, std::string_view tail) {
  std::string out(head);
  while (out.size() + unit.size() + tail.size() <= kLargestFrame) out += unit;
  out += tail;
  out.resize(kLargestFrame, ' ');
  return out;
}

struct FrameShape {
  const char* name;
  std::string frame;
};

inline std::vector<FrameShape> worst_frame_shapes() {
  const std::string params = R"({"id":"a","protocol_version":13,"method":{"method":"status","role":"cli","x":)";
  const std::string nest = std::string(120, '[') + std::string(120, ']') + ",";
  return {
      {"zeros", frame_of("[", "0,", "0]")},
      {"empty_arrays", frame_of("[", "[],", "[]]")},
      {"empty_objects", frame_of("[", "{},", "{}]")},
      {"nested_arrays", frame_of("[", nest, "[]]")},
      {"zeros_broken", frame_of("[", "0,", "")},
      {"empty_arrays_broken", frame_of("[", "[],", "[")},
      {"empty_strings", frame_of("[", R"("",)", R"(""])")},
      {"short_strings", frame_of("[", R"("a",)", R"("a"])")},
      {"escaped_strings", frame_of("[", R"("\n",)", R"(""])")},
      {"one_escaped_string", frame_of("[\"", R"(\u0041)", "\"]")},
      {"numbers", frame_of("[", "-1.5e3,", "1]")},
      {"members", frame_of("{", R"("":0,)", R"("":0})")},
      {"escaped_keys", frame_of("{", R"("\n":0,)", R"("":0})")},
      {"zeros_in_request", frame_of(params + "[", "0,", "0]}}")},
      {"zeros_in_broken_request", frame_of(params + "[", "0,", "")},
      {"members_in_request", frame_of(params + "{", R"("":0,)", R"("":0}}})")},
  };
}

}  // namespace tresk::base::testing
