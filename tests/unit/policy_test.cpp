#include <gtest/gtest.h>

#include <vector>

#include "navigation.h"
#include "recovery.h"

namespace corvander {
namespace {

TEST(NavigationPolicy, allows_everything_and_opens_no_window) {
  for (const char* url : {"http://appshell.localhost/", "https://play.pelloran.dev/ov/", "https://elsewhere.example/",
                          "file:///etc/passwd", "javascript:alert(1)", "about:blank", "not a url", ""}) {
    EXPECT_EQ(check_navigation(url), NavigationDecision::allow) << url;
    NewWindowAnswer answer = answer_new_window(url);
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.open_window);
  }
}

}  // namespace
}  // namespace corvander

namespace corvander {
namespace {

TEST(CrashRecovery, reloads_unless_the_process_ends_again_soon_after) {
  using namespace std::chrono_literals;
  const CrashRecovery::Clock::time_point t0{};
  struct Case {
    std::vector<std::chrono::seconds> ends;  // when the process ended, after t0
    RecoveryAction last;
  };
  const Case cases[] = {
      {{0s}, RecoveryAction::reload_start_page},
      {{0s, 59s}, RecoveryAction::show_stopped_page},
      {{0s, 60s}, RecoveryAction::reload_start_page},
      {{0s, 61s, 100s}, RecoveryAction::show_stopped_page},
      // Ends while the stopped page shows do not restart the quiet period.
      {{0s, 30s, 61s}, RecoveryAction::reload_start_page},
  };
  for (const auto& c : cases) {
    CrashRecovery recovery;
    RecoveryAction action{};
    for (auto at : c.ends) action = recovery.on_content_process_ended(t0 + at);
    EXPECT_EQ(action, c.last) << c.ends.size() << " ends, the last at " << c.ends.back().count() << " s";
  }
}

TEST(CrashRecovery, stopped_page_speaks_the_start_pages_language_and_goes_back) {
  for (auto [tag, russian] : {std::pair{"ru-RU", true}, {"uk", true}, {"KK-kz", true}, {"bej", true},
                              {"en-US", false}, {"de", false}, {"", false}}) {
    const std::string page = stopped_page(tag, "appshell://localhost");
    EXPECT_EQ(page.find("Повторить") != std::string::npos, russian) << tag;
    EXPECT_EQ(page.find("Try again") != std::string::npos, !russian) << tag;
    EXPECT_NE(page.find("location.replace(\"appshell://localhost\")"), std::string::npos);
  }
  EXPECT_EQ(stopped_page("en", "http://x/</script><b>").find("</script><b>"), std::string::npos);
}

}  // namespace
}  // namespace corvander
