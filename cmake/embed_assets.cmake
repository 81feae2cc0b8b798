# Script mode: compress each shell file with the brotli tool and write a C++
# source holding the blobs and the table of asset keys.
file(MAKE_DIRECTORY ${WORK_DIR})
set(_decls "")
set(_entries "")
set(_index 0)
foreach(_f IN LISTS FILES)
  set(_src ${SOURCE_DIR}/${_f})
  set(_plain ${WORK_DIR}/${_f})
  get_filename_component(_dir ${_plain} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  if(_f STREQUAL "index.html" AND NOT STAND_URL STREQUAL "")
    file(READ ${_src} _page)
    string(REGEX REPLACE "const STAND = \"[^\"]*\"" "const STAND = \"${STAND_URL}\"" _replaced "${_page}")
    if(_replaced STREQUAL _page)
      message(FATAL_ERROR "the start page has no STAND constant to replace")
    endif()
    file(WRITE ${_plain} "${_replaced}")
  else()
    configure_file(${_src} ${_plain} COPYONLY)
  endif()
  execute_process(COMMAND ${BROTLI} --force --best --stdout ${_plain}
    OUTPUT_FILE ${_plain}.br RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${_f}")
  endif()
  file(READ ${_plain}.br _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _decls "alignas(8) constexpr std::uint8_t blob_${_index}[] = {\n${_bytes}\n};\n")
  string(APPEND _entries "    {\"/${_f}\", blob_${_index}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from shell/ at build time. Do not edit.
#include \"assets.h\"

namespace corvander {
namespace {
${_decls}
constexpr AssetBlob embedded_blobs[] = {
${_entries}};
}  // namespace

AssetTable embedded_assets() { return AssetTable{embedded_blobs}; }
}  // namespace corvander
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
