# Changes to whisper.cpp that the module needs, carried as patches.
#
# cmake/patches/whisper-*.patch, applied in the order of their names to
# copies of src/whisper.cpp and include/whisper.h in the build tree; the
# copies then replace the originals in the whisper target, and the patched
# header comes before the original for the target and everything linking it.
# Each patch says at its top what it changes and why. The whisper.cpp tree
# itself (the pinned copy or WHISPER_CPP_DIR) is never modified.
#
# Call whisper_napi_patch_whisper() after whisper.cpp has been added.

set(_wnw_dir "${CMAKE_BINARY_DIR}/whisper-napi-patched/whisper")

function(whisper_napi_patch_whisper)
  if(NOT TARGET whisper)
    message(FATAL_ERROR "whisper.cpp defined no whisper target: cannot apply cmake/patches/whisper-*.patch")
  endif()
  file(GLOB patches "${CMAKE_SOURCE_DIR}/cmake/patches/whisper-*.patch")
  list(SORT patches)
  set(files src/whisper.cpp include/whisper.h)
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

  get_target_property(sources whisper SOURCES)
  list(TRANSFORM sources REPLACE "^(.*/)?whisper\\.cpp$" "${_wnw_dir}/src/whisper.cpp")
  if(NOT "${_wnw_dir}/src/whisper.cpp" IN_LIST sources)
    message(FATAL_ERROR "whisper.cpp is not a source of the whisper target: cannot use the patched copy")
  endif()
  set_property(TARGET whisper PROPERTY SOURCES ${sources})
  target_include_directories(whisper BEFORE PUBLIC "${_wnw_dir}/include")
  list(LENGTH patches count)
  message(STATUS "whisper-napi: whisper.cpp with ${count} patches (cmake/patches/whisper-*.patch)")
endfunction()
