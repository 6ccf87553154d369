# The shared values' settings, run through cmake/SharedValues.cmake in script mode:
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -P test_shared_values.cmake
# The hex form of the same bytes gives the same generated header as the text form; any
# bytes are accepted where the code takes them; a wrong length, a 00 byte in a value the
# code takes as text, or digits that are no bytes stop the configuration with a message
# that names the setting and not the value.
cmake_minimum_required(VERSION 3.20)

set(failures 0)
macro(fail message)
  message(SEND_ERROR "${message}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Generates the header into WORK_DIR/<label> from the settings given as -D arguments.
function(generate label result_var output_var header_var)
  set(dir ${WORK_DIR}/${label})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  # In script mode the binary folder is the working folder.
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${SOURCE_DIR}/cmake/SharedValues.cmake WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
  set(header "")
  if(EXISTS ${dir}/generated/SharedValues.h)
    file(READ ${dir}/generated/SharedValues.h header)
  endif()
  set(${header_var} "${header}" PARENT_SCOPE)
endfunction()

# The bytes of a define's octal-escaped literal in the header, as upper-case hex digits.
function(literal_hex header name out)
  string(REGEX MATCH "#define ${name} \"([\\\\0-7]*)\"" found "${header}")
  string(REGEX MATCHALL "[0-7][0-7][0-7]" octals "${CMAKE_MATCH_1}")
  set(hex "")
  foreach(octal IN LISTS octals)
    string(SUBSTRING ${octal} 0 1 d2)
    string(SUBSTRING ${octal} 1 1 d1)
    string(SUBSTRING ${octal} 2 1 d0)
    math(EXPR byte "${d2} * 64 + ${d1} * 8 + ${d0}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${byte}" 2 -1 digits)
    string(LENGTH "${digits}" cch)
    if(cch EQUAL 1)
      set(digits "0${digits}")
    endif()
    string(TOUPPER "${digits}" digits)
    string(APPEND hex "${digits}")
  endforeach()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Text and hex forms of the same bytes.
set(store_key "mubqatsyhnegoxi")
set(lock_key "dRzLk209")
set(check_value "ZDRCHECK")
generate(text result output text_header -DZED_ADE_STORE_KEY=${store_key} -DZED_LOCK_NAME_KEY=${lock_key}
         -DZED_STORE_CHECK_VALUE=${check_value})
if(NOT result EQUAL 0 OR text_header STREQUAL "")
  fail("the text forms were refused: ${output}")
endif()
string(HEX "${store_key}" store_key_hex)
string(HEX "${lock_key}" lock_key_hex)
string(HEX "${check_value}" check_value_hex)
string(TOLOWER "${check_value_hex}" check_value_hex_lower)
generate(hex result output hex_header -DZED_ADE_STORE_KEY_HEX=${store_key_hex}
         -DZED_LOCK_NAME_KEY_HEX=${lock_key_hex} -DZED_STORE_CHECK_VALUE_HEX=${check_value_hex_lower})
if(NOT result EQUAL 0)
  fail("the hex forms were refused: ${output}")
elseif(NOT hex_header STREQUAL text_header)
  fail("the hex forms of the same bytes gave another header")
endif()

# Any bytes where the code takes bytes; bytes from 0x80 in the keys.
set(any_store_key "C3A9FF806B6579")
set(any_lock_key "8081FEFF7F010203")
set(any_check_value "00FF80017F5A0044")
generate(any result output any_header -DZED_ADE_STORE_KEY_HEX=${any_store_key}
         -DZED_LOCK_NAME_KEY_HEX=${any_lock_key} -DZED_STORE_CHECK_VALUE_HEX=${any_check_value})
if(NOT result EQUAL 0)
  fail("bytes the code can hold were refused: ${output}")
endif()
literal_hex("${any_header}" ZED_ADE_STORE_KEY got_store_key)
literal_hex("${any_header}" ZED_LOCK_NAME_KEY_FIRST got_lock_first)
literal_hex("${any_header}" ZED_LOCK_NAME_KEY_SECOND got_lock_second)
literal_hex("${any_header}" ZED_STORE_CHECK_VALUE got_check_value)
foreach(pair "store key|${any_store_key}|${got_store_key}" "lock key|${any_lock_key}|${got_lock_first}${got_lock_second}"
             "check value|${any_check_value}|${got_check_value}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 what)
  list(GET pair 1 wanted)
  list(GET pair 2 got)
  if(NOT got STREQUAL wanted)
    fail("the header holds other bytes of the ${what} than were set")
  endif()
endforeach()

# Refused, each with a message that names the setting and does not show the value.
set(refusals
    "ZED_LOCK_NAME_KEY_HEX|0102030405060708FF|ZED_LOCK_NAME_KEY_HEX must be exactly 8 bytes long, not 9"
    "ZED_LOCK_NAME_KEY_HEX|01020304050607|ZED_LOCK_NAME_KEY_HEX must be exactly 8 bytes long, not 7"
    "ZED_STORE_CHECK_VALUE_HEX|5A44520943484543AB|ZED_STORE_CHECK_VALUE_HEX must be exactly 8 bytes long, not 9"
    "ZED_STORE_CHECK_VALUE_HEX|5A445209434845|ZED_STORE_CHECK_VALUE_HEX must be exactly 8 bytes long, not 7"
    "ZED_LOCK_NAME_KEY|dRzLk20|ZED_LOCK_NAME_KEY must be exactly 8 bytes long, not 7"
    "ZED_STORE_CHECK_VALUE|ZDRCHECKS|ZED_STORE_CHECK_VALUE must be exactly 8 bytes long, not 9"
    "ZED_ADE_STORE_KEY_HEX|6B00796B|ZED_ADE_STORE_KEY_HEX must not hold a 00 byte"
    "ZED_LOCK_NAME_KEY_HEX|8081FE00FF010203|ZED_LOCK_NAME_KEY_HEX must not hold a 00 byte"
    "ZED_ADE_STORE_KEY_HEX|C3A9F|ZED_ADE_STORE_KEY_HEX must be hexadecimal digits"
    "ZED_STORE_CHECK_VALUE_HEX|5A44520943484G43|ZED_STORE_CHECK_VALUE_HEX must be hexadecimal digits")
set(n 0)
foreach(refusal IN LISTS refusals)
  string(REPLACE "|" ";" refusal "${refusal}")
  list(GET refusal 0 setting)
  list(GET refusal 1 value)
  list(GET refusal 2 wanted)
  math(EXPR n "${n} + 1")
  generate(refused${n} result output header -D${setting}=${value})
  if(result EQUAL 0)
    fail("${setting}=${value} was accepted")
  elseif(NOT output MATCHES "${wanted}")
    fail("${setting}=${value}: the message does not say '${wanted}': ${output}")
  elseif(output MATCHES "${value}")
    fail("${setting}=${value}: the message shows the value")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} checks of the shared values failed")
endif()
message(STATUS "shared values: text and hex forms agree, any bytes accepted, ${n} wrong settings refused")
