# Vulkan for a MinGW cross-build to Windows, from the build machine's own
# Vulkan packages (included by vulkan.cmake).
#
# The Vulkan and SPIR-V headers are the same for every platform, so the build
# machine's copies are staged into the build tree (adding its /usr/include to a
# MinGW compile would mix in the host's C library headers). Nothing is done
# when Vulkan_LIBRARY already names a library (a Vulkan SDK for MinGW): its
# headers are used. Either way the module opens vulkan-1.dll at run time.

if(Vulkan_LIBRARY AND EXISTS "${Vulkan_LIBRARY}")
  return()
endif()

set(_wnvm_dir "${CMAKE_BINARY_DIR}/vulkan-mingw")
set(_wnvm_hints "")
if(DEFINED ENV{VULKAN_SDK})
  list(APPEND _wnvm_hints "$ENV{VULKAN_SDK}/include" "$ENV{VULKAN_SDK}/Include")
endif()
find_path(WHISPER_NAPI_HOST_VULKAN_INCLUDE vulkan/vulkan_core.h
  HINTS ${_wnvm_hints} PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_path(WHISPER_NAPI_HOST_SPIRV_INCLUDE spirv/unified1/spirv.hpp
  HINTS ${_wnvm_hints} PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
find_file(WHISPER_NAPI_HOST_SPIRV_CONFIG SPIRV-HeadersConfig.cmake
  HINTS "$ENV{VULKAN_SDK}/share/cmake/SPIRV-Headers" "$ENV{VULKAN_SDK}/lib/cmake/SPIRV-Headers"
  PATHS /usr/share/cmake/SPIRV-Headers /usr/lib/cmake/SPIRV-Headers /usr/local/share/cmake/SPIRV-Headers
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT WHISPER_NAPI_HOST_VULKAN_INCLUDE OR NOT WHISPER_NAPI_HOST_SPIRV_INCLUDE
   OR NOT WHISPER_NAPI_HOST_SPIRV_CONFIG)
  return()  # vulkan.cmake reports what is missing
endif()

# Headers: vulkan/, vk_video/ (included by vulkan_core.h) and spirv/.
file(MAKE_DIRECTORY "${_wnvm_dir}/include")
foreach(sub vulkan vk_video)
  if(EXISTS "${WHISPER_NAPI_HOST_VULKAN_INCLUDE}/${sub}")
    file(COPY "${WHISPER_NAPI_HOST_VULKAN_INCLUDE}/${sub}" DESTINATION "${_wnvm_dir}/include")
  endif()
endforeach()
file(COPY "${WHISPER_NAPI_HOST_SPIRV_INCLUDE}/spirv" DESTINATION "${_wnvm_dir}/include")

# No import library: the module opens vulkan-1.dll at run time (see
# vulkan.cmake), so Vulkan_LIBRARY only has to name something for FindVulkan.
set(Vulkan_INCLUDE_DIR "${_wnvm_dir}/include" CACHE PATH "Vulkan headers (staged for MinGW)" FORCE)
set(Vulkan_LIBRARY "vulkan-1.dll" CACHE FILEPATH "Vulkan loader (opened at run time)" FORCE)
get_filename_component(_wnvm_spirv_dir "${WHISPER_NAPI_HOST_SPIRV_CONFIG}" DIRECTORY)
set(SPIRV-Headers_DIR "${_wnvm_spirv_dir}" CACHE PATH "SPIR-V headers package (build machine)" FORCE)
message(STATUS "whisper-napi: Vulkan for MinGW from the build machine's headers (${WHISPER_NAPI_HOST_VULKAN_INCLUDE})")
