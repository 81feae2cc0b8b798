/*
 * Exercises the path of a page's command from its arrival to the refusal or error sent back. The
 * page address is classified as local or remote, the permission table is searched for that kind,
 * and the decision is turned into a reply text. The first tests call these steps directly; the
 * later ones go through Bridge, which takes commands as HTTP requests or as JSON messages and
 * checks the key before it answers a command. A wrong key yields only a diagnostic, while
 * malformed input yields an error the page can see.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "bridge.h"

namespace corvander {
namespace {

// Fixed bytes keep the key text the same on every run and different from the all-zero text used
// below as a wrong key.
const BridgeKeyBytes key_bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The whole host has to match, so "appshell.localhost.evil.dev" is remote despite its beginning.
// The scheme counts as well: ftp on a reserved host is remote, and so are "null" and an empty
// address.
TEST(PageKind, reserved_hosts_are_local) {
  const std::pair<std::string_view, PageKind> cases[] = {
      {"http://appshell.localhost", PageKind::local},   {"https://appshell.localhost/x", PageKind::local},
      {"http://ipc.localhost", PageKind::local},        {"https://IPC.localhost", PageKind::local},
      {"appshell://localhost", PageKind::local},        {"ipc://localhost/", PageKind::local},
      {"https://play.pelloran.dev", PageKind::remote},  {"http://appshell.localhost.evil.dev", PageKind::remote},
      {"http://localhost", PageKind::remote},           {"ftp://appshell.localhost", PageKind::remote},
      {"appshell://evil", PageKind::remote},            {"null", PageKind::remote},
      {"", PageKind::remote},
  };
  for (auto [url, kind] : cases) EXPECT_EQ(classify_page(url), kind) << url;
}

// Runs against the client's real permission_table, so a new grant there can change these answers.
// A name without a plugin prefix is "not found" for a local page but "not allowed" for a remote
// one. The channel fetch command gets past the permission check from both kinds of page and fails
// later, on its missing header or missing data.
TEST(BridgeDecision, refuses_every_command_with_its_text) {
  constexpr std::string_view local = "http://appshell.localhost";
  constexpr std::string_view remote = "https://play.pelloran.dev";
  struct Case {
    std::string_view page;
    std::string_view command;
    bool has_channel;
    std::string_view answer;
  };
  const Case cases[] = {
      {local, "foo", false, "Command foo not found"},
      {"appshell://localhost", "foo", false, "Command foo not found"},
      {remote, "foo", false, "Command foo not allowed by ACL"},
      {local, "plugin:event|listen", false, "Command plugin:event|listen not allowed by ACL"},
      {remote, "plugin:app|version", false, "Command plugin:app|version not allowed by ACL"},
      {remote, "plugin:nosuch|x", false, "Command plugin:nosuch|x not allowed by ACL"},
      {local, "plugin:channel|fetch", false, "missing channel id header"},
      {remote, "plugin:channel|fetch", false, "missing channel id header"},
      {remote, "plugin:channel|fetch", true, "data not found"},
      {local, "plugin:channel|other", false, "Command plugin:channel|other not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // The channel id is filled in for every case; has_channel_id alone decides whether it counts
    // as present.
    CommandReply reply = decide(permission_table, {.command = c.command, .page_url = c.page, .channel_id = "7",
                                                   .has_channel_id = c.has_channel});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.answer) << c.page << " " << c.command;
  }
}

// Uses its own table to get past the permission check and reach the errors behind it. An unknown
// plugin and an unavailable command of a known plugin have different texts. "plugin:app|nosuch" is
// both allowed and denied, and the denial wins.
TEST(BridgeDecision, granted_requests_reach_the_module) {
  static constexpr CommandRule allowed[] = {
      {.command = "plugin:nosuch|x"}, {.command = "plugin:app|nosuch"},
      {.command = "plugin:app|version", .origin = PageKind::remote, .remote_url_pattern = "https://ok.dev"},
      {.command = "plugin:app|name", .window_pattern = "other", .webview_pattern = "other"}};
  static constexpr CommandRule denied[] = {{.command = "plugin:app|nosuch"}};
  const PermissionTable table{.allowed = allowed, .denied = denied};
  // The caller sees only the text, so these checks tell a refusal from a module error by its
  // wording.
  auto answer = [&](std::string_view page, std::string_view command) {
    return decide(table, {.command = command, .page_url = page}).value;
  };
  EXPECT_EQ(answer("http://appshell.localhost", "plugin:nosuch|x"), "plugin nosuch not found");
  EXPECT_EQ(answer("http://appshell.localhost", "plugin:app|nosuch"), "Command plugin:app|nosuch not allowed by ACL");
  EXPECT_EQ(answer("https://ok.dev/", "plugin:app|version"), "Command version is not available");
  EXPECT_EQ(answer("https://bad.dev/", "plugin:app|version"), "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(answer("http://appshell.localhost", "plugin:app|name"), "Command plugin:app|name not allowed by ACL");
}

TEST(PermissionLookup, denials_grants_labels_and_origins) {
  // One matching label pattern is enough: "local-window" is granted to "main" through "ma*"
  // although its webview pattern is "none". A rule that names only its command grants local pages,
  // not remote ones.
  static constexpr CommandRule allowed[] = {
      {.command = "local-any"},
      {.command = "local-window", .window_pattern = "ma*", .webview_pattern = "none"},
      {.command = "local-webview", .window_pattern = "none", .webview_pattern = "*ai?"},
      {.command = "local-neither", .window_pattern = "mai", .webview_pattern = "xmain"},
      {.command = "denied-local", .origin = PageKind::local},
      {.command = "denied-local", .origin = PageKind::remote, .remote_url_pattern = "*"},
      {.command = "remote", .origin = PageKind::remote, .remote_url_pattern = "https://ok.dev"},
      {.command = "remote-path", .origin = PageKind::remote, .remote_url_pattern = "https://ok.dev:8443/games/*"},
      {.command = "remote-exact", .origin = PageKind::remote, .remote_url_pattern = "https://ok.dev/a"},
  };
  // The denial covers local pages only, so the same command stays granted to remote pages through
  // its "*" rule.
  static constexpr CommandRule denied[] = {
      // Labels and addresses play no part in a denial: its kind does.
      {.command = "denied-local", .origin = PageKind::local, .window_pattern = "nobody", .webview_pattern = "nobody"},
  };
  const PermissionTable table{.allowed = allowed, .denied = denied};
  struct Case {
    std::string_view command;
    std::string_view page;
    RuleMatch expected;
  };
  const Case cases[] = {
      {"local-any", "http://appshell.localhost/", RuleMatch::granted},
      {"local-any", "https://ok.dev/", RuleMatch::none},  // a local grant is no remote grant
      {"local-window", "http://appshell.localhost/", RuleMatch::granted},
      {"local-webview", "http://appshell.localhost/", RuleMatch::none},  // "?" is no wildcard
      {"local-neither", "http://appshell.localhost/", RuleMatch::none},
      {"denied-local", "http://appshell.localhost/", RuleMatch::denied},
      {"denied-local", "https://ok.dev/", RuleMatch::granted},
      {"remote", "https://ok.dev", RuleMatch::granted},
      {"remote", "https://OK.dev:443/any/path?q", RuleMatch::granted},
      {"remote", "https://ok.dev.evil.com/", RuleMatch::none},
      {"remote", "https://ok.devil.com/", RuleMatch::none},
      {"remote", "https://evil.com/https://ok.dev", RuleMatch::none},
      {"remote", "https://ok.dev@evil.com/", RuleMatch::none},
      {"remote", "http://ok.dev/", RuleMatch::none},
      {"remote", "https://ok.dev:8443/", RuleMatch::none},
      {"remote", "https://sub.ok.dev/", RuleMatch::none},
      {"remote", "http://appshell.localhost/", RuleMatch::none},
      {"remote-path", "https://ok.dev:8443/games/x", RuleMatch::granted},
      {"remote-path", "https://ok.dev:8443/gamesx", RuleMatch::none},
      {"remote-path", "https://ok.dev:8443/other/games/x", RuleMatch::none},
      {"remote-path", "https://ok.dev/games/x", RuleMatch::none},
      {"remote-exact", "https://ok.dev/a?x", RuleMatch::granted},
      {"remote-exact", "https://ok.dev/ab", RuleMatch::none},
      {"unknown", "https://ok.dev/", RuleMatch::none},
  };
  // The page kind is computed from the same address that is passed on, so the two arguments cannot
  // disagree. The label "main" is tested against both the window and the webview pattern.
  for (const auto& c : cases)
    EXPECT_EQ(look_up_permission(table, c.command, classify_page(c.page), c.page, "main"), c.expected)
        << c.command << " from " << c.page;
}

// The pattern has to cover the whole label, case included, and "*" stands for zero or more
// characters. "m*a" fails on "main" because "in" is left over after the "a", whereas "**" matches
// even an empty label.
TEST(PermissionLookup, label_patterns) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"*", "main", true},      {"main", "main", true},  {"ma*", "main", true},   {"*in", "main", true},
      {"m*n", "main", true},    {"*a*", "main", true},   {"**", "", true},        {"", "", true},
      {"mai", "main", false},   {"", "main", false},     {"x*", "main", false},   {"*x", "main", false},
      {"m*a", "main", false},   {"main*x", "main", false}, {"Main", "main", false}};
  for (auto [pattern, label, expected] : cases)
    EXPECT_EQ(wildcard_matches(pattern, label), expected) << pattern << " / " << label;
}

// One const Bridge is shared by all threads without a lock, so handle_message must not change
// hidden state. Adding a cache to it would need its own synchronisation.
TEST(PermissionLookup, concurrent_readers_get_the_same_answers) {
  static constexpr CommandRule allowed[] = {
      {.command = "plugin:app|version", .origin = PageKind::remote, .remote_url_pattern = "https://ok.dev"}};
  static constexpr CommandRule denied[] = {{.command = "plugin:app|name", .origin = PageKind::remote}};
  static constexpr PermissionTable table{.allowed = allowed, .denied = denied};
  const BridgeKey key{key_bytes};
  const Bridge bridge{key, table, linux_bridge_origin};
  // The four requests take different ways through the lookup: a grant, a host that only begins
  // like the granted one, an explicit denial and a plain name from a local page.
  const std::pair<std::string_view, std::string_view> requests[] = {
      {"plugin:app|version", "https://ok.dev/"}, {"plugin:app|version", "https://ok.dev.evil.com/"},
      {"plugin:app|name", "https://ok.dev/"}, {"foo", "appshell://localhost/"}};
  auto message = [&](std::string_view cmd) {
    return R"({"cmd":")" + std::string(cmd) + R"(","callback":1,"error":2,"invokeKey":")" + key.text() + "\"}";
  };
  std::vector<std::string> expected;
  // The reference answers are taken on one thread before any reader starts; afterwards the vector
  // is only read.
  for (auto [cmd, page] : requests) expected.push_back(bridge.handle_message(message(cmd), page).reply->value);
  // Makes sure the grant really takes effect. Otherwise every request could be refused alike and
  // the comparison would prove little.
  ASSERT_EQ(expected[0], "Command version is not available");

  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Adding the thread number shifts the sequence, so at the same step thread 0 starts with
        // request 0 and thread 1 with request 1.
        std::size_t which = static_cast<std::size_t>(i + t) % std::size(requests);
        auto out = bridge.handle_message(message(requests[which].first), requests[which].second);
        if (!out.reply || out.reply->value != expected[which]) ++mismatches;
      }
    });
  }
  // All threads must be joined before the counter is read and before the locals they capture by
  // reference go away.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// key has to stay declared before bridge: members are initialised in declaration order, and bridge
// is built from key.
class BridgeHttp : public ::testing::Test {
 protected:
  BridgeKey key{key_bytes};
  Bridge bridge{key, permission_table, windows_bridge_origin};

  BridgeOutcome post(std::string_view url, HeaderList headers) const {
    return bridge.handle_http({.method = "POST", .url = url, .headers = headers});
  }
  // Tests change these headers by position: 1 is the callback id, 2 the error id and 3 the key.
  // Reordering the list would make them alter the wrong header.
  HeaderList good_headers(std::string_view origin) const {
    return {{"Origin", std::string(origin)}, {"Corvander-Callback", "11"}, {"Corvander-Error", "12"},
            {"Corvander-Invoke-Key", key.text()}, {"Content-Type", "application/json"}};
  }
};

// The method is judged before the key: none of these requests carries one, yet each gets a
// response instead of a diagnostic. The preflight OPTIONS must succeed this way, since browsers
// send it without the values of the custom headers.
TEST_F(BridgeHttp, answers_methods) {
  const HeaderList none;
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "get", ""}) {
    auto out = bridge.handle_http({.method = method, .url = "http://ipc.localhost/foo", .headers = none});
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->status, 405);
    EXPECT_EQ(out.response->body_text(), "only POST and OPTIONS are allowed");
    EXPECT_EQ(out.response->header("Access-Control-Allow-Origin"), "*");
  }
  auto options = bridge.handle_http({.method = "OPTIONS", .url = "http://ipc.localhost/foo", .headers = none});
  ASSERT_TRUE(options.response);
  EXPECT_EQ(options.response->status, 200);
  EXPECT_EQ(options.response->header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(options.response->header("Access-Control-Allow-Origin"), "*");
}

// A refused command is still HTTP 200; the Corvander-Response header marks it as an error. That
// header has to be listed in Access-Control-Expose-Headers, or a script on another origin could
// not read it. The Origin header decides whether the page counts as local or remote.
TEST_F(BridgeHttp, answers_local_and_remote_pages) {
  struct Case {
    std::string_view origin;
    std::string_view path;
    std::string_view answer;
  };
  // The command is the path after the host, percent-decoded and without query or fragment:
  // "plugin%3Achannel%7Cfetch?x#y" becomes "plugin:channel|fetch".
  const Case cases[] = {
      {"http://appshell.localhost", "foo", "Command foo not found"},
      {"https://play.pelloran.dev", "foo", "Command foo not allowed by ACL"},
      {"https://play.pelloran.dev", "plugin%3Aapp%7Cversion", "Command plugin:app|version not allowed by ACL"},
      {"http://appshell.localhost", "plugin:event%7Clisten", "Command plugin:event|listen not allowed by ACL"},
      {"null", "plugin%3Achannel%7Cfetch?x#y", "missing channel id header"},
      // Invalid UTF-8 in the name comes back replaced, not as a failure.
      {"https://x.dev", "a%E7%A0b", "Command a\xEF\xBF\xBD" "b not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto out = post("http://ipc.localhost/" + std::string(c.path), good_headers(c.origin));
    ASSERT_TRUE(out.response) << c.path;
    EXPECT_FALSE(out.diagnostic);
    EXPECT_EQ(out.response->status, 200);
    EXPECT_EQ(out.response->header("Corvander-Response"), "error");
    EXPECT_EQ(out.response->header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(out.response->header("Access-Control-Expose-Headers"), "Corvander-Response");
    EXPECT_EQ(nlohmann::json::parse(out.response->body_text()), c.answer);
  }
  HeaderList with_channel = good_headers("https://play.pelloran.dev");
  // The header name is given in lower case on purpose: it must be found regardless of the spelling
  // used elsewhere.
  with_channel.emplace_back("corvander-channel-id", "3");
  auto out = post("http://ipc.localhost/plugin%3Achannel%7Cfetch", with_channel);
  EXPECT_EQ(nlohmann::json::parse(out.response->body_text()), "data not found");
}

TEST_F(BridgeHttp, wrong_or_missing_key_gets_no_answer_and_hides_the_expected_key) {
  // The fourth value contains the complete real key plus one character, so a diagnostic that
  // echoed the offered key would fail the search for it below. The last value is 210 characters
  // long with a line break inside, which tests both the length limit and the single-line rule.
  const std::string wrong_keys[] = {"", "00000000000000000000", key.text().substr(0, 19), key.text() + "x",
                                    std::string("evil\nline\x01") + std::string(200, 'k')};
  for (const auto& wrong : wrong_keys) {
    HeaderList headers = good_headers("http://appshell.localhost");
    headers[3].second = wrong;
    auto out = post("http://ipc.localhost/foo", headers);
    EXPECT_FALSE(out.response);
    ASSERT_TRUE(out.diagnostic);
    EXPECT_EQ(out.diagnostic->find(key.text()), std::string::npos);
    EXPECT_EQ(out.diagnostic->find('\n'), std::string::npos);
    EXPECT_LT(out.diagnostic->size(), 200u);
  }
  HeaderList missing = good_headers("http://appshell.localhost");
  missing.erase(missing.begin() + 3);
  auto out = post("http://ipc.localhost/foo", missing);
  EXPECT_FALSE(out.response);
  EXPECT_TRUE(out.diagnostic);
}

// These requests carry the right key, so they get a response, unlike those with a wrong one.
// 4294967296 is 2^32, one more than an unsigned 32-bit id can hold. An address that names no
// command is refused in the same way.
TEST_F(BridgeHttp, malformed_requests_get_a_500_line) {
  auto no_ids = good_headers("https://x.dev");
  no_ids[1].second = "abc";
  auto big_id = good_headers("https://x.dev");
  big_id[2].second = "4294967296";
  for (auto [url, headers] : {std::pair{std::string("http://ipc.localhost/foo"), no_ids},
                              std::pair{std::string("http://ipc.localhost/foo"), big_id},
                              std::pair{std::string("http://ipc.localhost/"), good_headers("https://x.dev")},
                              std::pair{std::string("http://ipc.localhost"), good_headers("https://x.dev")},
                              // A port or a longer host is no part of the command.
                              std::pair{std::string("http://ipc.localhost:8080/x"), good_headers("https://x.dev")},
                              std::pair{std::string("http://ipc.localhostfoo"), good_headers("https://x.dev")}}) {
    auto out = post(url, headers);
    ASSERT_TRUE(out.response) << url;
    EXPECT_EQ(out.response->status, 500);
    EXPECT_EQ(out.response->body_text().find('\n'), std::string::npos);
    EXPECT_FALSE(out.response->body.empty());
  }
}

// A refusal goes to the id given as "error", not to "callback": the expected script carries
// 4294967295, which is also the largest id accepted. The reply token is passed back unchanged so
// that the page can check it.
TEST(BridgeMessage, replies_to_the_right_callback_with_the_token) {
  BridgeKey key{key_bytes};
  Bridge bridge{key, permission_table, linux_bridge_origin};
  auto message = [&](std::string_view cmd, std::string_view extra = R"(,"replyToken":"00ff")") {
    return R"({"cmd":")" + std::string(cmd) + R"(","callback":1,"error":4294967295,"payload":{},"invokeKey":")" +
           key.text() + "\"" + std::string(extra) + "}";
  };
  auto remote = bridge.handle_message(message("plugin:app|version"), "https://play.pelloran.dev/ov/");
  ASSERT_TRUE(remote.reply);
  EXPECT_FALSE(remote.console_script);
  EXPECT_EQ(reply_script(*remote.reply),
            R"(window.__CORVANDER_INTERNALS__&&window.__CORVANDER_INTERNALS__.reply(4294967295,"Command plugin:app|version not allowed by ACL","00ff");)");
  EXPECT_EQ(reply_value(*remote.reply), R"({"id":4294967295,"value":"Command plugin:app|version not allowed by ACL"})");
  auto local = bridge.handle_message(message("foo"), "appshell://localhost/");
  EXPECT_EQ(local.reply->value, "Command foo not found");
  auto channel = bridge.handle_message(
      message("plugin:channel|fetch", R"(,"options":{"headers":{"Corvander-Channel-Id":"9"}})"), "https://x.dev/");
  EXPECT_EQ(channel.reply->value, "data not found");
  // A token that is not one is not echoed into the script.
  for (std::string_view token : {R"(,"replyToken":"\");alert(1);//")", R"(,"replyToken":7)", ""}) {
    auto out = bridge.handle_message(message("foo", token), "https://x.dev/");
    ASSERT_TRUE(out.reply) << token;
    EXPECT_EQ(out.reply->token, "") << token;
  }
  // Script-breaking text in the command stays inside the string literal.
  auto tricky = bridge.handle_message(message(R"(</script>\u2028x\"))"), "https://x.dev/");
  // "</" could end a script element early, and U+2028 counted as a line break inside string
  // literals in older JavaScript engines. Both therefore have to be escaped in the generated
  // script.
  EXPECT_EQ(reply_script(*tricky.reply).find("</"), std::string::npos);
  EXPECT_EQ(reply_script(*tricky.reply).find("\xE2\x80\xA8"), std::string::npos);
}

// Three outcomes are kept apart. Text that is not a JSON object produces a console.error script
// even without a key, and so does a keyed message with bad fields. A well-formed message without
// the right key produces only a diagnostic, and the page is told nothing.
TEST(BridgeMessage, malformed_and_keyless_messages) {
  BridgeKey key{key_bytes};
  Bridge bridge{key, permission_table, linux_bridge_origin};
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "{\"cmd\":"}) {
    auto out = bridge.handle_message(text, "https://x.dev/");
    ASSERT_TRUE(out.console_script) << text;
    EXPECT_TRUE(out.console_script->starts_with("console.error(")) << text;
    EXPECT_FALSE(out.reply);
    EXPECT_FALSE(out.diagnostic);
  }
  const std::string keyed = ",\"invokeKey\":\"" + key.text() + "\"}";
  // One defect per message: no command, a negative callback id, an error id just past 32 bits, and
  // a command that is not a string.
  for (std::string text : {"{\"callback\":1,\"error\":2" + keyed, "{\"cmd\":\"x\",\"callback\":-1,\"error\":2" + keyed,
                           "{\"cmd\":\"x\",\"callback\":1,\"error\":4294967296" + keyed,
                           "{\"cmd\":1,\"callback\":1,\"error\":2" + keyed}) {
    auto out = bridge.handle_message(text, "https://x.dev/");
    ASSERT_TRUE(out.console_script) << text;
    EXPECT_TRUE(out.console_script->starts_with("console.error(")) << text;
  }
  // A key of the wrong JSON type, here the number 7, is treated as a wrong key and not as a
  // malformed field.
  for (std::string text : {std::string(R"({"cmd":"x","callback":1,"error":2})"),
                           std::string(R"({"cmd":"x","callback":1,"error":2,"invokeKey":"wrong"})"),
                           std::string(R"({"cmd":"x","callback":1,"error":2,"invokeKey":7})")}) {
    auto out = bridge.handle_message(text, "https://x.dev/");
    EXPECT_FALSE(out.reply || out.console_script) << text;
    ASSERT_TRUE(out.diagnostic);
    EXPECT_EQ(out.diagnostic->find(key.text()), std::string::npos);
  }
}

// The first entry, "core", only bundles the default sets of the nine families; each family then
// has an entry of its own. Adding a family therefore changes both the count of ten and the
// core_default list, whose order is compared too.
TEST(PermissionCatalogue, lists_families_sets_and_permissions) {
  auto catalogue = permission_catalogue();
  ASSERT_EQ(catalogue.size(), 10u);
  EXPECT_EQ(catalogue[0].name, "core");
  const std::vector<std::string> core_default = {
      "core:path:default", "core:event:default",     "core:window:default", "core:webview:default",
      "core:app:default",  "core:image:default",     "core:resources:default", "core:menu:default",
      "core:tray:default"};
  EXPECT_EQ(catalogue[0].sets.at(0).name, "default");
  EXPECT_EQ(catalogue[0].sets.at(0).permissions, core_default);
  for (std::size_t i = 1; i < catalogue.size(); ++i) {
    const auto& entry = catalogue[i];
    // Cuts off the five characters of "core:", so "core:window" is looked up as "window".
    const CommandFamily* family = find_family(std::string_view(entry.name).substr(5));
    ASSERT_NE(family, nullptr) << entry.name;
    // Every command gives two permissions, one with "allow-" and one with "deny-", hence twice the
    // number of commands.
    EXPECT_EQ(entry.permissions.size(), family->commands.size() * 2);
    EXPECT_EQ(entry.sets.at(0).name, "default");
    EXPECT_FALSE(entry.sets.at(0).permissions.empty());
  }
  const auto& window = *std::find_if(catalogue.begin(), catalogue.end(), [](auto& e) { return e.name == "core:window"; });
  EXPECT_NE(std::find(window.permissions.begin(), window.permissions.end(), "allow-start-dragging"), window.permissions.end());
  EXPECT_NE(std::find(window.permissions.begin(), window.permissions.end(), "deny-start-dragging"), window.permissions.end());
}

}  // namespace
}  // namespace corvander
