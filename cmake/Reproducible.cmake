# The same sources give the same bytes, whatever the build folder and whenever it is built:
# source and build paths are mapped to fixed names in the debug information and in
# __FILE__, and the compiler's command line stays out of the debug information (the
# toolchain's -gno-codeview-command-line). The build folder is mapped after the source
# folder, so that a build folder inside the source tree gets its own name. (The resource
# compiler writes no time stamp.)
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=zeded4ed>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=zeded4ed-build>")
# The linker derives the PDB's GUID and the image's time stamps from the contents (-Brepro:
# the PE header's time stamp is then a hash of the image, never the time), names the PDB in
# the image's CodeView record by its file name only (a debugger looks beside the image, then
# on its symbol path), and makes the PDB's relative paths absolute under C:\ instead of under
# the build folder.
add_link_options(-Wl,--no-insert-timestamp -Wl,--Xlink=-Brepro "-Wl,--Xlink=-pdbaltpath:%_PDB%"
                 "-Wl,--Xlink=-pdbsourcepath:C:/")
