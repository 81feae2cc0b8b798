#pragma once
// Downloads as the user meets them: where a file lands, under what name
// (never over another file), and what the notice says while it comes in,
// once it is there, or when it failed. The backend saves the file, watches
// the folder and shows the notice.

#include <string>
#include <string_view>

namespace corvander {

// The name a file is saved under, from the name the server or the page
// suggests: only its last path component, without control characters or a
// leading dot, and never "", "." or ".." ("download" instead). Trimmed to
// 200 bytes, whole UTF-8 sequences only, keeping the extension.
std::string download_file_name(std::string_view suggested);

// The n-th alternative when `name` is taken: "replay (1).bin",
// "archive (2).tar.gz", "README (3)". n = 0 is the name itself.
std::string numbered_file_name(std::string_view name, int n);

enum class DownloadState { running, done, failed };

// The notice's texts, in the page's language (Russian for ru, uk, be and
// kk, English otherwise).
struct DownloadNotice {
  std::string_view language;  // "ru" or "en"
  std::string message;        // names the file, and the folder once it is there
  std::string_view open;      // the file
  std::string_view show_in_folder;
  std::string_view close;
};
// `percent` is shown while running when it is known (0 to 100); `error` is
// the engine's own text of a failure, added as it is.
DownloadNotice download_notice(std::string_view language_tag, DownloadState state, std::string_view file_name,
                               std::string_view folder_name, int percent = -1, std::string_view error = {});

}  // namespace corvander
