file(SIZE ${FILE} _bytes)
math(EXPR _kib "${_bytes} / 1024")
message(STATUS "stripped executable: ${_bytes} bytes (${_kib} KiB)")
