# Proves that the layers are enforced by the build: each case is a one-line file that includes
# one header, compiled with the exact command the build uses for a source of the library the
# file would belong to (taken from compile_commands.json). A wrong include must fail with that
# header missing, and nothing else; a permitted one must compile. An include spelled relative
# to the file's own folder is found by the compiler whatever the target links; for those the
# case file sits in a mirror of the source tree, where the compiler accepts it, and the build's
# include check (cmake/check_relative_includes.cmake) must refuse it.
#   cmake -DCOMPILE_COMMANDS=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)

# source of the library | included header | expected ("missing" or "compiles")
set(cases
  # The platform knows nothing above it.
  "platform/text.cpp|engine/engine_state.h|missing"
  "platform/text.cpp|app/app_handle.h|missing"
  "platform/text.cpp|platform/qt/gui_thread.h|missing"
  "platform/qt/gui_thread.cpp|engine/engine_state.h|missing"
  "platform/qt/gui_thread.cpp|app/app_handle.h|missing"
  "platform/qt/gui_thread.cpp|shell/qt_app_handle.h|missing"
  # The plain subsystems reach neither the Qt window shell nor Qt's GUI, nor each other.
  "engine/engine_state.cpp|platform/qt/main_window.h|missing"
  "engine/engine_state.cpp|QWidget|missing"
  "engine/engine_state.cpp|update/update_commands.h|missing"
  "update/versions.cpp|engine/engine_state.h|missing"
  "update/versions.cpp|engine/engine_start.h|missing"
  "update/versions.cpp|shell/app_engine_control.h|missing"
  "signin/callback_query.cpp|shell/command_dispatcher.h|missing"
  "signin/callback_query.cpp|engine/engine_commands.h|missing"
  # The shell's plain part does not reach the Qt assembly.
  "shell/command_dispatcher.cpp|shell/qt_app_handle.h|missing"
  "shell/command_dispatcher.cpp|platform/qt/tray_icon.h|missing"
  # Permitted: each layer reaches those below it, and the application's handle, which has no
  # Qt in it, is reachable from a subsystem that has no Qt either.
  "engine/engine_state.cpp|app/app_handle.h|compiles"
  "update/versions.cpp|update/engine_control.h|compiles"
  "signin/callback_query.cpp|app/settings.h|compiles"
  "shell/command_dispatcher.cpp|engine/engine_commands.h|compiles")

# source of the library | included header, spelled from the source's folder
set(relative_cases
  "engine/engine_state.cpp|../signin/signin_result.h"
  "platform/text.cpp|../engine/engine_state.h"
  "platform/text.cpp|qt/gui_thread.h"
  "update/versions.cpp|../shell/app_engine_control.h")

foreach(var COMPILE_COMMANDS SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(READ ${COMPILE_COMMANDS} commands)
string(JSON entries LENGTH "${commands}")
math(EXPR last "${entries} - 1")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The build's command for each source the cases name, as a list of arguments, with the input,
# the output and the dependency file taken out (nothing of the build is written).
set(sources)
foreach(entry ${cases} ${relative_cases})
  string(REGEX REPLACE "\\|.*" "" source "${entry}")
  list(APPEND sources ${SOURCE_DIR}/${source})
endforeach()
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(NOT file IN_LIST sources)
    continue()
  endif()
  string(JSON line GET "${commands}" ${i} command)
  string(JSON directory GET "${commands}" ${i} directory)
  separate_arguments(arguments UNIX_COMMAND "${line}")
  set(kept)
  set(skip_next FALSE)
  foreach(argument ${arguments})
    if(skip_next)
      set(skip_next FALSE)
    elseif(argument MATCHES "^-(o|c|MT|MF|MQ)$")
      set(skip_next TRUE)
    elseif(argument MATCHES "^-(MD|MMD)$")
    elseif(NOT kept AND argument MATCHES "ccache$")
      # the compiler launcher; the compiler itself follows
    else()
      list(APPEND kept "${argument}")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${file}" key)
  set(command_${key} "${kept}")
  set(directory_${key} "${directory}")
endforeach()

set(failures)
# After a command that must have failed (status, output): records a failure unless its output
# matches PATTERN, the one reason it may fail for.
#   expect_refused(WHAT PATTERN IF_IT_PASSED REASON WHEN_REFUSED)
function(expect_refused what pattern if_it_passed reason when_refused)
  if(status EQUAL 0)
    set(failures ${failures} "${what} ${if_it_passed}" PARENT_SCOPE)
  elseif(NOT output MATCHES "${pattern}")
    set(failures ${failures} "${what} must fail ${reason} alone, but failed otherwise:\n${output}" PARENT_SCOPE)
  else()
    message(STATUS "${when_refused}, as it must be: ${what}")
  endif()
endfunction()

set(n 0)
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 source)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  math(EXPR n "${n} + 1")
  set(unit ${WORK_DIR}/case_${n}.cpp)
  if(header MATCHES "\\.h$")
    file(WRITE ${unit} "#include \"${header}\"\n")
  else()
    file(WRITE ${unit} "#include <${header}>\n")
  endif()
  string(MAKE_C_IDENTIFIER "${SOURCE_DIR}/${source}" key)
  if(NOT DEFINED command_${key})
    message(FATAL_ERROR "no compile command for ${source} in ${COMPILE_COMMANDS}")
  endif()
  execute_process(COMMAND ${command_${key}} -fsyntax-only ${unit}
    WORKING_DIRECTORY ${directory_${key}}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(what "${source} including ${header}")
  if(expected STREQUAL "compiles")
    if(status EQUAL 0)
      message(STATUS "compiles, as it must: ${what}")
    else()
      list(APPEND failures "${what} must compile but failed:\n${output}")
    endif()
  else()
    string(REGEX REPLACE "([][+.*()^$?])" "\\\\\\1" header_pattern "${header}")
    expect_refused("${what}" "case_${n}\\.cpp:1:[0-9]+: fatal error: ${header_pattern}: No such file or directory"
      "must fail to build but compiled" "for the missing header" "missing")
  endif()
endforeach()

# The mirror: a link to each entry of the source tree, except that each top folder holding a
# case's source is a folder of links to its own entries, so that a case file sits beside that
# folder's files as one of its sources would.
set(tree ${WORK_DIR}/tree)
file(MAKE_DIRECTORY ${tree})
set(case_folders)
foreach(entry ${relative_cases})
  string(REGEX MATCH "^[^/]+" folder "${entry}")
  list(APPEND case_folders ${folder})
endforeach()
file(GLOB top LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry ${top})
  if(entry IN_LIST case_folders)
    file(MAKE_DIRECTORY ${tree}/${entry})
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/${entry} ${SOURCE_DIR}/${entry}/*)
    foreach(child ${children})
      file(CREATE_LINK ${SOURCE_DIR}/${entry}/${child} ${tree}/${entry}/${child} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${SOURCE_DIR}/${entry} ${tree}/${entry} SYMBOLIC)
  endif()
endforeach()

# The build checks the folder of each case's source.
get_filename_component(build_dir ${COMPILE_COMMANDS} DIRECTORY)
file(STRINGS ${build_dir}/include_check/files.txt checked)
foreach(entry ${relative_cases})
  math(EXPR n "${n} + 1")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 source)
  list(GET fields 1 header)
  get_filename_component(folder ${source} DIRECTORY)
  set(unit ${tree}/${folder}/case_${n}.cpp)
  file(WRITE ${unit} "#include \"${header}\"\n")
  set(what "${source} including \"${header}\"")
  if(NOT ${SOURCE_DIR}/${source} IN_LIST checked)
    list(APPEND failures "${source} is not among the files the build's include check reads")
  endif()
  string(MAKE_C_IDENTIFIER "${SOURCE_DIR}/${source}" key)
  execute_process(COMMAND ${command_${key}} -fsyntax-only ${unit}
    WORKING_DIRECTORY ${directory_${key}}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(APPEND failures "${what} from the source's folder must compile (the compiler alone finds it) but failed:\n${output}")
    continue()
  endif()
  file(WRITE ${WORK_DIR}/case_${n}_files.txt "${unit}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DFILE_LIST=${WORK_DIR}/case_${n}_files.txt -DROOT=${tree}
      -P ${SOURCE_DIR}/cmake/check_relative_includes.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "([][+.*()^$?])" "\\\\\\1" header_pattern "${header}")
  expect_refused("${what}" "case_${n}\\.cpp:1: error: #include \"${header_pattern}\" is found through the file's own folder"
    "compiles, and the include check let it pass" "in the include check for that include"
    "compiles alone, refused by the include check")
endforeach()

if(failures)
  list(JOIN failures "\n\n" text)
  message(FATAL_ERROR "${text}")
endif()
