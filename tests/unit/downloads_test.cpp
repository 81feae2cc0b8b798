#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "downloads.h"

namespace corvander {
namespace {

TEST(Downloads, a_suggested_name_stays_inside_the_folder_and_readable) {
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
      {std::string(300, 'a') + ".zip", std::string(196, 'a') + ".zip"},
  };
  for (const auto& [suggested, name] : cases) EXPECT_EQ(download_file_name(suggested), name) << suggested;
  // A cut never splits a character.
  std::string long_russian;
  for (int i = 0; i < 150; ++i) long_russian += "ж";
  const std::string cut = download_file_name(long_russian);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 2, 0u) << "a two-byte letter was split";
}

TEST(Downloads, a_taken_name_gets_a_number_before_its_extension) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"replay.bin", 0, "replay.bin"},       {"replay.bin", 1, "replay (1).bin"},
      {"replay.bin", 12, "replay (12).bin"}, {"archive.tar.gz", 2, "archive (2).tar.gz"},
      {"README", 3, "README (3)"},           {"v1.2.3.zip", 1, "v1.2.3 (1).zip"},
  };
  for (const auto& [name, n, numbered] : cases) EXPECT_EQ(numbered_file_name(name, n), numbered) << name << n;
}

TEST(Downloads, the_notice_names_the_file_and_folder_in_the_pages_language) {
  using enum DownloadState;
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
  EXPECT_EQ(download_notice("en", done, "a", "b").open, "Open");
  EXPECT_EQ(download_notice("ru", done, "a", "b").show_in_folder, "Показать в папке");
}

}  // namespace
}  // namespace corvander
