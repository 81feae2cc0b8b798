/*
 * Checks who the application says it is: the parsing of semantic versions, the package details and
 * defaults that build_description fills in, and the wording of fatal reports. Parsing and building
 * return a result that may hold no value, so the tests stop before reading one that failed.
 */
#include <gtest/gtest.h>

#include "description.h"
#include "fatal.h"
#include "identity.h"

namespace corvander {
namespace {

// Pre-release and build parts are kept as lists of text split at dots, so "001" in the build part
// keeps its zeros and hyphens inside a part stay. The last row is the largest 64-bit number.
TEST(Version, parses_semantic_versions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    // The assertion must come before the value is read. The error text is evaluated only on
    // failure, when there is an error to read.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(Version, rejects_anything_left_over_or_malformed) {
  // The whole text must match. A leading zero is refused in the three numbers and in a numeric
  // pre-release part such as "01", and 18446744073709551616 is one more than 64 bits can hold.
  const char* cases[] = {"",        "1",         "1.2",          "1.2.3.4",      "01.2.3",   "1.02.3",
                         "1.2.03",  "v1.2.3",    "1.2.3-",       "1.2.3+",       "1.2.3-a..b", "1.2.3-01",
                         "1.2.3 ",  "1.2.3-a b", "1.2.3+a_b",    "1.2.x",        "-1.2.3",   "1.2.3-é",
                         "18446744073709551616.0.0", "1.2.3+a+b", "1..3"};
  for (const char* text : cases) EXPECT_FALSE(parse_version(text).has_value()) << text;
}

TEST(Identity, package_information_and_description) {
  // An empty asset table and no second argument leave the optional fields unset, so the
  // description carries only built-in values.
  auto description = build_description(AssetTable{{}}, std::nullopt);
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(description->package.name, "Corvander");
  EXPECT_EQ(description->package.version, (SemanticVersion{0, 1, 0, {}, {}}));
  EXPECT_EQ(description->package.authors, "");
  EXPECT_EQ(description->package.description, "Corvander");
  EXPECT_EQ(description->package.package_name, "corvander");
  EXPECT_EQ(description->identity.identifier, "dev.pelloran.corvander");
  // The size is asserted because the next check reads the first window.
  ASSERT_EQ(description->windows.size(), 1u);
  EXPECT_EQ(description->windows[0].label, "main");
  EXPECT_FALSE(description->default_window_icon.has_value());
  EXPECT_FALSE(description->security.content_security_policy.has_value());
  EXPECT_TRUE(description->permissions->allowed.empty());
  EXPECT_TRUE(description->permissions->denied.empty());
  EXPECT_EQ(description->packaging_icons.size(), 5u);
  EXPECT_EQ(description->packaging_icons.back(), "icons/icon.ico");
}

TEST(FatalReport, is_one_line_naming_thread_position_and_message) {
  auto where = std::source_location::current();
  // The newline inside the message must come out as a space, or one report would spread over
  // several log lines.
  std::string line = format_fatal_report("main", where, startup_failure_message("bad\nthing"));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("'main'"), std::string::npos);
  // The position is written as file name, colon and line, taken from the source_location passed
  // in.
  EXPECT_NE(line.find(std::string(where.file_name()) + ":" + std::to_string(where.line())), std::string::npos);
  EXPECT_TRUE(line.ends_with("Corvander: не удалось запустить приложение: bad thing")) << line;
  EXPECT_EQ(window_failure_message("Could not find the webview runtime, make sure it is installed"),
            "Failed to setup app: Could not find the webview runtime, make sure it is installed");
}

}  // namespace
}  // namespace corvander
