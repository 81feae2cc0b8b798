#include <gtest/gtest.h>

#include "navigation.h"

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
