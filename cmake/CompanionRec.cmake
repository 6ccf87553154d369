# The recording companion library (tools/companion-rec): one source of the agent's
# companion library that records its calls and its life. The tests build it under several
# export lists; the verification kit builds it as ZMRPE.dll (ZMRPE64.dll) with a dependency
# of its own, in the release trees too.
set(ZED_COMPANION_REC_DIR ${CMAKE_SOURCE_DIR}/tools/companion-rec)

# zed_width_def(DEF OUT [LIBRARY NAME]): the export list to link, in OUT. The lists bind
# each name to its stdcall symbol (nfpproc04=nfpproc04@4). x64 does not decorate, and its
# linker, unlike GNU ld, looks for the decorated name as written: the 64-bit tree links a
# copy without the decorations. LIBRARY gives the copy another library name, which is the
# name that the import library makes an importer look for.
function(zed_width_def def out)
  cmake_parse_arguments(arg "" "LIBRARY" "" ${ARGN})
  get_filename_component(name ${def} NAME)
  file(READ ${def} text)
  set(changed FALSE)
  if(ZED_WIDTH EQUAL 64)
    string(REGEX REPLACE "=([A-Za-z0-9_]+)@[0-9]+" "=\\1" text "${text}")
    set(changed TRUE)
  endif()
  if(arg_LIBRARY)
    string(REGEX REPLACE "LIBRARY \"[^\"]*\"" "LIBRARY \"${arg_LIBRARY}\"" text "${text}")
    get_filename_component(stem ${arg_LIBRARY} NAME_WE)
    set(name ${stem}.def)
    set(changed TRUE)
  endif()
  if(changed)
    set(copy ${CMAKE_BINARY_DIR}/defs/${name})
    file(WRITE ${copy} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    set(${out} ${copy} PARENT_SCOPE)
  else()
    set(${out} ${def} PARENT_SCOPE)
  endif()
endfunction()
