find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

# OpenSSL: static archives keep the dynamic loader's work (and start-up time) down.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# Prefer the static archives: fewer shared objects to load at every start.
foreach(_lib secp256k1 argon2)
  string(TOUPPER ${_lib} _up)
  find_library(${_up}_STATIC_LIB NAMES lib${_lib}.a)
  add_library(velkor_${_lib} INTERFACE)
  if(${_up}_STATIC_LIB)
    target_include_directories(velkor_${_lib} INTERFACE ${${_up}_INCLUDE_DIRS})
    target_link_libraries(velkor_${_lib} INTERFACE ${${_up}_STATIC_LIB} Threads::Threads)
  else()
    target_link_libraries(velkor_${_lib} INTERFACE PkgConfig::${_up})
  endif()
endforeach()
pkg_check_modules(LIBEDIT REQUIRED IMPORTED_TARGET libedit)
# Line editing for the chat prompt: the static archives (libedit with its
# terminal and BSD helpers) add no shared objects to load at start-up.
find_library(LIBEDIT_STATIC_LIB NAMES libedit.a)
find_library(TINFO_STATIC_LIB NAMES libtinfo.a)
find_library(BSD_STATIC_LIB NAMES libbsd.a)
find_library(MD_STATIC_LIB NAMES libmd.a)
add_library(velkor_libedit INTERFACE)
if(LIBEDIT_STATIC_LIB AND TINFO_STATIC_LIB AND BSD_STATIC_LIB AND MD_STATIC_LIB)
  target_link_libraries(velkor_libedit INTERFACE ${LIBEDIT_STATIC_LIB} ${TINFO_STATIC_LIB} ${BSD_STATIC_LIB} ${MD_STATIC_LIB})
else()
  target_link_libraries(velkor_libedit INTERFACE PkgConfig::LIBEDIT)
endif()
find_package(tomlplusplus QUIET)

# libcurl is loaded on first use (dlopen); only its header is needed to build.
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)

if(VELKOR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
endif()

# llama.cpp, built by scripts/build-llama into a cache folder outside the work
# tree (scripts/llama-prefix prints it) and linked statically: the libraries
# do no work until a model command calls into them, so start-up stays fast.
if(VELKOR_LLAMA)
  if(NOT VELKOR_LLAMA_PREFIX AND DEFINED ENV{VELKOR_LLAMA_PREFIX})
    set(VELKOR_LLAMA_PREFIX $ENV{VELKOR_LLAMA_PREFIX})
  endif()
  if(NOT VELKOR_LLAMA_PREFIX)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/llama-prefix
      OUTPUT_VARIABLE VELKOR_LLAMA_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(VELKOR_LLAMA_PREFIX "${VELKOR_LLAMA_PREFIX}" CACHE PATH "llama.cpp install folder" FORCE)
  if(NOT EXISTS "${VELKOR_LLAMA_PREFIX}/include/llama.h")
    message(FATAL_ERROR "llama.cpp not found in '${VELKOR_LLAMA_PREFIX}': run scripts/build-llama")
  endif()

  # Looked up again at every configure: a result kept in the cache would
  # still name the archives of the prefix configured first (another
  # llama.cpp version, or the CPU build after the CUDA one).
  function(velkor_llama_archive var name)
    unset(${var} CACHE)
    find_library(${var} NAMES ${name} PATHS ${VELKOR_LLAMA_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
  endfunction()
  velkor_llama_archive(VELKOR_LIB_LLAMA llama)
  velkor_llama_archive(VELKOR_LIB_GGML ggml)
  velkor_llama_archive(VELKOR_LIB_GGML_CPU ggml-cpu)
  velkor_llama_archive(VELKOR_LIB_GGML_BASE ggml-base)
  velkor_llama_archive(VELKOR_LIB_LLAMA_COMMON llama-common)
  velkor_llama_archive(VELKOR_LIB_LLAMA_COMMON_BASE llama-common-base)
  velkor_llama_archive(VELKOR_LIB_HTTPLIB cpp-httplib)
  velkor_llama_archive(VELKOR_LIB_MTMD mtmd)
  velkor_llama_archive(VELKOR_LIB_VENDOR_HASH vendor-hash)

  # llama.cpp builds tables in static constructors: architecture, key and
  # tensor names, Unicode data, chat-template names, regular expressions,
  # and one map of projector names in each of mtmd's fifty model files. Run
  # at every start of the program, before main, they were most of its
  # start-up (about 130 page faults) for commands that never load a model.
  # The program links copies of the archives that hold them in which each
  # object's constructor list (.init_array) is renamed velkor_llama_init, as
  # plain data (gold goes by the section type, lld and GNU ld by the name):
  # the loader leaves it alone, and sorvane::run_llama_constructors() runs it
  # once, before the first call into llama.cpp. ggml keeps its own (the GGUF
  # type tables: small, and the test fixtures write GGUF files without a
  # backend).
  #
  # The copies are made by VelkorDeferConstructors.cmake, here at configure
  # time and again at every build: each copy is made anew whenever the
  # archive the build links is not the one it was made from (another path,
  # size or time), and each is checked to hold the lists as plain data, or
  # the step stops. GNU objcopy makes the renamed section plain data; LLVM's
  # objcopy (CMake's choice with clang) keeps its constructor-list type.
  find_program(VELKOR_OBJCOPY NAMES objcopy DOC "objcopy that renames llama.cpp's constructor lists (GNU)")
  if(NOT VELKOR_OBJCOPY)
    set(VELKOR_OBJCOPY ${CMAKE_OBJCOPY})
  endif()
  find_program(VELKOR_READELF NAMES readelf DOC "readelf that checks the renamed copies")
  if(NOT VELKOR_READELF)
    set(VELKOR_READELF ${CMAKE_READELF})
  endif()
  set(_velkor_deferred ${CMAKE_BINARY_DIR}/llama-deferred)
  set(_velkor_rename .init_array=velkor_llama_init,alloc,load,contents,data)
  set(_velkor_defer_script ${PROJECT_SOURCE_DIR}/cmake/VelkorDeferConstructors.cmake)
  file(MAKE_DIRECTORY ${_velkor_deferred})
  set(_velkor_defer_commands "")
  set(_velkor_defer_copies "")
  foreach(_var VELKOR_LIB_LLAMA VELKOR_LIB_LLAMA_COMMON VELKOR_LIB_MTMD)
    get_filename_component(_name ${${_var}} NAME)
    set(_copy ${_velkor_deferred}/${_name})
    set(_defer ${CMAKE_COMMAND} -DOBJCOPY=${VELKOR_OBJCOPY} -DREADELF=${VELKOR_READELF}
      -DARCHIVE=${${_var}} -DCOPY=${_copy} -DRENAME=${_velkor_rename} -P ${_velkor_defer_script})
    execute_process(COMMAND ${_defer} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
      string(REGEX REPLACE "^CMake Error at [^(]*\\(message\\):" "" _out "${_out}")
      string(REGEX REPLACE "[ \n]+" " " _out "${_out}")
      string(STRIP "${_out}" _out)
      message(FATAL_ERROR "${_out}")
    endif()
    list(APPEND _velkor_defer_commands COMMAND ${_defer})
    list(APPEND _velkor_defer_copies ${_copy})
    set(${_var}_LINKED ${_copy})
  endforeach()
  # Runs at every build (a stat of three files when nothing changed); a copy
  # that is made again relinks what links it.
  add_custom_target(velkor_llama_deferred ALL ${_velkor_defer_commands}
    BYPRODUCTS ${_velkor_defer_copies} VERBATIM)

  # llama + ggml (with the CPU back end, and CUDA when built with it).
  add_library(velkor_llama INTERFACE)
  target_include_directories(velkor_llama SYSTEM INTERFACE ${VELKOR_LLAMA_PREFIX}/include)
  set(_ggml_backends ${VELKOR_LIB_GGML_CPU})
  if(VELKOR_CUDA)
    find_package(CUDAToolkit REQUIRED)
    velkor_llama_archive(VELKOR_LIB_GGML_CUDA ggml-cuda)
    list(APPEND _ggml_backends ${VELKOR_LIB_GGML_CUDA} CUDA::cudart_static CUDA::cublas_static
         CUDA::cublasLt_static CUDA::cuda_driver)
    target_compile_definitions(velkor_llama INTERFACE VELKOR_HAVE_CUDA=1)
  endif()
  # ggml's CPU back end runs on OpenMP; its runtime is linked statically so the
  # program loads no extra shared library at start-up.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
    OUTPUT_VARIABLE VELKOR_LIBGOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${VELKOR_LIBGOMP}")
    message(FATAL_ERROR "libgomp.a not found (gcc's OpenMP runtime)")
  endif()
  add_dependencies(velkor_llama velkor_llama_deferred)
  target_link_libraries(velkor_llama INTERFACE
    ${VELKOR_LIB_LLAMA_LINKED} ${VELKOR_LIB_GGML} ${_ggml_backends} ${VELKOR_LIB_GGML_BASE}
    ${VELKOR_LIBGOMP} Threads::Threads ${CMAKE_DL_LIBS} m)

  # llama.cpp's "common" (chat templates, sampling helpers, parsers). It
  # carries its own cpp-httplib build: link it only where nothing uses
  # Debian's cpp-httplib (the fake node), or their classes collide.
  add_library(velkor_llama_common INTERFACE)
  target_include_directories(velkor_llama_common SYSTEM INTERFACE ${VELKOR_LLAMA_PREFIX}/include/llama-common)
  target_link_libraries(velkor_llama_common INTERFACE
    ${VELKOR_LIB_LLAMA_COMMON_LINKED} ${VELKOR_LIB_LLAMA_COMMON_BASE} ${VELKOR_LIB_HTTPLIB} velkor_llama)

  # Only its chat templates and reply parsers, without its HTTP client: what
  # the model host links, so that the programs and tests that also use
  # Debian's cpp-httplib get exactly one build of it.
  add_library(velkor_llama_chat INTERFACE)
  target_include_directories(velkor_llama_chat SYSTEM INTERFACE ${VELKOR_LLAMA_PREFIX}/include/llama-common)
  target_link_libraries(velkor_llama_chat INTERFACE
    ${VELKOR_LIB_LLAMA_COMMON_LINKED} ${VELKOR_LIB_LLAMA_COMMON_BASE} velkor_llama)

  # The multimodal projector library.
  add_library(velkor_mtmd INTERFACE)
  target_link_libraries(velkor_mtmd INTERFACE ${VELKOR_LIB_MTMD_LINKED} ${VELKOR_LIB_VENDOR_HASH} velkor_llama)
else()
  # Without llama.cpp only targets that do not need the model host build
  # (for example a benchmark of another library).
  message(STATUS "llama.cpp disabled: the model host and the velkor binary will not build")
  add_library(velkor_llama INTERFACE)
  add_library(velkor_llama_common INTERFACE)
  add_library(velkor_llama_chat INTERFACE)
  add_library(velkor_mtmd INTERFACE)
endif()

# spdlog header-only over header-only fmt: no shared library to load at start-up.
add_library(velkor_spdlog INTERFACE)
target_compile_definitions(velkor_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(velkor_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)
