#include "shell/tray_events.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tz::shell::TrayButton;
using tz::shell::TrayButtonState;
using tz::shell::TrayIconEvent;

// Records the window requests the handlers make.
class RecordingHandle : public tz::AppHandle {
 public:
  tz::Result<std::filesystem::path> data_dir() const override {
    return std::filesystem::path("/nonexistent");
  }
  void emit(const std::string&, const std::string&) override {}
  void reveal_main_window() override { requests.push_back("reveal"); }
  void hide_main_window() override { requests.push_back("hide"); }
  void request_exit(int code) override { requests.push_back("exit " + std::to_string(code)); }
  void request_relaunch() override { requests.push_back("relaunch"); }
  void request_exit_after_saves(int code) override {
    requests.push_back("exit after saves " + std::to_string(code));
  }
  std::vector<std::string> requests;
};

TEST(TrayMenu, ShowRevealsQuitExitsWithZeroOthersDoNothing) {
  struct Case {
    const char* id;
    std::vector<std::string> expected;
  } cases[] = {
      {"show", {"reveal"}}, {"quit", {"exit after saves 0"}}, {"Show", {}}, {"", {}}, {"exit", {}},
      {"quit ", {}},
  };
  for (const auto& c : cases) {
    RecordingHandle app;
    tz::shell::on_tray_menu_event(app, c.id);
    EXPECT_EQ(app.requests, c.expected) << "id '" << c.id << "'";
  }
}

TEST(TrayIcon, OnlyAReleasedLeftClickReveals) {
  using K = TrayIconEvent::Kind;
  struct Case {
    K kind;
    TrayButton button;
    TrayButtonState state;
    bool reveals;
  } cases[] = {
      {K::Click, TrayButton::Left, TrayButtonState::Up, true},
      {K::Click, TrayButton::Left, TrayButtonState::Down, false},
      {K::Click, TrayButton::Right, TrayButtonState::Up, false},
      {K::Click, TrayButton::Middle, TrayButtonState::Up, false},
      {K::DoubleClick, TrayButton::Left, TrayButtonState::Up, false},
      {K::Enter, TrayButton::Left, TrayButtonState::Up, false},
      {K::Move, TrayButton::Left, TrayButtonState::Up, false},
      {K::Leave, TrayButton::Left, TrayButtonState::Up, false},
  };
  for (const auto& c : cases) {
    RecordingHandle app;
    TrayIconEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    tz::shell::on_tray_icon_event(app, event);
    EXPECT_EQ(app.requests.size(), c.reveals ? 1u : 0u)
        << "kind " << int(c.kind) << " button " << int(c.button) << " state " << int(c.state);
  }
}

}  // namespace
