/*
 * Builds the texts for fatal, startup and window failures; only the fatal report is also written
 * out, to standard error, from the same line the formatter returns.
 */
#include "fatal.h"

#include <cstdio>

namespace corvander {

std::string format_fatal_report(std::string_view thread_name, const std::source_location& where,
                                std::string_view message) {
  std::string line = "thread '";
  line += thread_name;
  line += "' failed at ";
  line += where.file_name();
  line += ':';
  line += std::to_string(where.line());
  line += ':';
  line += std::to_string(where.column());
  line += ": ";
  // Replaced character by character, so a CR LF pair becomes two spaces.
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

void write_fatal_report(std::string_view thread_name, const std::source_location& where,
                        std::string_view message) {
  std::string line = format_fatal_report(thread_name, where, message);
  line += '\n';
  // The line feed is already in the string, so report and ending go out in one call, by length
  // rather than up to a zero byte.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string startup_failure_message(std::string_view description) {
  std::string text(startup_failure_text);
  text += ": ";
  text += description;
  return text;
}

std::string window_failure_message(std::string_view description) {
  return std::string(window_failure_text) + std::string(description);
}

}  // namespace corvander
