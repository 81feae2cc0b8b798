# Builds the asset table: the named files of shell/ (and nothing else that
# may lie there) are compressed with Brotli (RFC 7932) at build time and
# compiled into the executable as byte arrays.
function(corvander_embed_assets target source_dir)
  set(_files ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  set(_deps)
  foreach(_f IN LISTS _files)
    list(APPEND _deps ${source_dir}/${_f})
  endforeach()
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE_DIR=${source_dir}
      "-DFILES=${_files}"
      -DOUTPUT=${_out}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/assets
      -DBROTLI=${BROTLI_TOOL}
      -DSTAND_URL=${CORVANDER_STAND_URL}
      -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    DEPENDS ${_deps} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    COMMENT "Compressing and embedding shell/"
    VERBATIM)
  add_library(${target} STATIC ${_out})
  target_link_libraries(${target} PUBLIC corvander_core)
  # The page as it is embedded (with the stand address of a test build), for tests.
  set(CORVANDER_EMBEDDED_PAGE ${CMAKE_CURRENT_BINARY_DIR}/assets/index.html PARENT_SCOPE)
endfunction()
