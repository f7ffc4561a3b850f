# The Intel HEX image reader: plain C++ with no Qt, so the fuzzers and the benchmark can build it
# alone. Its SHA-256 comes from the system: libcrypto on Linux, CNG on Windows (no OpenSSL is
# built for Windows here).
add_library(kit_image_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image_check.cpp ${CMAKE_CURRENT_LIST_DIR}/image_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/sha256.cpp)
if(WIN32)
  target_sources(kit_image_reader PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sha256_win32.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/image_file_win32.cpp)
  target_link_libraries(kit_image_reader PUBLIC bcrypt)
else()
  find_package(OpenSSL REQUIRED)
  target_sources(kit_image_reader PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sha256_openssl.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/image_file_posix.cpp)
  target_link_libraries(kit_image_reader PUBLIC OpenSSL::Crypto)
endif()
target_include_directories(kit_image_reader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(kit_image_reader PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_executable(image_reader_tests ${CMAKE_CURRENT_LIST_DIR}/tests/image_reader_test.cpp)
target_link_libraries(image_reader_tests PRIVATE kit_image_reader GTest::gtest_main)
target_compile_definitions(image_reader_tests PRIVATE KIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(image_reader_tests)

add_executable(image_check_tests ${CMAKE_CURRENT_LIST_DIR}/tests/image_check_test.cpp)
target_link_libraries(image_check_tests PRIVATE kit_image_reader GTest::gtest_main)
gtest_discover_tests(image_check_tests)

# A memory failure, under an address-space cap in a child process (POSIX).
if(NOT WIN32)
  add_executable(image_copy_memory_tests ${CMAKE_CURRENT_LIST_DIR}/tests/image_copy_memory_test.cpp)
  target_link_libraries(image_copy_memory_tests PRIVATE kit_image_reader GTest::gtest_main)
  gtest_discover_tests(image_copy_memory_tests)
endif()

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
