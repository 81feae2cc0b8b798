/*
 * Works out the file names, notice texts and notice order for downloads, as plain functions that
 * keep no state between calls. A suggested name is first cleaned and trimmed, then numbered when
 * it is taken; both steps find the extension the same way. For the notices, one function ranks
 * them for the screen, another picks the ended ones to drop, and the summary line covers those not
 * shown plus the dropped ones that the caller has counted.
 */
#include "downloads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "local_pages.h"

namespace corvander {
namespace {

constexpr std::size_t longest_name = 200;  // bytes; file systems allow 255

// Extensions that are two parts, so that the number goes before both.
constexpr std::array double_extensions{".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"};

// Where the extension starts in `name` (its size when there is none). A
// leading dot starts no extension.
std::size_t extension_start(std::string_view name) {
  // Tried before the last dot, which would split "a.tar.gz" at 5 instead of 1. The name must be
  // longer than the ending, so that something is left in front of it.
  for (std::string_view twice : double_extensions)
    if (name.size() > twice.size() && name.ends_with(twice)) return name.size() - twice.size();
  const auto dot = name.rfind('.');
  // ".profile" returns its size, 8: the whole name is the stem.
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so the end moves back to the lead byte, which is left out too. "aé" is 61 C3 A9;
  // cut to 2 bytes, the end moves from 2 to 1 and "a" remains.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Unicode's bidirectional controls (UAX #9: the marks, embeddings,
// overrides and isolates) as UTF-8: in a file name they make
// "gnp.exe" read as "exe.png". The length of the one `text` starts with, or 0.
std::size_t bidi_control_length(std::string_view text) {
  constexpr std::array<std::string_view, 12> controls{"\u061C", "\u200E", "\u200F", "\u202A",
                                                      "\u202B", "\u202C", "\u202D", "\u202E",
                                                      "\u2066", "\u2067", "\u2068", "\u2069"};
  for (std::string_view control : controls)
    if (text.starts_with(control)) return control.size();
  return 0;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  // The last component, whichever separator the name uses.
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, and the test below would
    // drop them as control characters.
    const auto byte = static_cast<unsigned char>(suggested[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (const std::size_t length = bidi_control_length(suggested.substr(i))) {
      // One less than the length, since the loop's own increment skips the last byte.
      i += length - 1;
      continue;
    }
    name += suggested[i];
  }
  // Spaces and dots at either end hide a file or vanish on other systems.
  const auto first = name.find_first_not_of(". ");
  // Nothing but dots and spaces is left, or nothing at all. Past this point the name holds another
  // character, so the search from the end below cannot fail.
  if (first == std::string::npos) return "download";
  name.erase(0, first);
  name.erase(name.find_last_not_of(". ") + 1);
  if (name.size() > longest_name) {
    const std::size_t ext = extension_start(name);
    // An extension over 20 bytes, dot included, counts as part of the name and is cut with it, so
    // the stem has at least 180 bytes of room. A 250-byte ASCII name ending in ".tar.gz" keeps 193
    // bytes of stem and those 7.
    std::string extension = ext < name.size() && name.size() - ext <= 20 ? name.substr(ext) : std::string();
    name = std::string(cut_utf8(name, longest_name - extension.size())) + extension;
  }
  return name;
}

std::string numbered_file_name(std::string_view name, int n) {
  if (n <= 0) return std::string(name);
  const std::size_t ext = extension_start(name);
  // Without an extension the second part is empty and the number comes last.
  return std::string(name.substr(0, ext)) + " (" + std::to_string(n) + ")" + std::string(name.substr(ext));
}

DownloadNotice download_notice(std::string_view language_tag, DownloadState state, std::string_view file_name,
                               std::string_view folder_name, int percent, std::string_view error) {
  const bool russian = speaks_russian(language_tag);
  const std::string file(file_name);
  const std::string folder(folder_name);
  std::string message;
  switch (state) {
    case DownloadState::running:
      message = (russian ? "Загрузка " : "Downloading ") + file;
      // A negative percent means unknown and adds nothing.
      if (percent >= 0) message += " — " + std::to_string(std::clamp(percent, 0, 100)) + "%";
      break;
    case DownloadState::done:
      message = russian ? "Файл " + file + " сохранён в папке «" + folder + "»" : file + " saved in " + folder;
      break;
    case DownloadState::failed:
      message = russian ? "Не удалось загрузить " + file : file + " could not be downloaded";
      if (!error.empty()) message += ": " + std::string(error);
      break;
    case DownloadState::unopened:
      message = russian ? "Не удалось открыть " + file : file + " could not be opened";
      if (!error.empty()) message += ": " + std::string(error);
      break;
    case DownloadState::blocked:
      message = russian ? "Файл " + file + " не загружен: сайту не разрешено самому загружать несколько файлов"
                        : file + " was not downloaded: the site may not download several files by itself";
      break;
  }
  if (russian)
    return {.language = "ru", .message = message, .open = "Открыть", .show_in_folder = "Показать в папке",
            .close = "Закрыть"};
  return {.language = "en", .message = message, .open = "Open", .show_in_folder = "Show in folder",
          .close = "Close"};
}

std::vector<std::size_t> notices_by_claim(std::span<const DownloadFacts> notices) {
  const auto rank = [](DownloadState state) {
    switch (state) {
      case DownloadState::failed:
      case DownloadState::unopened:
      case DownloadState::blocked:
        return 0;
      case DownloadState::running:
        return 1;
      case DownloadState::done:
        break;
    }
    return 2;
  };
  std::vector<std::size_t> order(notices.size());
  // The sort has to be stable to keep this order within a rank. For done, failed, running, failed
  // the indices start as 3, 2, 1, 0 and end as 3, 1, 2, 0.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;  // newest first
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(notices[a].state) < rank(notices[b].state); });
  return order;
}

std::vector<std::size_t> notices_past_keeping(std::span<const DownloadState> states) {
  const auto kind_kept = [](DownloadState state) -> std::size_t {
    switch (state) {
      case DownloadState::done:
        return saved_notices_kept;
      case DownloadState::failed:
      case DownloadState::unopened:
        return failed_notices_kept;
      case DownloadState::blocked:
        return refused_notices_kept;
      case DownloadState::running:
        break;
    }
    return SIZE_MAX;
  };
  // Newest first, counting each kind as it is met.
  std::size_t saved = 0, failed = 0, refused = 0;
  std::vector<std::size_t> past;
  // Tests before it decrements, so the unsigned index reaches 0 without wrapping and an empty list
  // is skipped.
  for (std::size_t i = states.size(); i-- > 0;) {
    // Failed and unopened share one counter, and so one allowance. Running has none, and the null
    // pointer skips it below.
    std::size_t* seen = states[i] == DownloadState::done      ? &saved
                        : states[i] == DownloadState::blocked ? &refused
                        : states[i] == DownloadState::running ? nullptr
                                                              : &failed;
    // Counts the notice before comparing. With three saved ones kept, five done at 0 to 4 count 1,
    // 2, 3 at indices 4, 3, 2; then 1 and 0 exceed the limit and are listed as 1, 0, which the
    // reversal turns into 0, 1.
    if (seen && ++*seen > kind_kept(states[i])) past.push_back(i);
  }
  std::reverse(past.begin(), past.end());
  return past;
}

std::string download_summary(std::string_view language_tag, std::span<const DownloadFacts> not_shown,
                             DownloadsCounted counted) {
  const bool russian = speaks_russian(language_tag);
  std::size_t failed = counted.failed, blocked = counted.blocked;
  std::int64_t received = 0, total = 0;
  for (const DownloadFacts& facts : not_shown) {
    if (facts.state == DownloadState::failed) ++failed;
    if (facts.state == DownloadState::blocked) ++blocked;
    if (facts.state == DownloadState::running && facts.total > 0) {
      // Clamped so that a download that received more than announced cannot lift the sum past its
      // total. Summing bytes weighs files by size: 50 of 100 and 0 of 300 give 12%, not 25%.
      received += std::clamp<std::int64_t>(facts.received, 0, facts.total);
      total += facts.total;
    }
  }
  // The dropped notices are not in `not_shown`, so adding them counts nothing twice.
  const std::size_t count = not_shown.size() + counted.failed + counted.blocked;
  std::string line;
  if (russian) {
    // Russian counts three ways: 1 загрузка, 2–4 загрузки, 5–20 загрузок.
    const std::size_t tens = count % 100, units = count % 10;
    // 11 to 14 must be tested before the last digit: 12 ends in 2 yet takes "загрузок", as does
    // 111, while 21 takes "загрузка".
    const char* noun = tens >= 11 && tens <= 14 ? "загрузок"
                       : units == 1             ? "загрузка"
                       : units >= 2 && units <= 4 ? "загрузки"
                                                  : "загрузок";
    line = "Ещё " + std::to_string(count) + " " + noun;
  } else {
    line = std::to_string(count) + (count == 1 ? " more download" : " more downloads");
  }
  // Multiplies before dividing, since the integer quotient alone would be 0 until the end. The
  // result rounds down: 199 of 200 shows 99%.
  if (total > 0) line += " — " + std::to_string(static_cast<int>(received * 100 / total)) + "%";
  if (failed > 0) line += ", " + std::to_string(failed) + (russian ? " с ошибкой" : " failed");
  if (blocked > 0) line += ", " + std::to_string(blocked) + (russian ? " заблокировано" : " blocked");
  return line;
}

}  // namespace corvander
