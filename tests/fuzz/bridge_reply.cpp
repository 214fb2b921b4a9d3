// Bodies of the desktop program's replies as the bridge reads them and answers the tool call with them.
// Input: a first byte whose low bit says whether the reply announced its data as printed, then the body.
// The answer line the bridge writes must be the line the JSON library writes for the same result, whatever
// the body holds (escapes, bytes that are not UTF-8, deep nesting, a cut-off envelope).
#include <nlohmann/json.hpp>

#include <string>

#include "fuzz/fuzz_support.hpp"
#include "rpc.hpp"
#include "server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly_zoriv_mcp;
  if (size == 0) return 0;
  HttpClient::Response response;
  response.sent = true;
  response.printed_data = (data[0] & 1) != 0;
  response.body = std::string(tz::fuzz::as_text(data + 1, size - 1));
  const ToolResult result = tool_result_of(std::move(response));
  const nlohmann::json id = 7;
  const nlohmann::ordered_json whole = {{"jsonrpc", "2.0"}, {"id", id}, {"result", result.to_json()}};
  tz::fuzz::require(
      tool_result_line(id, result) == whole.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      "the answer line is the library's line of the same result");
  return 0;
}
