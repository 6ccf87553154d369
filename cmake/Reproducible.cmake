# The same sources give the same bytes, whatever the build folder and whenever it is built:
# source and build paths are mapped to fixed names in the debug information and in
# __FILE__, and the linker writes no time stamp into the PE header. (The resource compiler
# writes none either.) The build folder is mapped after the source folder, so that a build
# folder inside the source tree gets its own name.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=zeded4ed>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=zeded4ed-build>")
add_link_options(-Wl,--no-insert-timestamp)
