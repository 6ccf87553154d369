# Import libraries of the DLL for add-in developers, made from the DLL's own export list:
# lib<DLL>.dll.a for mingw's linker (its dlltool) and <DLL>.lib for the Microsoft linker
# (llvm-dlltool). Both give the callers' symbols, decorated as a stdcall caller names them
# on 32-bit x86 (_zmrIFF02@12), and import the undecorated names that the DLL exports.
find_program(ZED_LLVM_DLLTOOL llvm-dlltool REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZED_LLVM_MACHINE i386:x86-64)
else()
  set(ZED_LLVM_MACHINE i386)
endif()

function(zed_import_libraries dll_name def_file)
  # The export list binds each name to its symbol ("zmrIFF02=zmrIFF02@12 @2"); the import
  # list names the symbol, and dlltool's kill-at strips the decoration from the import name.
  file(STRINGS ${def_file} def_lines)
  set(import_def "")
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^([ \t]+)[A-Za-z0-9_]+=([A-Za-z0-9_@]+)" "\\1\\2" line "${line}")
    string(APPEND import_def "${line}\n")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/lib)
  set(import_def_file ${dir}/${dll_name}.imports.def)
  file(WRITE ${import_def_file} "${import_def}")

  set(mingw_lib ${dir}/lib${dll_name}.dll.a)
  set(msvc_lib ${dir}/${dll_name}.lib)
  # dlltool names the library's internal symbols after the path it writes: relative names
  # keep the build folder out of them.
  add_custom_command(OUTPUT ${mingw_lib} ${msvc_lib}
    COMMAND ${CMAKE_DLLTOOL} -d ${dll_name}.imports.def -l lib${dll_name}.dll.a -k --deterministic-libraries
            -t ${dll_name}_imp
    COMMAND ${ZED_LLVM_DLLTOOL} -m ${ZED_LLVM_MACHINE} -d ${dll_name}.imports.def -l ${dll_name}.lib -k
    DEPENDS ${def_file} ${import_def_file}
    WORKING_DIRECTORY ${dir}
    COMMENT "Import libraries of ${dll_name}.dll")
  add_custom_target(${dll_name}_import_libs ALL DEPENDS ${mingw_lib} ${msvc_lib})
  set(ZED_MINGW_IMPORT_LIB ${mingw_lib} PARENT_SCOPE)
  set(ZED_MSVC_IMPORT_LIB ${msvc_lib} PARENT_SCOPE)
endfunction()
