# Windows builds (MinGW-w64 cross or native, MSVC).
#
# Include before whisper.cpp is added; call whisper_napi_windows_finish()
# after it and whisper_napi_windows_module(<target>) for index.node.

include(CheckCSourceCompiles)

if(CMAKE_CROSSCOMPILING AND NOT WHISPER_NAPI_PORTABLE)
  # No build machine to tune ggml for: a fixed x86-64 baseline (AVX2 class).
  # A portable build (cmake/portable.cmake) has every feature level instead.
  foreach(isa SSE42 AVX AVX2 FMA F16C BMI2)
    set(GGML_${isa} ON CACHE BOOL "ggml: enable ${isa}")
  endforeach()
endif()

# ggml's CPU backend needs THREAD_POWER_THROTTLING_STATE, which older
# mingw-w64 headers lack; supply it to those targets alone when missing (one,
# or one per feature level in a portable build).
function(whisper_napi_windows_finish)
  set(cpu_targets "")
  foreach(target ggml-cpu ${GGML_AVAILABLE_BACKENDS})
    if(TARGET ${target} AND target MATCHES "^ggml-cpu")
      list(APPEND cpu_targets ${target})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES cpu_targets)
  if(NOT MINGW OR NOT cpu_targets)
    return()
  endif()
  # MinGW's GCC emits invalid addressing for the AMX tile intrinsics (32-bit
  # long), so the AMX variant of a portable build is compiled without its AMX
  # kernels; it is still chosen only on processors with AMX, with AVX-512.
  if(TARGET ggml-cpu-sapphirerapids)
    target_compile_options(ggml-cpu-sapphirerapids PRIVATE -mno-amx-tile -mno-amx-int8)
  endif()
  check_c_source_compiles("
    #include <windows.h>
    int main(void) { THREAD_POWER_THROTTLING_STATE s; s.Version = THREAD_POWER_THROTTLING_CURRENT_VERSION; return (int)s.Version; }"
    WHISPER_NAPI_HAVE_THREAD_POWER_THROTTLING)
  if(NOT WHISPER_NAPI_HAVE_THREAD_POWER_THROTTLING)
    foreach(target IN LISTS cpu_targets)
      target_compile_options(${target} PRIVATE
        "SHELL:-include \"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/compat/thread_power_throttling.h\"")
    endforeach()
  endif()
endfunction()

# The export table lists exactly the Node-API forwarding entries and the two
# registration entries; the .def file is made from the entry list. With
# MinGW everything is linked statically, so the module imports nothing but
# Windows system libraries.
function(whisper_napi_windows_module target)
  set(entries "${CMAKE_SOURCE_DIR}/src/napi/napi_functions.def")
  set(def_file "${CMAKE_BINARY_DIR}/whisper_napi_exports.def")
  file(STRINGS "${entries}" lines REGEX "^NAPI_[A-Z_]*ENTRY\\(")
  set(text "EXPORTS\n")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^NAPI_[A-Z_]*ENTRY\\(([A-Za-z0-9_]+),.*" "\\1" name "${line}")
    string(APPEND text "    ${name}\n")
  endforeach()
  string(APPEND text "    napi_register_module_v1\n    node_api_module_get_api_version_v1\n")
  file(CONFIGURE OUTPUT "${def_file}" CONTENT "${text}")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${entries}")
  target_sources(${target} PRIVATE "${def_file}")
  if(MINGW)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
