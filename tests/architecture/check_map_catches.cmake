# The map check itself: variants of the real map that differ from the build by one arrow must
# fail it, each with a message naming that arrow.
#
#   cmake -DMAP=... -DLINKS=... -DSOURCE_DIR=... -DWORK=DIR -P check_map_catches.cmake

cmake_minimum_required(VERSION 3.25)

file(READ ${MAP} _map)
if(NOT _map MATCHES "\nscanlist +-> +ksl7 platform\n")
  message(FATAL_ERROR "the map no longer has the arrow line this check edits")
endif()
file(MAKE_DIRECTORY ${WORK})

# name | the line "scanlist -> ksl7 platform" becomes | the failure must say
set(_cases
  "arrow the build lacks|scanlist -> ksl7 platform taskend|draws scanlist -> taskend"
  "link the map lacks|scanlist -> ksl7|links scanlist to platform"
  "folder that does not exist|scanlist -> ksl7 platform nowhere|names nowhere")
set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _line)
  list(GET _fields 2 _expected)
  string(REGEX REPLACE "\nscanlist +-> +ksl7 platform\n" "\n${_line}\n" _variant "${_map}")
  string(MAKE_C_IDENTIFIER "${_name}" _file)
  file(WRITE ${WORK}/${_file}.md "${_variant}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DMAP=${WORK}/${_file}.md -DLINKS=${LINKS} -DSOURCE_DIR=${SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_map.cmake
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  string(REGEX REPLACE "[ \n]+" " " _flat "${_out}")
  if(_result EQUAL 0)
    list(APPEND _failures "${_name}: the check passed")
  elseif(NOT _flat MATCHES "${_expected}")
    list(APPEND _failures "${_name}: the failure does not say \"${_expected}\": ${_out}")
  endif()
endforeach()
if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "The map check misses a difference:\n  ${_text}")
endif()
