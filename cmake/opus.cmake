# The Opus decoder: libopus, libogg and opusfile, built from their release
# sources under deps/ (fetched by scripts/opus-sources.js) as static
# libraries linked into the module, in every kind of build. Their own
# install rules, programs and tests stay out: nothing of them is built but
# what the module links.

set(WHISPER_NAPI_OPUS_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/deps" CACHE PATH
  "The folder holding the opus, libogg and opusfile source trees")

function(whisper_napi_add_opus)
  set(root "${WHISPER_NAPI_OPUS_SOURCES}")
  foreach(tree opus libogg opusfile)
    if(NOT EXISTS "${root}/${tree}/include")
      message(FATAL_ERROR "${root}/${tree} is not a source tree: run node scripts/opus-sources.js")
    endif()
  endforeach()
  # Options of the libraries' own builds, for this function's scope only:
  # static and position independent whatever the module's other libraries
  # are, no tests, the options below taking effect in projects written for
  # older CMake releases.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(CMAKE_POLICY_VERSION_MINIMUM 3.5)
  set(BUILD_SHARED_LIBS OFF)
  set(BUILD_TESTING OFF)
  set(INSTALL_DOCS OFF)
  set(INSTALL_PKG_CONFIG_MODULE OFF)
  set(INSTALL_CMAKE_PACKAGE_MODULE OFF)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(CMAKE_MESSAGE_LOG_LEVEL WARNING)
  # libopus 1.3.1's own CMake project is incomplete in its release; its
  # sources are listed in its make fragments. Plain C, floating point, no
  # run-time processor dispatch (the decoder gains little from it).
  set(opus_sources)
  foreach(pair "celt_sources.mk;CELT_SOURCES" "silk_sources.mk;SILK_SOURCES" "silk_sources.mk;SILK_SOURCES_FLOAT"
               "opus_sources.mk;OPUS_SOURCES" "opus_sources.mk;OPUS_SOURCES_FLOAT")
    list(GET pair 0 fragment)
    list(GET pair 1 variable)
    file(READ "${root}/opus/${fragment}" text)
    string(REGEX MATCH "${variable} =([^\n]*\\\\\n)*[^\n]*" block "${text}")
    string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.c" files "${block}")
    foreach(source IN LISTS files)
      list(APPEND opus_sources "${root}/opus/${source}")
    endforeach()
  endforeach()
  list(LENGTH opus_sources opus_count)
  if(opus_count LESS 100)
    message(FATAL_ERROR "the libopus sources under ${root}/opus were not found in its make fragments")
  endif()
  add_library(whisper_napi_libopus STATIC ${opus_sources})
  target_include_directories(whisper_napi_libopus PUBLIC "${root}/opus/include")
  target_include_directories(whisper_napi_libopus PRIVATE "${root}/opus" "${root}/opus/celt" "${root}/opus/silk"
    "${root}/opus/silk/float")
  target_compile_definitions(whisper_napi_libopus PRIVATE OPUS_BUILD ENABLE_HARDENING HAVE_LRINTF HAVE_LRINT
    $<IF:$<C_COMPILER_ID:MSVC>,USE_ALLOCA,VAR_ARRAYS>)
  add_subdirectory("${root}/libogg" libogg EXCLUDE_FROM_ALL)
  add_library(whisper_napi_opusfile STATIC
    "${root}/opusfile/src/info.c"
    "${root}/opusfile/src/internal.c"
    "${root}/opusfile/src/opusfile.c"
    "${root}/opusfile/src/stream.c")
  target_include_directories(whisper_napi_opusfile PUBLIC "${root}/opusfile/include")
  target_link_libraries(whisper_napi_opusfile PUBLIC whisper_napi_libopus ogg)
  # Their own warnings are not the module's.
  foreach(target whisper_napi_libopus ogg whisper_napi_opusfile)
    target_compile_options(${target} PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
  endforeach()
endfunction()
