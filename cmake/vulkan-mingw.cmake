# Vulkan for a MinGW cross-build to Windows, from the build machine's own
# Vulkan packages (included by vulkan.cmake).
#
# The Vulkan and SPIR-V headers are the same for every platform, so the build
# machine's copies are staged into the build tree (adding its /usr/include to a
# MinGW compile would mix in the host's C library headers). The module imports
# vulkan-1.dll, the Vulkan loader that Windows GPU drivers install (and Wine
# provides); its import library is made with dlltool from the list of
# functions the headers declare. Nothing is done when Vulkan_LIBRARY already
# names a library (a Vulkan SDK for MinGW).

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
find_program(WHISPER_NAPI_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${MINGW_TRIPLE}-dlltool x86_64-w64-mingw32-dlltool dlltool)
if(NOT WHISPER_NAPI_HOST_VULKAN_INCLUDE OR NOT WHISPER_NAPI_HOST_SPIRV_INCLUDE
   OR NOT WHISPER_NAPI_HOST_SPIRV_CONFIG OR NOT WHISPER_NAPI_DLLTOOL)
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

# Import library of vulkan-1.dll. Only the functions the code calls directly
# become imports, so listing every declared function is safe.
set(_wnvm_names "")
foreach(header vulkan_core.h vulkan_win32.h)
  file(STRINGS "${_wnvm_dir}/include/vulkan/${header}" lines REGEX "VKAPI_CALL vk[A-Za-z0-9_]+\\(")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "vk[A-Za-z0-9_]+\\(" name "${line}")
    string(REPLACE "(" "" name "${name}")
    list(APPEND _wnvm_names "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _wnvm_names)
string(REPLACE ";" "\n" _wnvm_exports "${_wnvm_names}")
file(CONFIGURE OUTPUT "${_wnvm_dir}/vulkan-1.def" CONTENT "LIBRARY vulkan-1.dll\nEXPORTS\n${_wnvm_exports}\n")
set(_wnvm_lib "${_wnvm_dir}/lib/libvulkan-1.dll.a")
if(NOT EXISTS "${_wnvm_lib}" OR "${_wnvm_dir}/vulkan-1.def" IS_NEWER_THAN "${_wnvm_lib}")
  file(MAKE_DIRECTORY "${_wnvm_dir}/lib")
  execute_process(
    COMMAND "${WHISPER_NAPI_DLLTOOL}" -d "${_wnvm_dir}/vulkan-1.def" -l "${_wnvm_lib}" -D vulkan-1.dll
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(WARNING "whisper-napi: dlltool could not make the vulkan-1.dll import library: ${err}")
    return()
  endif()
endif()

set(Vulkan_INCLUDE_DIR "${_wnvm_dir}/include" CACHE PATH "Vulkan headers (staged for MinGW)" FORCE)
set(Vulkan_LIBRARY "${_wnvm_lib}" CACHE FILEPATH "vulkan-1.dll import library (made for MinGW)" FORCE)
get_filename_component(_wnvm_spirv_dir "${WHISPER_NAPI_HOST_SPIRV_CONFIG}" DIRECTORY)
set(SPIRV-Headers_DIR "${_wnvm_spirv_dir}" CACHE PATH "SPIR-V headers package (build machine)" FORCE)
message(STATUS "whisper-napi: Vulkan for MinGW from the build machine's headers (${WHISPER_NAPI_HOST_VULKAN_INCLUDE})")
