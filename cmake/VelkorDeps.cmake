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
pkg_check_modules(LIBEDIT IMPORTED_TARGET libedit)
find_package(tomlplusplus QUIET)

# libcurl is loaded on first use (dlopen); only its header is needed to build.
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)

if(VELKOR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
endif()

# llama.cpp, built by scripts/setup into a cache folder outside the work tree.
if(VELKOR_LLAMA)
  if(NOT VELKOR_LLAMA_PREFIX AND DEFINED ENV{VELKOR_LLAMA_PREFIX})
    set(VELKOR_LLAMA_PREFIX $ENV{VELKOR_LLAMA_PREFIX})
  endif()
  if(VELKOR_LLAMA_PREFIX)
    list(PREPEND CMAKE_PREFIX_PATH ${VELKOR_LLAMA_PREFIX})
  endif()
endif()

# spdlog header-only over header-only fmt: no shared library to load at start-up.
add_library(velkor_spdlog INTERFACE)
target_compile_definitions(velkor_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(velkor_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)
