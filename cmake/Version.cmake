# The project's version is the one source of every version the release shows: the version
# resources, zedctl --version and the package's name. The resources carry it as four
# numbers, the project's three and a fourth that is always 0.
set(ZED_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${ZED_GENERATED_DIR}/ZedVersion.h @ONLY)
# For the packaging script, which names the package by it.
file(WRITE ${ZED_GENERATED_DIR}/version.txt "${ZED_VERSION_TEXT}\n")
