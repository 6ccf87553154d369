# The files of a release, in <build>/release: the DLL and the two programs, each with the PDB
# that the linker wrote beside it and that the image names in its CodeView debug record (the
# PDB's GUID and age, and its file name), which Windows debuggers, crash dumps and symbol
# servers use; and the import libraries. `make dist` builds the target release_files and
# packages the folder.

# The GCC runtime archives that every image links statically carry DWARF, which the linker
# puts into the image beside the PDB. The shipped images drop it right after the link, in
# place, so that the tests run the very files that the package ships. llvm-objcopy keeps the
# PE header's time stamp (GNU objcopy would write the time or SOURCE_DATE_EPOCH over it).
find_program(ZED_LLVM_OBJCOPY llvm-objcopy REQUIRED)
function(zed_shipped_image target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZED_LLVM_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>)
endfunction()

function(zed_release_files)
  set(dir ${CMAKE_BINARY_DIR}/release)
  set(outputs)
  foreach(target ${ARGN})
    # The linker names the PDB after the image: <image without extension>.pdb.
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL SHARED_LIBRARY)
      set(image ${name}.dll)
    else()
      set(image ${name}.exe)
    endif()
    add_custom_command(OUTPUT ${dir}/${image} ${dir}/${name}.pdb
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/${name}.pdb ${dir}
      DEPENDS ${target}
      COMMENT "${image} and its PDB")
    list(APPEND outputs ${dir}/${image} ${dir}/${name}.pdb)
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
