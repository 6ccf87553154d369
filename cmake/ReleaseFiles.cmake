# The files of a release, in <build>/release: the DLL stripped, with its debug information
# in <DLL>.debug beside it, which debuggers find by the DLL's debug link; the two programs
# stripped; the import libraries. `make dist` builds the target release_files and packages
# the folder. objcopy stamps its output with the time unless SOURCE_DATE_EPOCH is set:
# 0 keeps the linker's zero time stamp.
function(zed_release_files dll_target dll_name)
  set(dir ${CMAKE_BINARY_DIR}/release)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  set(dll ${dir}/${dll_name}.dll)
  set(debug ${dir}/${dll_name}.dll.debug)
  add_custom_command(OUTPUT ${dll} ${debug}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${dll_target}> ${debug}
    # The link holds the file's name only (and its checksum); a debugger looks beside the DLL.
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug} $<TARGET_FILE:${dll_target}> ${dll}
    DEPENDS ${dll_target}
    COMMENT "Stripped ${dll_name}.dll and its debug file")
  set(outputs ${dll} ${debug})
  foreach(program zedctl agent-sim)
    set(out ${dir}/${program}.exe)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${objcopy} --strip-all $<TARGET_FILE:${program}> ${out}
      DEPENDS ${program}
      COMMENT "Stripped ${program}.exe")
    list(APPEND outputs ${out})
  endforeach()
  foreach(lib ${ZED_MINGW_IMPORT_LIB} ${ZED_MSVC_IMPORT_LIB})
    get_filename_component(name ${lib} NAME)
    add_custom_command(OUTPUT ${dir}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${lib} ${dir}/${name}
      DEPENDS ${lib})
    list(APPEND outputs ${dir}/${name})
  endforeach()
  add_custom_target(release_files DEPENDS ${outputs})
endfunction()
