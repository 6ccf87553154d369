# The package's libraries for a CMake project: find_package(zeded4ed CONFIG) with the
# package's top folder in CMAKE_PREFIX_PATH (or zeded4ed_DIR set to this folder) gives
#   zeded4ed::ZEDED4ED32  the 32-bit library (x86/), for 32-bit programs
#   zeded4ed::ZEDED4ED64  the 64-bit library (x64/), for 64-bit programs
#   zeded4ed::zeded4ed    the one of the project's own width
# each with the public header's folder and the import library of the project's linker, and
#   zeded4ed::loader      the public header's folder alone, for add-ins that load the DLL
#                         beside them through zeded4ed_load.h (nothing is linked)
# zeded4ed_DLL is the DLL of the project's width, to copy beside its programs.
get_filename_component(_zeded4ed_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

foreach(_zeded4ed_entry "x86;32" "x64;64")
  list(GET _zeded4ed_entry 0 _zeded4ed_dir)
  list(GET _zeded4ed_entry 1 _zeded4ed_bits)
  set(_zeded4ed_name ZEDED4ED${_zeded4ed_bits})
  if(NOT TARGET zeded4ed::${_zeded4ed_name})
    if(MSVC)
      set(_zeded4ed_implib "${_zeded4ed_root}/${_zeded4ed_dir}/${_zeded4ed_name}.lib")
    else()
      set(_zeded4ed_implib "${_zeded4ed_root}/${_zeded4ed_dir}/lib${_zeded4ed_name}.dll.a")
    endif()
    add_library(zeded4ed::${_zeded4ed_name} SHARED IMPORTED)
    set_target_properties(zeded4ed::${_zeded4ed_name} PROPERTIES
      IMPORTED_LOCATION "${_zeded4ed_root}/${_zeded4ed_dir}/${_zeded4ed_name}.dll"
      IMPORTED_IMPLIB "${_zeded4ed_implib}"
      INTERFACE_INCLUDE_DIRECTORIES "${_zeded4ed_root}/include")
  endif()
endforeach()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_zeded4ed_own ZEDED4ED64)
else()
  set(_zeded4ed_own ZEDED4ED32)
endif()
if(NOT TARGET zeded4ed::zeded4ed)
  add_library(zeded4ed::zeded4ed INTERFACE IMPORTED)
  set_target_properties(zeded4ed::zeded4ed PROPERTIES INTERFACE_LINK_LIBRARIES zeded4ed::${_zeded4ed_own})
endif()
if(NOT TARGET zeded4ed::loader)
  add_library(zeded4ed::loader INTERFACE IMPORTED)
  set_target_properties(zeded4ed::loader PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_zeded4ed_root}/include")
endif()
get_target_property(zeded4ed_DLL zeded4ed::${_zeded4ed_own} IMPORTED_LOCATION)

unset(_zeded4ed_entry)
unset(_zeded4ed_dir)
unset(_zeded4ed_bits)
unset(_zeded4ed_name)
unset(_zeded4ed_implib)
unset(_zeded4ed_own)
unset(_zeded4ed_root)
