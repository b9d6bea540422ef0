# Signs flash.exe in place with osslsigncode (Authenticode, SHA-256), run after linking:
#   cmake -DTOOL=osslsigncode -DEXE=flash.exe -DPKCS12=key.p12 -DPASSWORD_FILE=file
#         [-DTIMESTAMP_URL=url] -P sign.cmake
# The password is read by osslsigncode from PASSWORD_FILE (-readpass): it is never on a command
# line, in the cache or in the log. The signature goes to a temporary file that then replaces EXE;
# on any failure EXE is removed too, so that no unsigned or half-signed exe is left behind to be
# taken for a signed one (the next build links it again).
# A time-stamping server that takes the request and never answers would hold osslsigncode (and
# the build) for ever: it gets TIMESTAMP_SECONDS, far more than a working server needs.
set(tmp "${EXE}.signing")
set(TIMESTAMP_SECONDS 30)

function(fail why)
  file(REMOVE "${EXE}" "${tmp}")
  message(FATAL_ERROR "Signing failed: ${why}\n${EXE} has been removed.")
endfunction()

if(NOT EXISTS "${PKCS12}")
  fail("SIGN_PKCS12 not found: ${PKCS12}")
endif()
if(NOT EXISTS "${PASSWORD_FILE}")
  fail("SIGN_PASSWORD_FILE not found: ${PASSWORD_FILE}")
endif()

# A time-stamping server that takes the request and never answers would hold the build for ever.
set(timestamp)
set(limit)
if(TIMESTAMP_URL)
  set(timestamp -ts "${TIMESTAMP_URL}")
  set(limit TIMEOUT ${TIMESTAMP_SECONDS})
endif()
file(REMOVE "${tmp}")
execute_process(
  COMMAND "${TOOL}" sign -pkcs12 "${PKCS12}" -readpass "${PASSWORD_FILE}" -h sha256 ${timestamp}
          -in "${EXE}" -out "${tmp}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out ${limit})
if(NOT rc EQUAL 0 OR NOT EXISTS "${tmp}")
  if(out MATCHES "Wrong password|mac verify failure")
    fail("wrong password in ${PASSWORD_FILE} for ${PKCS12}")
  endif()
  if(rc MATCHES "timeout")
    fail("no timestamp from ${TIMESTAMP_URL}: the time-stamping server did not answer within ${TIMESTAMP_SECONDS} s")
  endif()
  if(out MATCHES "timestamping failed")
    fail("no timestamp from ${TIMESTAMP_URL}: the time-stamping server gave none.\nosslsigncode: ${out}")
  endif()
  fail("osslsigncode: ${out}")
endif()
file(RENAME "${tmp}" "${EXE}")
message(STATUS "Signed ${EXE} (SHA-256)")
