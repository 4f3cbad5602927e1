# Configure's report on the release settings: each stand-in value gives its own warning, and a
# build that sets all three gives none. Each case runs the report in a cmake process of its own
# and reads what it printed.
#   cmake -DSOURCE_DIR=<tree> -P release_defaults_test.cmake
include(${SOURCE_DIR}/cmake/release_defaults.cmake)

set(real_payload "-DKELMOR_ENGINE_PAYLOAD=/opt/kelmor/engine")
set(real_key "-DKELMOR_UPDATE_PUBLIC_KEY=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3")
set(real_client "-DKELMOR_GOOGLE_CLIENT_ID=123-real.apps.googleusercontent.com")
set(default_key "-DKELMOR_UPDATE_PUBLIC_KEY=${KELMOR_DISCARDED_UPDATE_PUBLIC_KEY}")
set(default_client "-DKELMOR_GOOGLE_CLIENT_ID=${KELMOR_PLACEHOLDER_GOOGLE_CLIENT_ID}")

set(failures 0)
# check(<settings> EXPECT <warnings that must appear> ABSENT <warnings that must not>)
function(check)
  cmake_parse_arguments(case "" "" "SETTINGS;EXPECT;ABSENT" ${ARGN})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/release_defaults_case.cmake
    "include(${SOURCE_DIR}/cmake/release_defaults.cmake)\nkelmor_report_release_defaults()\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} ${case_SETTINGS} -P ${CMAKE_CURRENT_BINARY_DIR}/release_defaults_case.cmake
    RESULT_VARIABLE rc ERROR_VARIABLE printed OUTPUT_VARIABLE printed_out)
  string(REGEX REPLACE "[ \n\t]+" " " printed "${printed}${printed_out}")
  set(bad "")
  if(NOT rc EQUAL 0)
    set(bad "${bad} [exit ${rc}]")
  endif()
  foreach(text ${case_EXPECT})
    string(FIND "${printed}" "${text}" at)
    if(at EQUAL -1)
      set(bad "${bad} [missing: ${text}]")
    endif()
  endforeach()
  foreach(text ${case_ABSENT})
    string(FIND "${printed}" "${text}" at)
    if(NOT at EQUAL -1)
      set(bad "${bad} [unexpected: ${text}]")
    endif()
  endforeach()
  if(bad)
    message(SEND_ERROR "settings '${case_SETTINGS}':${bad}\n--- printed:\n${printed}")
  endif()
endfunction()

set(engine_warning "carries the development engine")
set(key_warning "secret half was discarded")
set(client_warning "placeholder client id")

check(SETTINGS ${default_key} ${default_client}
      EXPECT ${engine_warning} ${key_warning} ${client_warning})
check(SETTINGS ${real_payload} ${default_key} ${real_client}
      EXPECT ${key_warning} ABSENT ${engine_warning} ${client_warning})
check(SETTINGS ${real_key} ${default_client}
      EXPECT ${engine_warning} ${client_warning} ABSENT ${key_warning})
check(SETTINGS ${real_payload} ${real_key} ${real_client}
      ABSENT "CMake Warning" ${engine_warning} ${key_warning} ${client_warning})
