# The files of a release, in <build>/release: the DLL and the two programs, each with the PDB
# that the linker wrote beside it and that the image names in its CodeView debug record (the
# PDB's GUID and age, and its file name), which Windows debuggers, crash dumps and symbol
# servers use; and the import libraries. The verification kit's files go to
# <build>/release-verify. `make dist` builds the target release_files and packages both folders.

# The GCC runtime archives that every image links statically carry DWARF, which the linker
# puts into the image beside the PDB. The shipped images drop it right after the link, in
# place, so that the tests run the very files that the package ships. llvm-objcopy keeps the
# PE header's time stamp (GNU objcopy would write the time or SOURCE_DATE_EPOCH over it).
find_program(ZED_LLVM_OBJCOPY llvm-objcopy REQUIRED)
function(zed_shipped_image target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${ZED_LLVM_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>)
endfunction()

# Copies a target's image, and its PDB unless NO_PDB, into dir; the copies in outputs_var.
function(zed_release_copy dir target outputs_var)
  cmake_parse_arguments(arg "NO_PDB" "" "" ${ARGN})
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
  set(files $<TARGET_FILE:${target}>)
  set(copies ${dir}/${image})
  if(NOT arg_NO_PDB)
    list(APPEND files $<TARGET_FILE_DIR:${target}>/${name}.pdb)
    list(APPEND copies ${dir}/${name}.pdb)
  endif()
  add_custom_command(OUTPUT ${copies}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${files} ${dir}
    DEPENDS ${target}
    COMMENT "${image}")
  set(${outputs_var} ${${outputs_var}} ${copies} PARENT_SCOPE)
endfunction()

function(zed_release_files)
  set(dir ${CMAKE_BINARY_DIR}/release)
  set(outputs)
  foreach(target ${ARGN})
    zed_release_copy(${dir} ${target} outputs)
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

# The verification kit's files of a release, in <build>/release-verify as the package's
# verify/ folder holds them: the driver with its PDB at the top (the 64-bit tree only), the
# host with its PDB and the companion with its dependency in the width's folder (x86 or
# x64). Part of release_files.
#   zed_release_verify_files(WIDTH_DIR x86|x64 HOSTS target... LIBRARIES target... [DRIVER target])
function(zed_release_verify_files)
  cmake_parse_arguments(arg "" "WIDTH_DIR;DRIVER" "HOSTS;LIBRARIES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/release-verify)
  set(outputs)
  foreach(target ${arg_HOSTS})
    zed_release_copy(${dir}/${arg_WIDTH_DIR} ${target} outputs)
  endforeach()
  foreach(target ${arg_LIBRARIES})
    zed_release_copy(${dir}/${arg_WIDTH_DIR} ${target} outputs NO_PDB)
  endforeach()
  if(arg_DRIVER)
    zed_release_copy(${dir} ${arg_DRIVER} outputs)
  endif()
  add_custom_target(release_verify_files DEPENDS ${outputs})
  add_dependencies(release_files release_verify_files)
endfunction()
