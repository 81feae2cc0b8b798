# Script mode: writes INPUT as a constexpr byte array NAME into the header OUTPUT.
file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated at build time. Do not edit.
#pragma once
#include <span>
#include <cstdint>
namespace corvander {
inline constexpr std::uint8_t ${NAME}_bytes[] = {
${_bytes}
};
inline constexpr std::span<const std::uint8_t> ${NAME}{${NAME}_bytes};
}  // namespace corvander
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
