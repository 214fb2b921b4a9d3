// The cancellation registry: long work registers a flag under a key; cancel commands set it by key.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tz {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class CancelRegistry {
 public:
  // A fresh (false) flag stored under `key` in place of any earlier one.
  CancelFlag register_cancel_flag(const std::string& key);
  // True when the key has a flag and it is set; false for a key never registered.
  bool is_cancelled(const std::string& key);
  // Sets the key's flag, creating it (already set) when the key has none.
  void request_cancel(const std::string& key);

  // Marks the registry's lock as poisoned (a holder failed inside); used by tests of that path.
  void poison_for_test() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::unordered_map<std::string, CancelFlag> flags_;
};

}  // namespace tz
