// The most heap one request frame of the largest size costs the daemon's
// reader, over the shapes that cost it the most (see frame_shapes.hpp): the
// frame's own buffer, the parse, the refusal's answer text.
#include <cstdio>
#include <string>

#include "tresk/base/secret.hpp"
#include "tresk/base/testing/frame_shapes.hpp"
#include "tresk/base/testing/heap_probe.hpp"
#include "tresk/proto/wire/request.hpp"

int main() {
  namespace heap = tresk::base::testing::heap;
  using tresk::base::SecretString;
  std::size_t worst = 0;
  std::string worst_shape;
  for (const auto& shape : tresk::base::testing::worst_frame_shapes()) {
    const std::size_t before = heap::live_bytes();
    heap::reset_peak();
    {
      const SecretString body(shape.frame);
      auto request = tresk::proto::ipc::read_request(body.view());
      if (!request) {
        const SecretString answer = tresk::proto::ipc::bad_request_message(request.error());
      }
    }
    const std::size_t cost = heap::peak_bytes() - before;
    std::printf("%-24s %zu bytes\n", shape.name, cost);
    if (cost > worst) {
      worst = cost;
      worst_shape = shape.name;
    }
  }
  std::printf("request_peak_heap bytes=%zu shape=%s\n", worst, worst_shape.c_str());
  return 0;
}
