# Build facts shown by `velkor version --detailed`.
execute_process(COMMAND git rev-parse --short=12 HEAD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE VELKOR_GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET RESULT_VARIABLE _git_rc)
if(NOT _git_rc EQUAL 0 OR VELKOR_GIT_COMMIT STREQUAL "")
  set(VELKOR_GIT_COMMIT "unknown")
endif()
string(TIMESTAMP VELKOR_BUILD_DATE "%Y-%m-%d" UTC)
set(VELKOR_TOOLCHAIN_NAME "${CMAKE_CXX_COMPILER_ID}")
set(VELKOR_TOOLCHAIN_VERSION "${CMAKE_CXX_COMPILER_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.hpp.in
               ${PROJECT_BINARY_DIR}/generated/build_info.hpp @ONLY)
