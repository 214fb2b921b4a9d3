// tz-dev init: runs the data steps of start-up (folder, database, master key) and prints the data folder.
#include <cstdio>

#include "services/startup.hpp"

int cmd_init(int /*argc*/, char** /*argv*/) {
  auto state = tz::setup_app_state();
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", (*state)->data_dir.c_str());
  return 0;
}
