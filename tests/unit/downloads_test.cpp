/*
 * Checks the rules behind downloads against tables of inputs and exact expected text: turning a
 * suggested name into a file name, numbering a taken name, wording a notice, and deciding which
 * notices get a place, which are dropped and how the rest are summed up. The calls get their facts
 * as arguments and share no state between cases, so rows can be added freely. Lists of downloads
 * run oldest first, and index results are positions in the list passed in.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "downloads.h"

namespace corvander {
namespace {

// Both slash kinds count as separators and only the last part survives, so "../../.bashrc" first
// becomes ".bashrc" and then loses its leading dot. Control and text-direction characters are
// dropped rather than replaced. When nothing is left, the name falls back to "download".
TEST(Downloads, a_suggested_name_stays_inside_the_folder_and_readable) {
  // The last row fixes the length limit: 300 letters plus ".zip" come back as 196 letters plus the
  // 4 bytes of ".zip", 200 bytes in all. The cut is taken from the stem so that the extension
  // survives.
  const std::pair<std::string, std::string> cases[] = {
      {"replay.bin", "replay.bin"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {".hidden", "hidden"},
      {"trailing. ", "trailing"},
      {"отчёт.pdf", "отчёт.pdf"},
      {"photo\u202Egnp.exe", "photognp.exe"},
      {"\u2067a\u2069\u200F.txt", "a.txt"},
      {std::string(300, 'a') + ".zip", std::string(196, 'a') + ".zip"},
  };
  for (const auto& [suggested, name] : cases) EXPECT_EQ(download_file_name(suggested), name) << suggested;
  // A cut never splits a character.
  std::string long_russian;
  // Each "ж" takes two bytes in UTF-8, so the name is 300 bytes long and has to be cut.
  for (int i = 0; i < 150; ++i) long_russian += "ж";
  const std::string cut = download_file_name(long_russian);
  EXPECT_LE(cut.size(), 200u);
  // Whole two-byte letters add up to an even size; an odd one would mean half a letter at the end.
  EXPECT_EQ(cut.size() % 2, 0u) << "a two-byte letter was split";
}

TEST(Downloads, a_taken_name_gets_a_number_before_its_extension) {
  // Zero leaves the name as it is. The number normally goes before the last dot, which keeps
  // "v1.2.3" whole, but ".tar.gz" counts as one extension. A name without a dot gets the number at
  // its end.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"replay.bin", 0, "replay.bin"},       {"replay.bin", 1, "replay (1).bin"},
      {"replay.bin", 12, "replay (12).bin"}, {"archive.tar.gz", 2, "archive (2).tar.gz"},
      {"README", 3, "README (3)"},           {"v1.2.3.zip", 1, "v1.2.3 (1).zip"},
  };
  for (const auto& [name, n, numbered] : cases) EXPECT_EQ(numbered_file_name(name, n), numbered) << name << n;
}

TEST(Downloads, the_notice_names_the_file_and_folder_in_the_pages_language) {
  using enum DownloadState;
  // A percent of -1 means unknown and leaves out the dash and figure. An empty error leaves out
  // the colon as well. The kk-KZ row gets the Russian text.
  const std::tuple<const char*, DownloadState, int, const char*, const char*> cases[] = {
      {"en-US", running, -1, "", "Downloading replay.bin"},
      {"en-US", running, 45, "", "Downloading replay.bin — 45%"},
      {"en-US", done, -1, "", "replay.bin saved in Downloads"},
      {"en-US", failed, -1, "Connection reset", "replay.bin could not be downloaded: Connection reset"},
      {"ru-RU", running, 7, "", "Загрузка replay.bin — 7%"},
      {"ru-RU", done, -1, "", "Файл replay.bin сохранён в папке «Downloads»"},
      {"kk-KZ", failed, -1, "", "Не удалось загрузить replay.bin"},
  };
  for (const auto& [language, state, percent, error, message] : cases)
    EXPECT_EQ(download_notice(language, state, "replay.bin", "Downloads", percent, error).message, message);
  EXPECT_EQ(download_notice("en", unopened, "setup.sh", "", -1, "No terminal").message,
            "setup.sh could not be opened: No terminal");
  EXPECT_EQ(download_notice("ru", unopened, "setup.sh", "").message, "Не удалось открыть setup.sh");
  EXPECT_EQ(download_notice("en", blocked, "flood.bin", "").message,
            "flood.bin was not downloaded: the site may not download several files by itself");
  EXPECT_EQ(download_notice("en", done, "a", "b").open, "Open");
  EXPECT_EQ(download_notice("ru", done, "a", "b").show_in_folder, "Показать в папке");
}

TEST(Downloads, failures_claim_the_few_places_first_then_running_then_saved_newest_first) {
  using enum DownloadState;
  // Position stands for age, with index 0 the oldest. Blocked, failed and unopened rank together,
  // giving 7, 6, 5, 1; then running gives 4, 2 and done gives 3, 0.
  const std::vector<DownloadFacts> notices{{.state = done},    {.state = failed},  {.state = running},
                                           {.state = done},    {.state = running}, {.state = unopened},
                                           {.state = failed},  {.state = blocked}};
  EXPECT_EQ(notices_by_claim(notices), (std::vector<std::size_t>{7, 6, 5, 1, 4, 2, 3, 0}));
  EXPECT_TRUE(notices_by_claim({}).empty());
}

TEST(Downloads, the_summary_counts_what_is_not_shown_with_failures_apart) {
  using enum DownloadState;
  // The percentage is taken over the downloads whose total is known. With half, quarter and
  // unsized that is 75 of 200, or 37.5, shown as 37; the 500 bytes of unsized are left out, though
  // it still counts as a download.
  const DownloadFacts half{.state = running, .received = 50, .total = 100};
  const DownloadFacts unsized{.state = running, .received = 500};
  const DownloadFacts quarter{.state = running, .received = 25, .total = 100};
  const DownloadFacts lost{.state = failed};
  const DownloadFacts saved{.state = done};
  const DownloadFacts refused{.state = blocked};
  // The Russian rows cover the plural forms: 1 and 21 take the singular, 2 and 3 the second form,
  // and 5, 11 and 112 the third. A check of the last digit alone would get 11 and 112 wrong.
  const std::tuple<const char*, std::vector<DownloadFacts>, const char*> cases[] = {
      {"en", {saved}, "1 more download"},
      {"en", {half, quarter, unsized}, "3 more downloads — 37%"},
      {"en", {half, lost, lost, saved}, "4 more downloads — 50%, 2 failed"},
      {"en", {unsized, lost}, "2 more downloads, 1 failed"},
      {"en", {refused, lost, refused, saved}, "4 more downloads, 1 failed, 2 blocked"},
      {"ru", {refused, refused}, "Ещё 2 загрузки, 2 заблокировано"},
      {"ru", {saved}, "Ещё 1 загрузка"},
      {"ru", {half, lost, saved}, "Ещё 3 загрузки — 50%, 1 с ошибкой"},
      {"ru", std::vector<DownloadFacts>(5, saved), "Ещё 5 загрузок"},
      {"ru", std::vector<DownloadFacts>(11, saved), "Ещё 11 загрузок"},
      {"ru", std::vector<DownloadFacts>(21, saved), "Ещё 21 загрузка"},
      {"ru", std::vector<DownloadFacts>(112, saved), "Ещё 112 загрузок"},
  };
  for (const auto& [language, rest, line] : cases) EXPECT_EQ(download_summary(language, rest), line) << line;
  // Failures and refusals that lost their notices are still told.
  EXPECT_EQ(download_summary("en", {}, {.failed = 2, .blocked = 997}), "999 more downloads, 2 failed, 997 blocked");
  // The extra counts add to both the total and their own part: 2 listed plus 3 gives 5 downloads,
  // and 1 listed refusal plus 3 gives 4 blocked.
  EXPECT_EQ(download_summary("en", std::vector<DownloadFacts>{half, refused}, {.blocked = 3}),
            "5 more downloads — 50%, 4 blocked");
}

TEST(Downloads, ended_notices_past_the_newest_few_of_their_kind_go_oldest_first) {
  using enum DownloadState;
  // The result lists the indices to drop, oldest first. Three saved notices stay, so a fourth
  // pushes out index 0; of the eleven failures in the last row, ten stay. Running downloads are
  // not dropped, and the kinds do not use up each other's room.
  const std::tuple<std::vector<DownloadState>, std::vector<std::size_t>> cases[] = {
      {{}, {}},
      {{running, running, running, running, running}, {}},
      {{done, done, done}, {}},
      {{done, running, done, done, done}, {0}},
      // One refusal keeps its notice: the newest.
      {{blocked, blocked, running, blocked}, {0, 1}},
      {{blocked, done, failed}, {}},
      // An unopened file counts with the failures.
      {{failed, unopened, failed, failed, failed, failed, failed, failed, failed, failed, failed, blocked}, {0}},
  };
  for (const auto& [states, past] : cases) EXPECT_EQ(notices_past_keeping(states), past);
  const std::vector<DownloadState> flood(1000, blocked);
  EXPECT_EQ(notices_past_keeping(flood).size(), 999u);
}

}  // namespace
}  // namespace corvander
