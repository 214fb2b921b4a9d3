// tz-dev update: the program's update check, download, install and relaunch, run headless against a given
// manifest endpoint and install folder. Prints the progress events and then one reply line, as `invoke` does.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/updater/updater.hpp"

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: tz-dev update --endpoint URL --pubkey B64 [--cainfo PEM] --target DIR [--install] "
               "[--relaunch ARG...]\n");
  return 2;
}

int fail_line(const tz::AppError& e) {
  print_line("{\"ok\":false,\"error\":" + nlohmann::json(e.display()).dump() + "}");
  return 1;
}

}  // namespace

int cmd_update(int argc, char** argv) {
  tz::updater::Settings settings;
  settings.current_version = TZ_APP_VERSION;
  std::optional<std::string> target;
  bool install = false;
  std::optional<std::vector<std::string>> relaunch_args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--endpoint" && i + 1 < argc) {
      settings.endpoint = argv[++i];
    } else if (a == "--pubkey" && i + 1 < argc) {
      settings.pubkey = argv[++i];
    } else if (a == "--cainfo" && i + 1 < argc) {
      settings.ca_file = argv[++i];
    } else if (a == "--target" && i + 1 < argc) {
      target = argv[++i];
    } else if (a == "--install") {
      install = true;
    } else if (a == "--relaunch") {
      // Everything after it is the relaunched program's arguments.
      relaunch_args.emplace(argv + i + 1, argv + argc);
      break;
    } else {
      return usage();
    }
  }
  if (settings.endpoint.empty() || settings.pubkey.empty() || !target) return usage();
  settings.program = std::filesystem::path(*target) / tz::updater::kProgramEntry;

  auto offered = tz::updater::check(settings);
  if (!offered) return fail_line(offered.error());
  if (!*offered) {
    print_line("{\"ok\":true,\"data\":null}");
    return 0;
  }
  const auto& m = **offered;
  if (install) {
    auto package = tz::updater::download(settings, m, [](const std::string& payload) {
      print_line(std::string("{\"event\":\"") + tz::updater::kProgressEvent + "\",\"payload\":" + payload +
                 "}");
    });
    if (!package) return fail_line(package.error());
    if (auto ok = tz::updater::install(settings, **package); !ok) return fail_line(ok.error());
  }
  nlohmann::ordered_json data{{"version", m.version}, {"body", m.notes}};
  print_line("{\"ok\":true,\"data\":" + data.dump() + "}");
  if (install && relaunch_args) return fail_line(tz::updater::relaunch(settings.program, *relaunch_args));
  return 0;
}

// The page's updater operations for `tz-dev serve`: the same session the window uses, installing into the
// given folder. Answers whether the operation succeeded and its JSON (the result, or the error text).
std::pair<bool, std::string> serve_updater_op(tz::updater::Session& session, const std::string& op) {
  auto status = [](const tz::Status& s) -> std::pair<bool, std::string> {
    if (s) return {true, "null"};
    return {false, nlohmann::json(s.error().display()).dump()};
  };
  if (op == "check") {
    auto found = session.check();
    if (!found) return {false, nlohmann::json(found.error().display()).dump()};
    return {true, *found};
  }
  if (op == "download") return status(session.download());
  if (op == "install") return status(session.install());
  if (op == "downloadAndInstall") return status(session.download_and_install());
  if (op == "cancel") {
    session.cancel();
    return {true, "null"};
  }
  if (op == "close") {
    session.close();
    return {true, "null"};
  }
  return {false, nlohmann::json("shell operation updater." + op + " is not available").dump()};
}
