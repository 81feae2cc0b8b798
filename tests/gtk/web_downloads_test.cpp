// The GTK backend's download bookkeeping, built with AddressSanitizer:
// answers that come late (Open's launch failing) against records that the
// column may let go of meanwhile.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "web_downloads.h"

namespace corvander::gtk {

class WebDownloadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  // A download as WebKit's signals leave it once it has ended.
  static std::uint64_t ended(WebDownloads& downloads, DownloadState state, const std::string& name) {
    auto held = std::make_unique<WebDownloads::Download>();
    held->owner = &downloads;
    held->id = ++downloads.last_id_;
    held->file_name = name;
    held->path = "/nonexistent/Downloads/" + name;
    held->state = state;
    held->announced = true;
    const std::uint64_t id = held->id;
    downloads.downloads_.push_back(std::move(held));
    downloads.let_go_of_the_oldest();
    return id;
  }

  // Open's launch reports its failure, as its callback does: through the
  // owner, found again by id.
  static void open_fails_late(WebDownloads& downloads, std::uint64_t id) {
    if (WebDownloads::Download* opened = WebDownloads::find(downloads.alive_, id))
      opened->owner->open_failed(*opened, "no terminal to run it in");
  }

  static bool holds(WebDownloads& downloads, std::uint64_t id) { return downloads.find(id) != nullptr; }
  static DownloadsCounted counted(const WebDownloads& downloads) { return downloads.counted_; }
};

TEST_F(WebDownloadsTest, a_late_open_failure_behind_ten_newer_failures_is_counted_and_read_no_more) {
  WebDownloads downloads("en");
  const std::uint64_t saved = ended(downloads, DownloadState::done, "setup.sh");
  std::uint64_t newest = 0;
  for (int i = 0; i < 10; ++i) newest = ended(downloads, DownloadState::failed, "part" + std::to_string(i) + ".zip");
  ASSERT_TRUE(holds(downloads, saved));
  // Now the oldest failure of eleven: its record goes as it is told.
  open_fails_late(downloads, saved);
  EXPECT_FALSE(holds(downloads, saved));
  EXPECT_TRUE(holds(downloads, newest));
  EXPECT_EQ(counted(downloads).failed, 1u);

  // A failure that still has room keeps its notice.
  WebDownloads few("en");
  const std::uint64_t opened = ended(few, DownloadState::done, "notes.txt");
  ended(few, DownloadState::failed, "part.zip");
  open_fails_late(few, opened);
  EXPECT_TRUE(holds(few, opened));
  EXPECT_EQ(counted(few).failed, 0u);
}

}  // namespace corvander::gtk
