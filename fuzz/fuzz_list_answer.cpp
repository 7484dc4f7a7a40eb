// Feeds arbitrary frame bodies to secret_list's direct writer. Whatever it
// accepts, the strict way must read as a listing for the same request and
// answer with the same bytes, once the records are redacted for the model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tresk/mcp/list_answer.hpp"
#include "tresk/proto/wire/client_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tresk;
  namespace ipc = proto::ipc;
  // A short id, so that mutated inputs keep it.
  constexpr std::string_view kId = "i";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto direct = mcp::list_result_direct(text, kId);
  if (!direct) return 0;
  auto response = ipc::read_response(text);
  if (!response || response->id != kId) std::abort();
  auto* body = std::get_if<ipc::ResponseBody>(&response->outcome);
  auto* list = body != nullptr ? std::get_if<ipc::result::List>(body) : nullptr;
  if (list == nullptr) std::abort();
  for (auto& m : list->secrets) m.redact_for_model_in_place();
  if (mcp::to_compact(mcp::list_result(*list)) != mcp::to_compact(*direct)) std::abort();
  return 0;
}
