// The video editor's draft index as the registration finds it: any content either gets our entry, every
// other byte kept, or is left byte for byte; a written index is valid JSON with our entry first. Input: the
// index file (up to 1 MiB).
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "platform/json_check.hpp"
#include "services/jianying/draft_meta.hpp"
#include "services/jianying/draft_root.hpp"
#include "shared/json_reader.hpp"

namespace {

std::string read_back(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  if (size > (1u << 20)) return 0;
  static const std::filesystem::path index = [] {
    const auto home = fuzz::workspace().root / "userdata";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    auto at = jianying::locate_jianying_root();
    fuzz::require(at.has_value(), "index location");
    std::filesystem::create_directories(at->parent_path());
    return *at;
  }();
  const std::string before(fuzz::as_text(data, size));
  {
    std::ofstream out(index, std::ios::binary | std::ios::trunc);
    out << before;
  }
  const auto root = fuzz::workspace().root / "drafts";
  jianying::register_jianying_draft({root / "第一章", root, "第一章", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 1000});
  const std::string after = read_back(index);
  if (after == before) return 0;
  fuzz::require(json_check::is_valid(after), "a written index is valid JSON");
  auto doc = json::parse(after);
  fuzz::require(doc.has_value() && doc->is_object(), "a written index is an object");
  // A key written twice: the last one is the one readers keep, and the one the registration changes.
  const json::Value* found = nullptr;
  for (const auto& [key, value] : doc->items())
    if (key == "all_draft_store") found = &value;
  fuzz::require(found != nullptr, "the store is there");
  const auto& store = *found;
  fuzz::require(store.is_array() && !store.empty(), "the store holds entries");
  fuzz::require(store[0].is_object() && store[0].value("draft_id", "") == "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE",
                "our entry first");
  std::size_t ours = 0;
  for (const auto& e : store)
    ours += e.is_object() && e.contains("draft_fold_path") && e["draft_fold_path"] == (root / "第一章").string();
  fuzz::require(ours == 1, "one entry of our folder");
  // The rest of the editor's bytes: at most our entry's size more, or less by the entries of our folder.
  fuzz::require(after.size() <= before.size() + 4096, "grows by the entry alone");
  return 0;
}
