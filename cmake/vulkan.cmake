# GPU inference through ggml's Vulkan backend.
#
# WHISPER_NAPI_VULKAN selects it:
#   AUTO (default)  on when the Vulkan headers and loader, glslc and the
#                   SPIR-V headers are all found, off otherwise;
#   ON              required: configuring fails when something is missing;
#   OFF             CPU only.
#
# Include this file before whisper.cpp is added (it sets GGML_VULKAN), and call
# whisper_napi_vulkan_finish() after it (it points ggml-vulkan at the fixed
# source when one is needed).
#
# Vulkan headers older than 1.3.272 (Debian 12 ships 1.3.239) lack
# VK_EXT_layer_settings, which ggml-vulkan.cpp of whisper.cpp 1.9.1 uses to set
# up validation layers. With such headers the file is copied into the build
# tree and cmake/patches/ggml-vulkan-layer-settings.patch is applied to the
# copy, which then replaces the original in the ggml-vulkan target. The
# whisper.cpp tree itself (the pinned copy or WHISPER_CPP_DIR) is never
# modified, and with newer headers the original file is compiled unchanged.

set(WHISPER_NAPI_VULKAN AUTO CACHE STRING "GPU inference through Vulkan: AUTO, ON or OFF")
set_property(CACHE WHISPER_NAPI_VULKAN PROPERTY STRINGS AUTO ON OFF)

set(_wnv_patch "${CMAKE_CURRENT_LIST_DIR}/patches/ggml-vulkan-layer-settings.patch")
set(_wnv_source "${WHISPER_CPP_DIR}/ggml/src/ggml-vulkan/ggml-vulkan.cpp")
set(_wnv_patched_dir "${CMAKE_BINARY_DIR}/whisper-napi-patched/ggml-vulkan")
set(_wnv_patched "${_wnv_patched_dir}/ggml-vulkan.cpp")
set(WHISPER_NAPI_VULKAN_SOURCE "" CACHE INTERNAL "fixed ggml-vulkan.cpp compiled instead of the original, if any")

# Either fails (mode ON) or falls back to the CPU build (mode AUTO). A missing
# package only rates a status line in mode AUTO; a found Vulkan setup that
# cannot build ggml-vulkan (missing_package FALSE) rates a warning.
macro(_wnv_unavailable reason missing_package)
  if(${missing_package})
    set(_wnv_hint "On Debian or Ubuntu install libvulkan-dev glslc spirv-headers, elsewhere the Vulkan SDK (set VULKAN_SDK), or configure with -DWHISPER_NAPI_VULKAN=OFF.")
    set(_wnv_level STATUS)
  else()
    set(_wnv_hint "Use Vulkan headers 1.3.272 or newer (the Vulkan SDK, with VULKAN_SDK set), or configure with -DWHISPER_NAPI_VULKAN=OFF.")
    set(_wnv_level WARNING)
  endif()
  if(_wnv_mode STREQUAL "ON")
    message(FATAL_ERROR "WHISPER_NAPI_VULKAN=ON, but ${reason}. ${_wnv_hint}")
  endif()
  message(${_wnv_level} "whisper-napi: Vulkan off (${reason}). ${_wnv_hint}")
  set(_wnv_enable OFF)
endmacro()

# Decides whether ggml-vulkan.cpp needs the fix and, if so, writes the fixed
# copy. Sets _wnv_enable to OFF (via _wnv_unavailable) when it cannot be built.
function(_wnv_prepare_source)
  set(WHISPER_NAPI_VULKAN_SOURCE "" CACHE INTERNAL "")
  if(NOT EXISTS "${_wnv_source}")
    _wnv_unavailable("${_wnv_source} does not exist" FALSE)
    set(_wnv_enable ${_wnv_enable} PARENT_SCOPE)
    return()
  endif()
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wnv_source}" "${_wnv_patch}")

  set(header "${Vulkan_INCLUDE_DIR}/vulkan/vulkan_core.h")
  file(STRINGS "${header}" has_layer_settings REGEX "^#define VK_EXT_layer_settings 1")
  file(STRINGS "${header}" header_version REGEX "^#define VK_HEADER_VERSION [0-9]+")
  string(REGEX REPLACE ".* " "" header_version "${header_version}")
  if(has_layer_settings)
    return()
  endif()

  file(READ "${_wnv_source}" text)
  string(FIND "${text}" "vk::LayerSettingsCreateInfoEXT" uses_layer_settings)
  string(FIND "${text}" "#ifdef VK_EXT_layer_settings" guarded)
  if(uses_layer_settings EQUAL -1 OR NOT guarded EQUAL -1)
    return()
  endif()

  find_package(Patch QUIET)
  if(NOT Patch_FOUND)
    _wnv_unavailable("the Vulkan headers (version ${header_version}) lack VK_EXT_layer_settings and the program 'patch' needed to adapt ggml-vulkan.cpp was not found" FALSE)
    set(_wnv_enable ${_wnv_enable} PARENT_SCOPE)
    return()
  endif()

  # Patch a fresh copy of the original every time, so the result is always
  # original + patch; the copy in use is only rewritten when that changes.
  set(scratch "${CMAKE_BINARY_DIR}/whisper-napi-patched/scratch")
  file(REMOVE_RECURSE "${scratch}")
  file(MAKE_DIRECTORY "${scratch}")
  execute_process(
    COMMAND "${Patch_EXECUTABLE}" -F0 -N -s -i "${_wnv_patch}" -o "${scratch}/ggml-vulkan.cpp" "${_wnv_source}"
    WORKING_DIRECTORY "${scratch}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    _wnv_unavailable("the Vulkan headers (version ${header_version}) lack VK_EXT_layer_settings and ${_wnv_patch} does not apply to ${_wnv_source}: ${out}" FALSE)
    set(_wnv_enable ${_wnv_enable} PARENT_SCOPE)
    return()
  endif()
  configure_file("${scratch}/ggml-vulkan.cpp" "${_wnv_patched}" COPYONLY)
  file(REMOVE_RECURSE "${scratch}")
  message(STATUS "whisper-napi: Vulkan headers ${header_version} lack VK_EXT_layer_settings; "
    "compiling ggml-vulkan from ${_wnv_patched}")
  set(WHISPER_NAPI_VULKAN_SOURCE "${_wnv_patched}" CACHE INTERNAL "")
endfunction()

string(TOUPPER "${WHISPER_NAPI_VULKAN}" _wnv_mode)
if(_wnv_mode MATCHES "^(ON|YES|TRUE|Y|1)$")
  set(_wnv_mode ON)
elseif(_wnv_mode MATCHES "^(OFF|NO|FALSE|N|0)$")
  set(_wnv_mode OFF)
elseif(NOT _wnv_mode STREQUAL "AUTO")
  message(FATAL_ERROR "WHISPER_NAPI_VULKAN must be AUTO, ON or OFF, not '${WHISPER_NAPI_VULKAN}'")
endif()

# WHISPER_NAPI_SHADER_CACHE (a folder, as a CMake variable or in the
# environment): ggml-vulkan's shaders are compiled through
# cmake/glslc-cache.sh.in, which keeps glslc's outputs there, so another build
# of the same shaders (the Windows cross-build of the same checkout, a rebuild
# from scratch) reuses them instead of running glslc some 2000 times again.
function(_wnv_shader_cache)
  set(cache "${WHISPER_NAPI_SHADER_CACHE}")
  if(NOT cache AND DEFINED ENV{WHISPER_NAPI_SHADER_CACHE})
    set(cache "$ENV{WHISPER_NAPI_SHADER_CACHE}")
  endif()
  set(wrapper "${CMAKE_BINARY_DIR}/whisper-napi-glslc/glslc")
  if(NOT Vulkan_GLSLC_EXECUTABLE STREQUAL wrapper)
    set(WHISPER_NAPI_REAL_GLSLC "${Vulkan_GLSLC_EXECUTABLE}" CACHE INTERNAL "glslc behind the shader cache")
  endif()
  if(NOT cache)
    set(Vulkan_GLSLC_EXECUTABLE "${WHISPER_NAPI_REAL_GLSLC}" CACHE FILEPATH "glslc" FORCE)
    return()
  endif()
  execute_process(COMMAND "${WHISPER_NAPI_REAL_GLSLC}" --version OUTPUT_VARIABLE version ERROR_QUIET)
  string(REPLACE "\n" " " WHISPER_NAPI_GLSLC_VERSION "${version}")
  string(REPLACE "'" "" WHISPER_NAPI_GLSLC_VERSION "${WHISPER_NAPI_GLSLC_VERSION}")
  set(WHISPER_NAPI_SHADER_CACHE "${cache}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/glslc-cache.sh.in" "${wrapper}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(Vulkan_GLSLC_EXECUTABLE "${wrapper}" CACHE FILEPATH "glslc (through the shader cache)" FORCE)
  message(STATUS "whisper-napi: Vulkan shaders cached in ${cache}")
endfunction()

set(_wnv_enable OFF)
if(NOT _wnv_mode STREQUAL "OFF")
  set(_wnv_enable ON)
  if(DEFINED ENV{VULKAN_SDK})
    list(APPEND CMAKE_PREFIX_PATH "$ENV{VULKAN_SDK}")
  endif()
  if(CMAKE_CROSSCOMPILING AND WIN32 AND MINGW)
    include("${CMAKE_CURRENT_LIST_DIR}/vulkan-mingw.cmake")
  endif()
  find_package(Vulkan QUIET)
  find_package(SPIRV-Headers CONFIG QUIET)
  set(_wnv_missing "")
  if(NOT Vulkan_FOUND)
    list(APPEND _wnv_missing "the Vulkan headers and loader")
  endif()
  if(NOT Vulkan_GLSLC_EXECUTABLE)
    list(APPEND _wnv_missing "glslc")
  endif()
  if(NOT SPIRV-Headers_FOUND)
    list(APPEND _wnv_missing "the SPIR-V headers")
  endif()
  if(NOT _wnv_missing)
    _wnv_shader_cache()
  endif()
  if(_wnv_missing)
    string(REPLACE ";" ", " _wnv_missing "${_wnv_missing}")
    _wnv_unavailable("not found: ${_wnv_missing}" TRUE)
  else()
    _wnv_prepare_source()
  endif()
endif()

if(_wnv_mode STREQUAL "OFF")
  message(STATUS "whisper-napi: Vulkan off (WHISPER_NAPI_VULKAN=OFF)")
elseif(_wnv_enable)
  message(STATUS "whisper-napi: Vulkan on (headers ${Vulkan_INCLUDE_DIR}, glslc ${Vulkan_GLSLC_EXECUTABLE})")
else()
  set(WHISPER_NAPI_VULKAN_SOURCE "" CACHE INTERNAL "")
endif()
set(GGML_VULKAN ${_wnv_enable} CACHE BOOL "ggml: use Vulkan" FORCE)
set(WHISPER_NAPI_VULKAN_ENABLED ${_wnv_enable})

# ggml-vulkan calls three Vulkan functions directly; the module defines them
# itself (src/vulkan/entry_points.cpp) and opens the system's Vulkan
# loader when they are first called. The loader is then no load-time
# dependency, and the module loads and runs on the CPU where none is installed.
function(_wnv_link_loader_at_run_time)
  set(vulkan_dir "${CMAKE_SOURCE_DIR}/src/vulkan")
  if(WIN32)
    set(loader "${vulkan_dir}/loader_windows.cpp")
  else()
    set(loader "${vulkan_dir}/loader_posix.cpp")
  endif()
  add_library(whisper_napi_vulkan_loader STATIC "${vulkan_dir}/entry_points.cpp" "${loader}")
  target_include_directories(whisper_napi_vulkan_loader PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(whisper_napi_vulkan_loader PUBLIC Vulkan::Headers PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(whisper_napi_vulkan_loader PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(whisper_napi_vulkan_loader PRIVATE whisper_napi_warnings)

  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libraries ggml-vulkan ${property})
    if(NOT libraries)
      continue()
    endif()
    list(TRANSFORM libraries REPLACE "^Vulkan::Vulkan$" whisper_napi_vulkan_loader)
    list(TRANSFORM libraries REPLACE "^\\$<LINK_ONLY:Vulkan::Vulkan>$" "$<LINK_ONLY:whisper_napi_vulkan_loader>")
    set_property(TARGET ggml-vulkan PROPERTY ${property} ${libraries})
  endforeach()
  get_target_property(libraries ggml-vulkan LINK_LIBRARIES)
  if(NOT "whisper_napi_vulkan_loader" IN_LIST libraries)
    message(FATAL_ERROR "ggml-vulkan does not link Vulkan::Vulkan: cannot link the Vulkan loader at run time")
  endif()
endfunction()

function(whisper_napi_vulkan_finish)
  if(NOT WHISPER_NAPI_VULKAN_ENABLED)
    return()
  endif()
  if(NOT TARGET ggml-vulkan)
    message(FATAL_ERROR "GGML_VULKAN is on but whisper.cpp defined no ggml-vulkan target")
  endif()
  # Linked into index.node, a shared object.
  set_property(TARGET ggml-vulkan PROPERTY POSITION_INDEPENDENT_CODE ON)
  # ggml's backend registry would register the Vulkan backend, and so open
  # every Vulkan driver, at its first use, also in a process whose models all
  # stay on the CPU. Its source is compiled without GGML_USE_VULKAN; the
  # module registers the backend itself when a model asks for a GPU
  # (src/model/backends.cpp).
  set(registry "${WHISPER_CPP_DIR}/ggml/src/ggml-backend-reg.cpp")
  if(NOT EXISTS "${registry}")
    message(FATAL_ERROR "${registry} does not exist: cannot leave the Vulkan backend out of ggml's registry")
  endif()
  set_source_files_properties("${registry}" TARGET_DIRECTORY ggml PROPERTIES COMPILE_OPTIONS "-UGGML_USE_VULKAN")
  _wnv_link_loader_at_run_time()
  if(WHISPER_NAPI_VULKAN_SOURCE)
    get_target_property(sources ggml-vulkan SOURCES)
    list(TRANSFORM sources REPLACE "^(.*/)?ggml-vulkan\\.cpp$" "${WHISPER_NAPI_VULKAN_SOURCE}")
    if(NOT "${WHISPER_NAPI_VULKAN_SOURCE}" IN_LIST sources)
      message(FATAL_ERROR "ggml-vulkan.cpp is not a source of the ggml-vulkan target: cannot use the fixed copy")
    endif()
    set_property(TARGET ggml-vulkan PROPERTY SOURCES ${sources})
  endif()
endfunction()
