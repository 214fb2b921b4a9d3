#include "shell/page_permissions.hpp"

#include <gtest/gtest.h>

namespace {

using tz::shell::opener_url_allowed;
using tz::shell::operation_allowed;

TEST(PagePermissions, ThePageCallsOnlyWhatItsCapabilityGrants) {
  struct Case {
    const char* op;
    bool normal_run;
    bool self_test;
  } cases[] = {
      {"window.minimize", true, true},
      {"window.hide", true, true},
      {"window.start_dragging", true, true},
      {"dialog.save", true, true},
      {"opener.open_url", true, true},
      {"process.exit", true, true},
      {"process.restart", true, true},
      {"updater.download_and_install", true, true},
      // Setters that would let the page take over the desktop are not granted.
      {"window.show", false, false},
      {"window.set_title", false, false},
      {"window.set_size", false, false},
      {"window.set_focus", false, false},
      // The self-test's hooks exist only in a self-test run.
      {"selftest.report", false, true},
      {"selftest.", false, true},
      // Near misses are refused, not matched by prefix or case.
      {"process.exit ", false, false},
      {"Process.exit", false, false},
      {"process", false, false},
      {"", false, false},
      {"xselftest.report", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(operation_allowed(c.op, false), c.normal_run) << "'" << c.op << "' in a normal run";
    EXPECT_EQ(operation_allowed(c.op, true), c.self_test) << "'" << c.op << "' in a self-test";
  }
}

TEST(PagePermissions, TheOpenerHandsOnlyWebMailAndPhoneAddressesToTheSystem) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"HTTP://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+86123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"app://main/", false},
      {"smb://host/share", false},
      {"/home/user/file.txt", false},
      {"example.com", false},
      {"", false},
      {" https://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << "'" << c.url << "'";
}

}  // namespace
