# Values the library shares with the DRM agent. Each deployment sets them to its agent's
# values at configure time (cmake -D...), as text or, for any bytes, as hexadecimal digits
# (the _HEX form, which takes the place of the text form when set); the code sees them
# only through the generated header ${CMAKE_BINARY_DIR}/generated/SharedValues.h. Messages
# name a setting, never its value.

set(ZED_ADE_STORE_KEY "mubqatsyhnegoxi" CACHE STRING
    "Key of the agent's ADE policy store (printable ASCII, at least 1 character)")
set(ZED_ADE_STORE_KEY_HEX "" CACHE STRING
    "The store key as hexadecimal digits, two per byte, no 00 byte (the key is text up to its terminator)")
set(ZED_LOCK_NAME_KEY "dRzLk209" CACHE STRING
    "Key from which the policy lock's name is derived (exactly 8 printable ASCII characters)")
set(ZED_LOCK_NAME_KEY_HEX "" CACHE STRING
    "The lock-name key as hexadecimal digits: exactly 8 bytes, no 00 byte (the key is text up to its terminator)")
set(ZED_STORE_CHECK_VALUE "ZDRCHECK" CACHE STRING
    "Key-check value of the secure store's mark (exactly 8 printable ASCII characters)")
set(ZED_STORE_CHECK_VALUE_HEX "" CACHE STRING
    "The key-check value as hexadecimal digits: exactly 8 bytes, any bytes")

# The bytes of the shared value NAME as upper-case hexadecimal digits in OUT: from NAME_HEX
# when that is set, else from the text NAME, which must be printable ASCII, the same bytes
# whatever the code page of the machine. LENGTH 0 accepts any length from 1 byte; TEXT_BYTES
# refuses a 00 byte, for values that the code takes as text up to its terminator.
function(zed_shared_value_hex name len_wanted kind out)
  if(NOT "${${name}_HEX}" STREQUAL "")
    set(form ${name}_HEX)
    if(NOT "${${name}_HEX}" MATCHES "^([0-9A-Fa-f][0-9A-Fa-f])+$")
      message(FATAL_ERROR "${form} must be hexadecimal digits, two for each byte")
    endif()
    string(TOUPPER "${${name}_HEX}" hex)
  else()
    set(form ${name})
    if(NOT "${${name}}" MATCHES "^[ -~]+$")
      message(FATAL_ERROR "${form} must be a non-empty text of printable ASCII characters (or set ${name}_HEX)")
    endif()
    string(HEX "${${name}}" hex)
    string(TOUPPER "${hex}" hex)
  endif()
  string(LENGTH "${hex}" cch)
  math(EXPR len "${cch} / 2")
  if(len_wanted GREATER 0 AND NOT len EQUAL len_wanted)
    message(FATAL_ERROR "${form} must be exactly ${len_wanted} bytes long, not ${len}")
  endif()
  string(REGEX MATCHALL ".." pairs "${hex}")
  list(FIND pairs "00" ofs_nul)
  if(kind STREQUAL "TEXT_BYTES" AND NOT ofs_nul EQUAL -1)
    message(FATAL_ERROR "${form} must not hold a 00 byte: the code takes the value as text up to its terminator")
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# A C string literal of bytes given as hexadecimal digits, every byte as a three-digit
# octal escape, which no following character can lengthen.
function(zed_c_literal out hex)
  string(REGEX MATCHALL ".." pairs "${hex}")
  set(literal "")
  foreach(pair IN LISTS pairs)
    math(EXPR byte "0x${pair}")
    math(EXPR d2 "${byte} / 64")
    math(EXPR d1 "${byte} / 8 % 8")
    math(EXPR d0 "${byte} % 8")
    string(APPEND literal "\\${d2}${d1}${d0}")
  endforeach()
  set(${out} "\"${literal}\"" PARENT_SCOPE)
endfunction()

zed_shared_value_hex(ZED_ADE_STORE_KEY 0 TEXT_BYTES _zed_store_key)
zed_shared_value_hex(ZED_LOCK_NAME_KEY 8 TEXT_BYTES _zed_lock_key)
zed_shared_value_hex(ZED_STORE_CHECK_VALUE 8 ANY_BYTES _zed_check_value)

zed_c_literal(ZED_ADE_STORE_KEY_LITERAL "${_zed_store_key}")
# The lock-name key goes into the code as two 4-byte pieces, joined only at run time.
string(SUBSTRING "${_zed_lock_key}" 0 8 _zed_lock_key_first)
string(SUBSTRING "${_zed_lock_key}" 8 8 _zed_lock_key_second)
zed_c_literal(ZED_LOCK_NAME_KEY_FIRST_LITERAL "${_zed_lock_key_first}")
zed_c_literal(ZED_LOCK_NAME_KEY_SECOND_LITERAL "${_zed_lock_key_second}")
zed_c_literal(ZED_STORE_CHECK_VALUE_LITERAL "${_zed_check_value}")

set(ZED_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/SharedValues.h.in ${ZED_GENERATED_DIR}/SharedValues.h @ONLY)
