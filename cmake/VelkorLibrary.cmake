# Precompiled headers (cmake/velkor_pch.hpp): parsed once per target instead
# of once per file.
option(VELKOR_PCH "Precompile the common headers of each target" ON)
function(velkor_precompile target)
  if(VELKOR_PCH)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/velkor_pch.hpp>")
    # GCC 12's flow-based warnings report std::string's own inlined copies
    # (operator+ on temporaries) as out of bounds once the standard headers
    # come from a precompiled header; without one the same code is quiet,
    # and GCC 13 no longer reports them. VELKOR_PCH=OFF keeps the warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds -Wno-stringop-overflow -Wno-restrict>)
    endif()
  endif()
endfunction()

# velkor_library(<name> [DEPS <targets...>])
# Every folder under src/ is one static library named velkor_<name>, built
# from all .cpp/.c files of the folder (sub-folders included).
function(velkor_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_ex}")
  endforeach()
  if(NOT _srcs)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/velkor_${name}_empty.cpp)
    file(WRITE ${_stub} "namespace velkor { void velkor_${name}_anchor() {} }\n")
    set(_srcs ${_stub})
  endif()
  add_library(velkor_${name} STATIC ${_srcs})
  target_include_directories(velkor_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(velkor_${name} PRIVATE ${VELKOR_WARNINGS})
  velkor_precompile(velkor_${name})
  if(ARG_DEPS)
    target_link_libraries(velkor_${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# velkor_test(<name> [DEPS <targets...>] [ENVIRONMENT <NAME=value...>])
# Every folder under tests/ is one GoogleTest executable test_<name>;
# ENVIRONMENT is set for each of its tests.
function(velkor_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  target_compile_options(test_${name} PRIVATE ${VELKOR_WARNINGS})
  # A test's own code is the glue around what it tests, which is built with
  # the program's flags: at -O1 its large tables of cases compile in about
  # half the time -O2 takes. The sanitizer build is at -O1 throughout.
  if(NOT VELKOR_SANITIZE)
    target_compile_options(test_${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
  velkor_precompile(test_${name})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    VELKOR_BINARY="$<TARGET_FILE:velkor>"
    VELKOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELKOR_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(test_${name} velkor)
  if(ARG_ENVIRONMENT)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 600 ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
