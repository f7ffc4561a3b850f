# The Intel HEX image reader: plain C++ with no Qt and no platform code, so the fuzzers and the
# benchmark can build it alone.
add_library(kit_image_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image_check.cpp ${CMAKE_CURRENT_LIST_DIR}/image_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp)
target_include_directories(kit_image_reader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(kit_image_reader PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_executable(image_reader_tests ${CMAKE_CURRENT_LIST_DIR}/tests/image_reader_test.cpp)
target_link_libraries(image_reader_tests PRIVATE kit_image_reader GTest::gtest_main)
gtest_discover_tests(image_reader_tests)

add_executable(image_check_tests ${CMAKE_CURRENT_LIST_DIR}/tests/image_check_test.cpp)
target_link_libraries(image_check_tests PRIVATE kit_image_reader GTest::gtest_main)
gtest_discover_tests(image_check_tests)

# Cross-checks against independent converters; without them those tests skip. They run the
# host's converters, which a Windows build cannot.
if(WIN32)
  return()
endif()
find_program(KIT_SREC_CAT srec_cat)
find_program(KIT_SREC_INFO srec_info)
find_program(KIT_OBJCOPY objcopy)
foreach(_tool KIT_SREC_CAT KIT_SREC_INFO KIT_OBJCOPY)
  if(NOT ${_tool})
    set(${_tool} "")
  endif()
endforeach()
add_executable(image_reader_crosscheck_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/image_reader_crosscheck_test.cpp)
target_link_libraries(image_reader_crosscheck_tests PRIVATE kit_image_reader GTest::gtest_main)
target_include_directories(image_reader_crosscheck_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(image_reader_crosscheck_tests PRIVATE
  KIT_SREC_CAT="${KIT_SREC_CAT}" KIT_SREC_INFO="${KIT_SREC_INFO}" KIT_OBJCOPY="${KIT_OBJCOPY}"
  KIT_HEXFILES_DIR="${PROJECT_SOURCE_DIR}/../shared/hexfiles")
gtest_discover_tests(image_reader_crosscheck_tests)
