# Values the library shares with the DRM agent. Each deployment sets them to its agent's
# values at configure time (cmake -D...); the code sees them only through the generated
# header ${CMAKE_BINARY_DIR}/generated/SharedValues.h.

set(ZED_ADE_STORE_KEY "mubqatsyhnegoxi" CACHE STRING
    "Key of the agent's ADE policy store (printable ASCII, at least 1 character)")
set(ZED_LOCK_NAME_KEY "dRzLk209" CACHE STRING
    "Key from which the policy lock's name is derived (exactly 8 printable ASCII characters)")
set(ZED_STORE_CHECK_VALUE "ZDRCHECK" CACHE STRING
    "Key-check value of the secure store's mark (exactly 8 printable ASCII characters)")

# Printable ASCII only: the values are bytes of the agent's formats, the same whatever the
# code page of the machine. A length of 0 accepts any non-empty value.
function(zed_check_shared_value name len_wanted)
  string(LENGTH "${${name}}" len)
  if(NOT "${${name}}" MATCHES "^[ -~]+$")
    message(FATAL_ERROR "${name} must be a non-empty text of printable ASCII characters")
  endif()
  if(len_wanted GREATER 0 AND NOT len EQUAL len_wanted)
    message(FATAL_ERROR "${name} must be exactly ${len_wanted} characters long, not ${len}")
  endif()
endfunction()

zed_check_shared_value(ZED_ADE_STORE_KEY 0)
zed_check_shared_value(ZED_LOCK_NAME_KEY 8)
zed_check_shared_value(ZED_STORE_CHECK_VALUE 8)

# The text of a C string literal for a value.
function(zed_c_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

zed_c_literal(ZED_ADE_STORE_KEY_LITERAL "${ZED_ADE_STORE_KEY}")
# The lock-name key goes into the code as two 4-byte pieces, joined only at run time.
string(SUBSTRING "${ZED_LOCK_NAME_KEY}" 0 4 _zed_lock_key_first)
string(SUBSTRING "${ZED_LOCK_NAME_KEY}" 4 4 _zed_lock_key_second)
zed_c_literal(ZED_LOCK_NAME_KEY_FIRST_LITERAL "${_zed_lock_key_first}")
zed_c_literal(ZED_LOCK_NAME_KEY_SECOND_LITERAL "${_zed_lock_key_second}")
zed_c_literal(ZED_STORE_CHECK_VALUE_LITERAL "${ZED_STORE_CHECK_VALUE}")

set(ZED_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/SharedValues.h.in ${ZED_GENERATED_DIR}/SharedValues.h @ONLY)
