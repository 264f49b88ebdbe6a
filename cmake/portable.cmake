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

# Every library beside index.node in Release/, without version suffixes: one
# file each, no symbolic links (npm packages cannot hold those).
function(whisper_napi_portable_finish)
  if(NOT WHISPER_NAPI_PORTABLE)
    return()
  endif()
  # (GGML_AVAILABLE_BACKENDS is cached: it may name backends of an earlier configuration.)
  foreach(target whisper ggml ggml-base ${GGML_AVAILABLE_BACKENDS})
    if(NOT TARGET ${target})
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
