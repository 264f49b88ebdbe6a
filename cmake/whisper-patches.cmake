# Changes to whisper.cpp and ggml that the module needs, carried as patches.
#
# cmake/patches/whisper-*.patch (paths relative to the whisper.cpp tree),
# applied in the order of their names to copies of the files they touch in
# the build tree. The copies then replace the originals: a patched source
# file in every target compiling the original (ggml's CPU backend has one
# target per processor variant in a portable build), a patched header of
# include/ in a folder that comes before the original for the whisper target
# and everything linking it. Each patch says at its top what it changes and
# why. The whisper.cpp tree itself (the pinned copy or WHISPER_CPP_DIR) is
# never modified.
#
# Call whisper_napi_patch_whisper() after whisper.cpp has been added.

set(_wnw_dir "${CMAKE_BINARY_DIR}/whisper-napi-patched/whisper")

# The targets defined in `dir` and the folders below it.
function(_wnw_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    _wnw_targets("${subdir}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Replaces the source `file` (relative to the whisper.cpp tree) by `copy` in
# every target that compiles it; fails when none does.
function(_wnw_replace_source file copy)
  _wnw_targets("${WHISPER_CPP_DIR}" targets)
  set(original "${WHISPER_CPP_DIR}/${file}")
  set(replaced 0)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(changed FALSE)
    set(result)
    foreach(source ${sources})
      get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      if(absolute STREQUAL original)
        set(source "${copy}")
        set(changed TRUE)
      endif()
      list(APPEND result "${source}")
    endforeach()
    if(changed)
      set_property(TARGET ${target} PROPERTY SOURCES ${result})
      math(EXPR replaced "${replaced} + 1")
    endif()
  endforeach()
  if(replaced EQUAL 0)
    message(FATAL_ERROR "no target compiles ${original}: cannot use the patched copy")
  endif()
endfunction()

function(whisper_napi_patch_whisper)
  if(NOT TARGET whisper)
    message(FATAL_ERROR "whisper.cpp defined no whisper target: cannot apply cmake/patches/whisper-*.patch")
  endif()
  file(GLOB patches "${CMAKE_SOURCE_DIR}/cmake/patches/whisper-*.patch")
  list(SORT patches)
  # The files the patches touch, from their "+++ b/<path>" lines.
  set(files)
  foreach(patch ${patches})
    file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
    foreach(line ${targets})
      string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" file "${line}")
      list(APPEND files "${file}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(originals)
  foreach(file ${files})
    list(APPEND originals "${WHISPER_CPP_DIR}/${file}")
  endforeach()
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${originals} ${patches})

  find_package(Patch QUIET)
  if(NOT Patch_FOUND)
    message(FATAL_ERROR "the program 'patch' is needed to apply cmake/patches/whisper-*.patch to whisper.cpp "
      "(on Debian or Ubuntu: apt-get install patch)")
  endif()

  # A fresh copy of the originals every time, so the result is always the
  # originals plus the patches; the copies in use are only rewritten when that
  # changes (so an unchanged configuration recompiles nothing).
  set(scratch "${_wnw_dir}/scratch")
  file(REMOVE_RECURSE "${scratch}")
  foreach(file ${files})
    get_filename_component(folder "${scratch}/${file}" DIRECTORY)
    file(COPY "${WHISPER_CPP_DIR}/${file}" DESTINATION "${folder}")
  endforeach()
  foreach(patch ${patches})
    execute_process(
      COMMAND "${Patch_EXECUTABLE}" -p1 -F0 -N -s -i "${patch}"
      WORKING_DIRECTORY "${scratch}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${patch} does not apply to the whisper.cpp sources in ${WHISPER_CPP_DIR}: ${out}")
    endif()
  endforeach()
  foreach(file ${files})
    configure_file("${scratch}/${file}" "${_wnw_dir}/${file}" COPYONLY)
  endforeach()
  file(REMOVE_RECURSE "${scratch}")

  set(patched_headers FALSE)
  foreach(file ${files})
    if(file MATCHES "^include/")
      set(patched_headers TRUE)
    elseif(file MATCHES "\\.(c|cpp)$")
      _wnw_replace_source("${file}" "${_wnw_dir}/${file}")
    else()
      message(FATAL_ERROR "cmake/patches/whisper-*.patch: ${file} is neither a source file nor under include/")
    endif()
  endforeach()
  if(patched_headers)
    target_include_directories(whisper BEFORE PUBLIC "${_wnw_dir}/include")
  endif()
  list(LENGTH patches count)
  message(STATUS "whisper-napi: whisper.cpp and ggml with ${count} patches (cmake/patches/whisper-*.patch)")
endfunction()
