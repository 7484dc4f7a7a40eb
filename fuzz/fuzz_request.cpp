// Feeds arbitrary frame bodies to the request reader. Every input must give a
// request or an error that can be answered; a readable request must survive
// being written by the clients' writer and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tresk/base/json_record.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tresk::proto;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = ipc::read_request(text);
  if (!request) {
    // The text echoes a refused name as given, line feeds included; the
    // response escapes it.
    ipc::Response refused{"", ipc::err(ipc::ErrorCode::BadRequest, ipc::bad_request_message(request.error()))};
    (void)ipc::write_response(refused);
    return 0;
  }
  (void)ipc::declared_role(request->method);
  std::string written = tresk::base::json::to_json(*request);
  auto again = ipc::read_request(written);
  if (!again || !(*again == *request)) std::abort();
  return 0;
}
