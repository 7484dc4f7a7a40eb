// Feeds arbitrary frame bodies to the clients' response reader. Every input
// must give a response or an error; a readable response must survive being
// written by the daemon's writer and read back unchanged, and a listing, a
// status or a value read straight into records must be what the general
// reader gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tresk/base/debug_form.hpp"
#include "tresk/proto/wire/client_codec.hpp"
#include "tresk/proto/wire/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tresk::proto;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto response = ipc::read_response(text);
  // What the direct reader takes straight, the general reader reads the same.
  if (auto direct = ipc::read_reply_direct(text); direct && !(response && *direct == *response)) std::abort();
  if (!response) return 0;
  if (const auto* body = std::get_if<ipc::ResponseBody>(&response->outcome)) (void)tresk::base::debug_form(*body);
  auto written = ipc::write_response(*response);
  auto again = ipc::read_response(written.view());
  if (!again || !(*again == *response)) std::abort();
  if (auto direct = ipc::read_reply_direct(written.view()); direct && !(*direct == *response)) std::abort();
  return 0;
}
