#pragma once
// The one-line report of a fatal failure. Ending the process afterwards is
// the backend's job (fail-fast on Windows, abort elsewhere).

#include <source_location>
#include <string>
#include <string_view>

namespace corvander {

inline constexpr std::string_view startup_failure_text = "Corvander: не удалось запустить приложение";
inline constexpr std::string_view window_failure_text = "Failed to setup app: ";

// "thread 'main' panicked at src/lib.cpp:42:7: message", one line: any line
// break in the message is written as a space.
std::string format_fatal_report(std::string_view thread_name, const std::source_location& where,
                                std::string_view message);

// Writes the report and a line feed to standard error and flushes it.
void write_fatal_report(std::string_view thread_name, const std::source_location& where,
                        std::string_view message);

std::string startup_failure_message(std::string_view description);
std::string window_failure_message(std::string_view description);

}  // namespace corvander
