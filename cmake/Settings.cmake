# Protocol constants and secrets that come with the build, each defined once
# here. The values below are placeholders: a release build passes the real ones
# with -D on the configure line (they must match the base units and dongles).
# The simulator is built from the same header, so tests always agree with it.

set(_qv_placeholder_scramble_key "0x5A,0x3C,0x91,0x07,0xE4,0x68,0x2B,0xD3,0x4F,0xA6,0x1D,0x72,0xC8")
set(_qv_placeholder_record_key "QuorvexPlaceholderRecordKey32chr")
set(_qv_placeholder_record_iv "QvxPlaceholderIV")

set(QUORVEX_MAKER_SCRAMBLE_KEY "${_qv_placeholder_scramble_key}"
    CACHE STRING "The 13 bytes of the receiver protocol's XOR scramble key (comma-separated C literals)")
set(QUORVEX_DEFAULT_DEVICE_PASSWORD "000000"
    CACHE STRING "The base unit's default device password (six digits)")
set(QUORVEX_AUTO_CONNECT_PASSWORD "QvxAut"
    CACHE STRING "Password used for the automatic connection (six characters)")
set(QUORVEX_CONFIG_FILE_AES_KEY "${_qv_placeholder_record_key}"
    CACHE STRING "AES-256 key of the dongle's configuration record (32 characters)")
set(QUORVEX_CONFIG_FILE_AES_IV "${_qv_placeholder_record_iv}"
    CACHE STRING "AES IV of the dongle's configuration record (16 characters)")
set(QUORVEX_TRANSMITTER_VID "0x1209"
    CACHE STRING "USB vendor id of the transmitter dongle")

set(QUORVEX_BASE_UNIT_WIFI_ADDRESS "192.168.49.1"
    CACHE STRING "The base unit's default address on its own Wi-Fi network (shown in the interface texts and the version notice's link)")
set(QUORVEX_VIEWER_KEY_PREFIX "QvxViewPre"
    CACHE STRING "Text before the token in the viewer's page key (10 characters)")
set(QUORVEX_VIEWER_KEY_SUFFIX "QvxViewSuf"
    CACHE STRING "Text after the token in the viewer's page key (10 characters)")
# The win64 (test) preset names the throw-away signer its tests sign with
# (cmake/Testing.cmake); a release build passes the real publisher's name.
set(QUORVEX_CODE_PUBLISHER "Quorvex Placeholder Publisher"
    CACHE STRING "Signer that downloaded or dongle-carried Windows programs must be signed by: the simple display name (subject common name) of its code-signing certificate")
set(QUORVEX_MAC_TEAM_ID "QVXTEAM000"
    CACHE STRING "Code-signing team identifier that a dongle-carried macOS application must carry")

string(REPLACE "," ";" _qv_key_list "${QUORVEX_MAKER_SCRAMBLE_KEY}")
list(LENGTH _qv_key_list _qv_key_len)
if(NOT _qv_key_len EQUAL 13)
  message(FATAL_ERROR "QUORVEX_MAKER_SCRAMBLE_KEY must have 13 bytes, has ${_qv_key_len}")
endif()
foreach(_qv_check IN ITEMS "DEFAULT_DEVICE_PASSWORD;6" "AUTO_CONNECT_PASSWORD;6" "CONFIG_FILE_AES_KEY;32" "CONFIG_FILE_AES_IV;16" "VIEWER_KEY_PREFIX;10" "VIEWER_KEY_SUFFIX;10")
  list(GET _qv_check 0 _qv_name)
  list(GET _qv_check 1 _qv_want)
  string(LENGTH "${QUORVEX_${_qv_name}}" _qv_have)
  if(NOT _qv_have EQUAL _qv_want)
    message(FATAL_ERROR "QUORVEX_${_qv_name} must have ${_qv_want} characters, has ${_qv_have}")
  endif()
endforeach()

# Whether the build keeps the placeholder scramble key and record key: the
# known-answer tests' literal bytes are made for those and skip otherwise.
set(QUORVEX_PLACEHOLDER_SCRAMBLE_KEY 0)
if("${QUORVEX_MAKER_SCRAMBLE_KEY}" STREQUAL "${_qv_placeholder_scramble_key}")
  set(QUORVEX_PLACEHOLDER_SCRAMBLE_KEY 1)
endif()
set(QUORVEX_PLACEHOLDER_RECORD_KEY 0)
if("${QUORVEX_CONFIG_FILE_AES_KEY}" STREQUAL "${_qv_placeholder_record_key}" AND
   "${QUORVEX_CONFIG_FILE_AES_IV}" STREQUAL "${_qv_placeholder_record_iv}")
  set(QUORVEX_PLACEHOLDER_RECORD_KEY 1)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/quorvex/build_settings.h @ONLY)
add_library(quorvex_settings INTERFACE)
target_include_directories(quorvex_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
