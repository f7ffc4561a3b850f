# Subsets of the parts configure when they hold what each part needs to be built, whatever its
# tests would drive; a subset that lacks a build need stops with a message naming it.
#
#   cmake -DSOURCE_DIR=... -DWORK=DIR -DGENERATOR=... -P configure_subsets.cmake

cmake_minimum_required(VERSION 3.25)

# subset | expected: "ok" or the text the refusal must hold
set(_cases
  "platform,ksl7|ok"
  "platform,tests/support,modemburn/engine|ok"
  "platform,modemburn/engine,modemburn/options,modemburn/cli|ok"
  "ksl7|ksl7 needs the part platform")
set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _subset)
  list(GET _fields 1 _expected)
  string(REPLACE "," ";" _only "${_subset}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK} -G ${GENERATOR} "-DKIT_ONLY=${_only}"
            -DKIT_SKIP=
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  string(REGEX REPLACE "[ \n]+" " " _flat "${_out}")
  if(_expected STREQUAL "ok" AND NOT _result EQUAL 0)
    list(APPEND _failures "KIT_ONLY=${_only} does not configure:\n${_out}")
  elseif(NOT _expected STREQUAL "ok" AND _result EQUAL 0)
    list(APPEND _failures "KIT_ONLY=${_only} configures; it should stop")
  elseif(NOT _expected STREQUAL "ok" AND NOT _flat MATCHES "${_expected}")
    list(APPEND _failures "KIT_ONLY=${_only} stops without saying \"${_expected}\":\n${_out}")
  endif()
endforeach()
if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "${_text}")
endif()
