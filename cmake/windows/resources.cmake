# The Windows resources of the kit's programs, linked into each .exe and .dll: a version
# resource from the kit's version (what Explorer's Properties and an inventory tool read), and
# for a window also its icon, made from the icon the Linux packages ship, and its manifest.
#
#   kit_windows_resources(TARGET DESCRIPTION TEXT [ICON NAME])
#
# ICON names an SVG of packaging/icons (without .svg) and marks the target as a window: it gets
# the icon as IDI_ICON1 (the name Qt gives its window class) and packaging/windows/window.manifest.
# Elsewhere than on Windows the function does nothing.
find_program(KIT_RSVG_CONVERT rsvg-convert)
find_program(KIT_ICOTOOL icotool)

function(kit_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 _res "" "DESCRIPTION;ICON" "")
  get_target_property(_type ${target} TYPE)
  set(KIT_RC_NAME ${target})
  if(_type STREQUAL "SHARED_LIBRARY")
    set(KIT_RC_TYPE VFT_DLL)
    set(KIT_RC_FILE ${target}.dll)
  else()
    set(KIT_RC_TYPE VFT_APP)
    set(KIT_RC_FILE ${target}.exe)
  endif()
  # Four numbers, those the version leaves out 0.
  set(_numbers "")
  foreach(_field MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${_field} STREQUAL "")
      list(APPEND _numbers 0)
    else()
      list(APPEND _numbers ${PROJECT_VERSION_${_field}})
    endif()
  endforeach()
  list(JOIN _numbers "," KIT_RC_NUMBERS)
  list(JOIN _numbers "." KIT_RC_VERSION)
  set(KIT_RC_DESCRIPTION "${_res_DESCRIPTION}")
  set(KIT_RC_EXTRA "")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  if(_res_ICON)
    if(NOT KIT_RSVG_CONVERT OR NOT KIT_ICOTOOL)
      message(FATAL_ERROR "The windows' icons are made with rsvg-convert and icotool "
                          "(librsvg2-bin, icoutils: scripts/install-deps.sh windows)")
    endif()
    set(_svg ${PROJECT_SOURCE_DIR}/packaging/icons/${_res_ICON}.svg)
    set(_ico ${_dir}/${target}.ico)
    add_custom_command(OUTPUT ${_ico}
      COMMAND ${PROJECT_SOURCE_DIR}/packaging/windows/make-icon.sh ${_svg} ${_ico}
      DEPENDS ${_svg} ${PROJECT_SOURCE_DIR}/packaging/windows/make-icon.sh
      COMMENT "Making ${target}.ico from ${_res_ICON}.svg")
    set(_manifest ${PROJECT_SOURCE_DIR}/packaging/windows/window.manifest)
    # 24 is RT_MANIFEST, 1 the manifest a program is started with.
    set(KIT_RC_EXTRA "IDI_ICON1 ICON \"${_ico}\"\n1 24 \"${_manifest}\"\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${_dir}/${target}.rc @ONLY)
  if(_res_ICON)
    set_source_files_properties(${_dir}/${target}.rc PROPERTIES
      OBJECT_DEPENDS "${_ico};${_manifest}")
  endif()
  target_sources(${target} PRIVATE ${_dir}/${target}.rc)
endfunction()
