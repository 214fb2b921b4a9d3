#include "shared/cancel.hpp"

namespace tz {

CancelFlag CancelRegistry::register_cancel_flag(const std::string& key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // A poisoned map is treated as absent: the flag works for its holder but no request can reach it.
  if (!poisoned_) flags_[key] = flag;
  return flag;
}

bool CancelRegistry::is_cancelled(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return false;
  auto it = flags_.find(key);
  return it != flags_.end() && it->second->load();
}

void CancelRegistry::request_cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  auto& flag = flags_[key];
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  flag->store(true);
}

}  // namespace tz
