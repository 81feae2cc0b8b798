#include <gtest/gtest.h>

#include <vector>

#include <optional>
#include <string>
#include <utility>

#include "held_keys.h"
#include "site_permissions.h"

namespace corvander {
namespace {

TEST(PromptKeys, a_key_down_before_the_prompt_or_in_its_first_moment_answers_nothing_until_let_go) {
  constexpr std::uint32_t enter = 36, space = 65, tab = 23;
  KeysDown keyboard;
  keyboard.pressed(enter);  // held for the game as the page asks
  keyboard.pressed(tab);
  keyboard.released(tab);
  PromptKeys prompt;
  prompt.shown(keyboard);
  struct Step {
    enum { press, release } what;
    std::uint32_t key;
    bool first_moment;
    bool answers;
  };
  // The repeats of the held key come in the first moment or after it, as
  // the machine's repeat delay has it: neither answers.
  const Step steps[] = {
      {Step::press, enter, true, false},   // a repeat in the first moment
      {Step::press, enter, false, false},  // a repeat after it
      {Step::press, tab, false, true},     // let go before the prompt: heard
      {Step::press, space, true, false},   // pressed in the first moment
      {Step::press, space, false, false},  // ... and still held after it
      {Step::release, space, false, false},
      {Step::press, space, false, true},   // a fresh press
      {Step::press, enter, false, false},
      {Step::release, enter, false, false},
      {Step::press, enter, false, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    if (step.what == Step::release) {
      prompt.released(step.key);
      continue;
    }
    EXPECT_EQ(prompt.answers(step.key, step.first_moment), step.answers) << "step " << i;
  }
  // The next prompt judges by the keyboard as it is then.
  keyboard.released(enter);
  keyboard.pressed(space);
  PromptKeys next;
  next.shown(keyboard);
  EXPECT_TRUE(next.answers(enter, false));
  EXPECT_FALSE(next.answers(space, false));
}

TEST(SitePermissions, a_site_is_the_origin_of_a_web_address_only) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Play.Pelloran.dev/ov/game?x#y", "https://play.pelloran.dev"},
      {"https://play.pelloran.dev:443/", "https://play.pelloran.dev"},
      {"http://127.0.0.1:80/ov/", "http://127.0.0.1"},
      {"http://127.0.0.1:47801/ov/", "http://127.0.0.1:47801"},
      {"https://user:secret@play.pelloran.dev:8443/", "https://play.pelloran.dev:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://play.pelloran.dev:99999/", std::nullopt},
      {"https://play.pelloran.dev:80x/", std::nullopt},
      {"http://appshell.localhost/", "http://appshell.localhost"},
      {"file:///home/user/", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, site] : cases) EXPECT_EQ(site_of(address), site) << address;
}

TEST(SitePermissions, the_prompt_names_the_site_and_what_it_asks_in_the_pages_language) {
  using enum SiteCapability;
  const std::tuple<const char*, SiteCapability, const char*, const char*, const char*> cases[] = {
      {"en-US", microphone, "https://a.example wants to use your microphone.", "Allow", "Block"},
      {"en-US", camera_and_microphone, "https://a.example wants to use your camera and microphone.", "Allow",
       "Block"},
      {"de-DE", location, "https://a.example wants to know your location.", "Allow", "Block"},
      {"en", clipboard_read, "https://a.example wants to read your clipboard.", "Allow", "Block"},
      {"ru-RU", notifications, "Сайт https://a.example хочет показывать уведомления.", "Разрешить", "Блокировать"},
      {"uk-UA", camera, "Сайт https://a.example хочет использовать камеру.", "Разрешить", "Блокировать"},
      {"en", automatic_downloads, "https://a.example wants to download several files by itself.", "Allow",
       "Block"},
      {"ru", automatic_downloads, "Сайт https://a.example хочет сам загрузить несколько файлов.", "Разрешить",
       "Блокировать"},
  };
  for (const auto& [language, capability, message, allow, block] : cases) {
    const SitePrompt prompt = site_prompt(language, "https://a.example", capability);
    EXPECT_EQ(prompt.message, message) << language;
    EXPECT_EQ(prompt.allow, allow);
    EXPECT_EQ(prompt.block, block);
    EXPECT_EQ(prompt.language, std::string(language).starts_with("ru") || std::string(language).starts_with("uk")
                                   ? "ru"
                                   : "en");
  }
}

TEST(SitePermissions, answers_are_kept_per_site_and_camera_with_microphone_counts_for_each) {
  using enum SiteCapability;
  SitePermissionStore store;
  EXPECT_EQ(store.answer("https://a.example", microphone), std::nullopt);
  store.remember("https://a.example", microphone, SiteAnswer::allow);
  EXPECT_EQ(store.answer("https://a.example", microphone), SiteAnswer::allow);
  EXPECT_EQ(store.answer("https://b.example", microphone), std::nullopt);
  EXPECT_EQ(store.answer("https://a.example", camera_and_microphone), std::nullopt) << "the camera was never asked";
  store.remember("https://a.example", camera, SiteAnswer::block);
  EXPECT_EQ(store.answer("https://a.example", camera_and_microphone), SiteAnswer::block);
  store.remember("https://b.example", camera_and_microphone, SiteAnswer::allow);
  EXPECT_EQ(store.answer("https://b.example", camera), SiteAnswer::allow);
  EXPECT_EQ(store.answer("https://b.example", microphone), SiteAnswer::allow);
  store.remember("https://a.example", microphone, SiteAnswer::block);  // asked again: the new answer holds
  EXPECT_EQ(store.answer("https://a.example", microphone), SiteAnswer::block);
  store.remember("https://a.example", notifications, SiteAnswer::allow);
  EXPECT_EQ(store.answers_for(notifications), (std::map<std::string, SiteAnswer>{{"https://a.example", SiteAnswer::allow}}));

  auto again = SitePermissionStore::parse(store.serialise());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, store);
}

TEST(SitePermissions, the_stored_file_reads_what_it_can_and_a_damaged_one_says_so) {
  const auto read = SitePermissionStore::parse(R"({"version": 1, "future": true, "sites": {
      "https://a.example": {"microphone": "allow", "camera": "block", "midi": "allow", "location": "maybe"},
      "HTTPS://B.example:443": {"microphone": "allow"}}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->answer("https://a.example", SiteCapability::microphone), SiteAnswer::allow);
  EXPECT_EQ(read->answer("https://a.example", SiteCapability::camera), SiteAnswer::block);
  EXPECT_EQ(read->answer("https://a.example", SiteCapability::location), std::nullopt);
  EXPECT_EQ(read->answer("https://b.example", SiteCapability::microphone), std::nullopt) << "not a site as written";

  for (const char* damaged : {"", "{\"version\": 1, \"sites\": {", "\x01garbage", "[]", "{\"sites\": {}}",
                              "{\"version\": 2, \"sites\": {}}", "{\"version\": 1, \"sites\": []}",
                              "{\"version\": 1, \"sites\": {\"https://a.example\": 1}}",
                              "{\"version\": 1, \"sites\": {\"https://a.example\": {\"camera\": true}}}"})
    EXPECT_FALSE(SitePermissionStore::parse(damaged)) << damaged;
}

TEST(SitePermissions, a_page_downloads_once_unasked_and_again_after_each_input_of_the_users) {
  using enum DownloadDecision;
  constexpr auto allow = SiteAnswer::allow;
  constexpr auto block = SiteAnswer::block;
  // Each step: the user's input, or a download with the site's kept answer
  // and what it gets. A page that reloads or moves on by itself in between
  // tells the gate nothing, so it earns no further download.
  struct Step {
    char event;  // 'd' a download, 'i' the user's input
    std::optional<SiteAnswer> kept;
    DownloadDecision decision;
  };
  const std::vector<Step> steps{
      {'d', std::nullopt, proceed}, {'d', std::nullopt, ask},     {'d', block, refuse},
      {'d', allow, proceed},        {'i', {}, proceed},           {'d', block, proceed},
      {'d', block, refuse},         {'d', block, refuse},         {'i', {}, proceed},
      {'d', std::nullopt, proceed}, {'d', std::nullopt, ask},     {'i', {}, proceed},           {'i', {}, proceed},
      {'d', std::nullopt, proceed}, {'d', std::nullopt, ask},
  };
  AutomaticDownloads downloads;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.event == 'i') downloads.user_input();
    if (step.event == 'd') {
      EXPECT_EQ(downloads.decide(step.kept), step.decision) << "step " << i;
    }
  }
  // Kept answers are stored under their own name.
  SitePermissionStore store;
  store.remember("https://a.example", SiteCapability::automatic_downloads, SiteAnswer::block);
  EXPECT_NE(store.serialise().find("\"automatic-downloads\": \"block\""), std::string::npos) << store.serialise();
  EXPECT_EQ(SitePermissionStore::parse(store.serialise()), store);
}

}  // namespace
}  // namespace corvander
