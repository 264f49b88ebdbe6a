# Portable builds (WHISPER_NAPI_PORTABLE=ON): the binaries that are published.
#
# ggml's CPU backend is built once per x86-64 feature level (SSE4.2 up to
# AVX-512 and AMX), each as a library of its own (ggml's GGML_BACKEND_DL with
# GGML_CPU_ALL_VARIANTS). At run time the module has ggml load, from the
# module's own folder, the variant that scores best on the processor (see
# src/model/backends.cpp). ggml's backend libraries need ggml and whisper.cpp
# as shared libraries, so those are built shared too and placed beside
# index.node: found on Linux through the run path $ORIGIN, written as
# DT_RPATH (--disable-new-dtags), which the loader searches before
# LD_LIBRARY_PATH (a DT_RUNPATH would be searched after it, so that a library
# of the same name in an LD_LIBRARY_PATH folder, or in the current directory
# through an empty element, would be loaded instead); on Windows in the folder
# of index.node, which the host's loader searches for the module's own
# dependencies.
#
# Linux: libstdc++ and libgcc are linked statically into every library, with
# their symbols kept private, so that the binaries need no particular
# libstdc++ on the target machine. Windows (MinGW): every DLL is linked
# statically against the C++ runtime and winpthreads, as index.node is, and
# keeps their symbols private too.
#
# Include before whisper.cpp is added; call whisper_napi_portable_finish()
# after it.

option(WHISPER_NAPI_PORTABLE "Build for any x86-64 processor: ggml's CPU backend in one library per feature level, chosen at run time" OFF)
# The CPU variants to build (ggml's names, such as sse42 or haswell; `native`
# names the one that scores best on the build machine), as a list; empty: every
# variant ggml defines. A build made only to be tested here needs no more than
# the variants the test machines can run.
set(WHISPER_NAPI_CPU_VARIANTS "" CACHE STRING "Portable builds: the CPU variants to build (ggml's names, or native); empty: all")

if(WHISPER_NAPI_PORTABLE)
  set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
  set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
  set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
  if(WIN32)
    # ggml looks for its backends as ggml-<name>-<variant>.dll.
    set(CMAKE_SHARED_LIBRARY_PREFIX "")
    set(CMAKE_SHARED_MODULE_PREFIX "")
    if(MINGW)
      # Without --exclude-libs, a DLL without export declarations exports
      # everything, the C++ runtime's symbols included, and the next DLL
      # linked against it would take those from it. (Not ALL: CMake hands
      # MinGW's linker a DLL's own objects as an archive too.)
      foreach(kind SHARED MODULE)
        string(APPEND CMAKE_${kind}_LINKER_FLAGS
          " -static -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a:libwinpthread.a:libpthread.a")
      endforeach()
    endif()
  elseif(NOT APPLE)
    set(CMAKE_INSTALL_RPATH "\$ORIGIN")
    foreach(kind SHARED MODULE)
      string(APPEND CMAKE_${kind}_LINKER_FLAGS " -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,--disable-new-dtags")
    endforeach()
    # Older versions of the C library's functions (src/platform/glibc_compat_linux.c).
    set(_wnp_compat_dir "${CMAKE_CURRENT_LIST_DIR}/../src/platform")
    add_library(whisper_napi_glibc_compat OBJECT "${_wnp_compat_dir}/glibc_compat_linux.c")
    target_include_directories(whisper_napi_glibc_compat PRIVATE "${_wnp_compat_dir}/..")
    set_target_properties(whisper_napi_glibc_compat PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(whisper_napi_glibc_compat PRIVATE -Wall -Wextra)
    file(STRINGS "${_wnp_compat_dir}/glibc_compat_list.h" _wnp_lines REGEX "^(OLD_VERSION|OLD_NAME|REPLACED)\\(")
    set(WHISPER_NAPI_GLIBC_WRAP "")
    foreach(line IN LISTS _wnp_lines)
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+).*" "\\1" name "${line}")
      list(APPEND WHISPER_NAPI_GLIBC_WRAP "LINKER:--wrap=${name}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wnp_compat_dir}/glibc_compat_list.h")
  endif()
else()
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
endif()

# A library of a portable build: on Linux with the C library compatibility
# layer, and libdl and libpthread as dependencies, which provide the dl* and
# pthread_* functions of a C library older than 2.34.
function(whisper_napi_portable_library target)
  if(NOT WHISPER_NAPI_PORTABLE OR NOT TARGET whisper_napi_glibc_compat)
    return()
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:whisper_napi_glibc_compat>)
  target_link_options(${target} PRIVATE ${WHISPER_NAPI_GLIBC_WRAP}
    "LINKER:--push-state,--no-as-needed" "-l:libdl.so.2" "-l:libpthread.so.0" "LINKER:--pop-state")
endfunction()

# The CPU variant of ggml's that scores highest on the build machine, as
# ggml's own search chooses it (ggml-cpu/arch/x86/cpu-feats.cpp: each feature
# of a variant is required and adds its weight), from the features the
# variants are declared with in ggml's CMakeLists.txt and the processor's flags
# in /proc/cpuinfo.
function(_wnp_native_cpu_variant out)
  if(NOT EXISTS /proc/cpuinfo)
    message(FATAL_ERROR "WHISPER_NAPI_CPU_VARIANTS: `native` needs /proc/cpuinfo to know the build machine's processor")
  endif()
  file(STRINGS /proc/cpuinfo flags_line REGEX "^flags" LIMIT_COUNT 1)
  string(REGEX REPLACE "^flags[ \t]*:" "" flags_line "${flags_line}")
  separate_arguments(flags UNIX_COMMAND "${flags_line}")
  set(_feature_FMA fma 1)
  set(_feature_F16C f16c 2)
  set(_feature_SSE42 sse4_2 4)
  set(_feature_BMI2 bmi2 8)
  set(_feature_AVX avx 16)
  set(_feature_AVX2 avx2 32)
  set(_feature_AVX_VNNI avx_vnni 64)
  set(_feature_AVX512 avx512f+avx512cd+avx512vl+avx512dq+avx512bw 128)
  set(_feature_AVX512_VBMI avx512vbmi 256)
  set(_feature_AVX512_BF16 avx512_bf16 512)
  set(_feature_AVX512_VNNI avx512_vnni 1024)
  set(_feature_AMX_TILE amx_tile 0)
  set(_feature_AMX_INT8 amx_int8 2048)
  file(STRINGS "${WHISPER_CPP_DIR}/ggml/src/CMakeLists.txt" declarations
    REGEX "^[ \t]*ggml_add_cpu_backend_variant\\([a-z0-9_]+[A-Z0-9_ ]*\\)")
  set(best "")
  set(best_score 0)
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^[ \t]*ggml_add_cpu_backend_variant\\(([a-z0-9_]+)([A-Z0-9_ ]*)\\).*" "\\1" name "${declaration}")
    string(REGEX REPLACE "^[ \t]*ggml_add_cpu_backend_variant\\(([a-z0-9_]+)([A-Z0-9_ ]*)\\).*" "\\2" features "${declaration}")
    if(NOT TARGET ggml-cpu-${name})
      continue()
    endif()
    separate_arguments(features UNIX_COMMAND "${features}")
    set(score 1)
    foreach(feature IN LISTS features)
      if(NOT DEFINED _feature_${feature})
        message(FATAL_ERROR "WHISPER_NAPI_CPU_VARIANTS: ggml's CPU feature ${feature} (variant ${name}) is not known here")
      endif()
      list(GET _feature_${feature} 0 needed)
      list(GET _feature_${feature} 1 weight)
      string(REPLACE "+" ";" needed "${needed}")
      foreach(flag IN LISTS needed)
        if(NOT flag IN_LIST flags)
          set(score 0)
        endif()
      endforeach()
      if(score EQUAL 0)
        break()
      endif()
      math(EXPR score "${score} + ${weight}")
    endforeach()
    if(score GREATER best_score)
      set(best "${name}")
      set(best_score ${score})
    endif()
  endforeach()
  if(NOT best)
    message(FATAL_ERROR "WHISPER_NAPI_CPU_VARIANTS: no CPU variant of ggml's runs on this processor")
  endif()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# With WHISPER_NAPI_CPU_VARIANTS, the variants left out: ggml's own target
# depends on every variant it defines, so each of those is compiled from an
# empty source instead, into a folder of its own, and any earlier build of it
# is removed from Release/. Sets WHISPER_NAPI_CPU_LEFT_OUT (targets).
function(_wnp_leave_out_cpu_variants)
  set(WHISPER_NAPI_CPU_LEFT_OUT "" PARENT_SCOPE)
  if(NOT WHISPER_NAPI_CPU_VARIANTS)
    return()
  endif()
  string(REPLACE "," ";" wanted "${WHISPER_NAPI_CPU_VARIANTS}")
  if("native" IN_LIST wanted)
    _wnp_native_cpu_variant(native)
    list(TRANSFORM wanted REPLACE "^native$" "${native}")
    message(STATUS "whisper-napi: the build machine's best CPU variant: ${native}")
  endif()
  list(REMOVE_DUPLICATES wanted)
  foreach(name IN LISTS wanted)
    if(NOT TARGET ggml-cpu-${name})
      message(FATAL_ERROR "WHISPER_NAPI_CPU_VARIANTS: ggml has no CPU variant ${name}")
    endif()
  endforeach()
  set(empty "${CMAKE_BINARY_DIR}/whisper-napi-cpu-left-out/empty.c")
  file(CONFIGURE OUTPUT "${empty}" CONTENT "/* A CPU variant left out of this build (WHISPER_NAPI_CPU_VARIANTS). */\ntypedef int whisper_napi_left_out;\n")
  set(left_out "")
  foreach(target IN LISTS GGML_AVAILABLE_BACKENDS)
    if(NOT TARGET ${target} OR NOT target MATCHES "^ggml-cpu-(.+)$" OR CMAKE_MATCH_1 IN_LIST wanted)
      continue()
    endif()
    set_property(TARGET ${target} PROPERTY SOURCES "${empty}")
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/whisper-napi-cpu-left-out"
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/whisper-napi-cpu-left-out")
    file(REMOVE "${CMAKE_BINARY_DIR}/Release/${CMAKE_SHARED_MODULE_PREFIX}${target}${CMAKE_SHARED_MODULE_SUFFIX}")
    list(APPEND left_out ${target})
  endforeach()
  string(REPLACE ";" ", " shown "${wanted}")
  message(STATUS "whisper-napi: CPU variants built: ${shown}")
  set(WHISPER_NAPI_CPU_LEFT_OUT "${left_out}" PARENT_SCOPE)
endfunction()

# Every library beside index.node in Release/, without version suffixes: one
# file each, no symbolic links (npm packages cannot hold those).
function(whisper_napi_portable_finish)
  if(NOT WHISPER_NAPI_PORTABLE)
    return()
  endif()
  _wnp_leave_out_cpu_variants()
  # (GGML_AVAILABLE_BACKENDS is cached: it may name backends of an earlier configuration.)
  foreach(target whisper ggml ggml-base ${GGML_AVAILABLE_BACKENDS})
    if(NOT TARGET ${target} OR target IN_LIST WHISPER_NAPI_CPU_LEFT_OUT)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Release"
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Release")
    set_property(TARGET ${target} PROPERTY VERSION)
    set_property(TARGET ${target} PROPERTY SOVERSION)
    whisper_napi_portable_library(${target})
  endforeach()
endfunction()
