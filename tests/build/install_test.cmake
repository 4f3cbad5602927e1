# `cmake --install` of a build installs kelmor-launcher, byte for byte the built executable,
# into the prefix's bin folder, and nothing else.
#   cmake -DBUILD_DIR=<build> -DLAUNCHER=<built kelmor-launcher> -DPREFIX=<empty folder> -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
if(NOT installed STREQUAL "bin/kelmor-launcher")
  message(FATAL_ERROR "installed files: '${installed}', expected only bin/kelmor-launcher")
endif()
file(SHA256 ${PREFIX}/bin/kelmor-launcher installed_digest)
file(SHA256 ${LAUNCHER} built_digest)
if(NOT installed_digest STREQUAL built_digest)
  message(FATAL_ERROR "the installed kelmor-launcher differs from the built one")
endif()
execute_process(COMMAND test -x ${PREFIX}/bin/kelmor-launcher RESULT_VARIABLE not_executable)
if(not_executable)
  message(FATAL_ERROR "the installed kelmor-launcher is not executable")
endif()
file(REMOVE_RECURSE ${PREFIX})
