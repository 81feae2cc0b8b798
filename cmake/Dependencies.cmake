# Brotli's decoder: Debian's libbrotli-dev on Linux; for the mingw target it is
# built from Debian's source package by the setup script (see .ci/setup-mingw).
if(CMAKE_CROSSCOMPILING)
  find_path(BROTLI_INCLUDE_DIR brotli/decode.h REQUIRED)
  find_library(BROTLI_DEC_LIB NAMES brotlidec-static brotlidec REQUIRED)
  find_library(BROTLI_COMMON_LIB NAMES brotlicommon-static brotlicommon REQUIRED)
  add_library(brotli_dec INTERFACE)
  target_include_directories(brotli_dec INTERFACE ${BROTLI_INCLUDE_DIR})
  target_link_libraries(brotli_dec INTERFACE ${BROTLI_DEC_LIB} ${BROTLI_COMMON_LIB})
else()
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(brotli_dec INTERFACE)
  target_link_libraries(brotli_dec INTERFACE PkgConfig::BROTLIDEC)
endif()

# nlohmann/json is header-only. Only its own include folder is added: adding
# /usr/include to a mingw build would pull the host's C library headers in.
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann_include)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/nlohmann_include/nlohmann)
  file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann
       ${CMAKE_BINARY_DIR}/nlohmann_include/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/nlohmann_include)

find_program(BROTLI_TOOL brotli REQUIRED)
