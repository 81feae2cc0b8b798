# Script mode: Authenticode-signs FILE in place with osslsigncode, with the
# certificate CERT and key KEY, and an RFC 3161 timestamp from TIMESTAMP
# when given.
set(_args sign -certs ${CERT} -key ${KEY} -h sha256 -n Corvander -i https://play.pelloran.dev/)
if(TIMESTAMP)
  list(APPEND _args -ts ${TIMESTAMP})
endif()
file(REMOVE ${FILE}.signed)
execute_process(COMMAND ${OSSLSIGNCODE} ${_args} -in ${FILE} -out ${FILE}.signed
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "signing ${FILE} failed: ${_out}")
endif()
file(RENAME ${FILE}.signed ${FILE})
