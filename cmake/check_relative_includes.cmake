# Refuses a quoted include that the compiler would find through the including file's own
# folder: "../engine/engine_state.h" from platform/, "qt/gui_thread.h" from platform/ or
# "engine_state.h" from engine/. Such an include bypasses the include folders that make a
# library's headers reachable only to the targets that link it, so the layers would not
# decide whether it compiles. Headers are named from the include root ("engine/engine_state.h")
# instead, and nothing of ours is ever found next to the file that includes it.
#   cmake -DFILE_LIST=<file naming one source or header a line> -DROOT=<source root>
#         [-DSTAMP=<file touched when all pass>] -P check_relative_includes.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var FILE_LIST ROOT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(STRINGS ${FILE_LIST} files)
set(refused 0)
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  if(NOT includes)
    continue()
  endif()
  get_filename_component(folder ${file} DIRECTORY)
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    if(NOT EXISTS ${folder}/${name})
      continue()
    endif()
    # The line number, for the message: the newlines before the include's first appearance.
    file(READ ${file} text)
    string(FIND "${text}" "${line}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCHALL "\n" newlines "${before}")
    list(LENGTH newlines line_number)
    math(EXPR line_number "${line_number} + 1")
    cmake_path(SET found NORMALIZE ${folder}/${name})
    cmake_path(RELATIVE_PATH found BASE_DIRECTORY ${ROOT} OUTPUT_VARIABLE from_root)
    # One line each, in the compiler's form, so that editors lead to it.
    message(NOTICE "${file}:${line_number}: error: #include \"${name}\" is found through the file's own folder (${found}); write #include \"${from_root}\", so that only a target that links its library reaches it")
    math(EXPR refused "${refused} + 1")
  endforeach()
endforeach()

if(refused GREATER 0)
  message(FATAL_ERROR "${refused} quoted include(s) found through the including file's own folder (above)")
endif()
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
