# Makes the copy of one llama.cpp archive whose constructor lists the loader
# leaves alone (see VelkorDeps.cmake), and checks it.
#
#   cmake -DOBJCOPY=<tool> -DREADELF=<tool> -DARCHIVE=<archive> -DCOPY=<copy>
#         -DRENAME=<old=new,flags> -P VelkorDeferConstructors.cmake
#
# The copy is made again whenever the archive it was made from is not the
# one named now: another path, size or time (an older llama.cpp at another
# prefix, or the same file built again or put back), or another renaming or
# tool. Its stamp (<copy>.made-from) records them. A copy that is up to date
# is left untouched, so nothing that links it is linked again.
#
# Every copy made is checked: the renamed sections must be plain data
# (PROGBITS) and no constructor list may be left under its own name.
# Otherwise the copy is not installed and the step fails: a linker that goes
# by the section type (gold) would put a list of another type back among the
# constructors that run at start-up, and the deferred ones would run twice.
cmake_minimum_required(VERSION 3.16)

foreach(_arg OBJCOPY READELF ARCHIVE COPY RENAME)
  if(NOT DEFINED ${_arg} OR "${${_arg}}" STREQUAL "")
    message(FATAL_ERROR "VelkorDeferConstructors: ${_arg} is not set")
  endif()
endforeach()
if(NOT EXISTS "${ARCHIVE}")
  message(FATAL_ERROR "llama.cpp archive '${ARCHIVE}' is missing: run scripts/build-llama")
endif()

string(REGEX REPLACE "=.*" "" _old_name "${RENAME}")
string(REGEX REPLACE "^[^=]*=([^,]*).*" "\\1" _new_name "${RENAME}")

file(SIZE "${ARCHIVE}" _size)
file(TIMESTAMP "${ARCHIVE}" _time "%Y-%m-%dT%H:%M:%S" UTC)
set(_made_from "archive=${ARCHIVE}\nsize=${_size}\ntime=${_time}\nrename=${RENAME}\nobjcopy=${OBJCOPY}\n")

set(_stamp "${COPY}.made-from")
if(EXISTS "${COPY}" AND EXISTS "${_stamp}")
  file(READ "${_stamp}" _recorded)
  if(_recorded STREQUAL _made_from)
    return()
  endif()
endif()

# Whatever was there no longer matches: remove it first, so that a failure
# below leaves no copy for the linker to take.
file(REMOVE "${COPY}" "${_stamp}" "${COPY}.tmp")
execute_process(
  COMMAND "${OBJCOPY}" --rename-section "${RENAME}" "${ARCHIVE}" "${COPY}.tmp"
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  file(REMOVE "${COPY}.tmp")
  message(FATAL_ERROR "${OBJCOPY} could not rename the constructor lists of ${ARCHIVE}: ${_err}")
endif()

# readelf -S -W lists each member's sections, one per line:
#   [Nr] Name  Type  Address  Off  Size ...
execute_process(
  COMMAND "${READELF}" -S -W "${COPY}.tmp"
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _sections ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  file(REMOVE "${COPY}.tmp")
  message(FATAL_ERROR "${READELF} could not read ${COPY}.tmp: ${_err}")
endif()
string(REPLACE "\n" ";" _lines "${_sections}")
set(_wrong "")
set(_left 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "\\] +([^ ]+) +([A-Z_0-9]+) ")
    if(CMAKE_MATCH_1 STREQUAL _new_name AND NOT CMAKE_MATCH_2 STREQUAL "PROGBITS")
      list(APPEND _wrong ${CMAKE_MATCH_2})
    elseif(CMAKE_MATCH_1 STREQUAL _old_name)
      math(EXPR _left "${_left} + 1")
    endif()
  endif()
endforeach()
if(_wrong OR _left GREATER 0)
  file(REMOVE "${COPY}.tmp")
  if(_wrong)
    list(REMOVE_DUPLICATES _wrong)
    set(_what "its renamed constructor lists are of type ${_wrong}, not plain data (PROGBITS)")
  else()
    set(_what "${_left} of its constructor lists kept the name ${_old_name}")
  endif()
  message(FATAL_ERROR
    "${OBJCOPY} made an unusable copy of ${ARCHIVE}: ${_what}. "
    "llama.cpp's constructors would run at start-up as well as on first use. "
    "Use GNU objcopy: configure with -DVELKOR_OBJCOPY=/usr/bin/objcopy.")
endif()

file(RENAME "${COPY}.tmp" "${COPY}")
file(WRITE "${_stamp}" "${_made_from}")
