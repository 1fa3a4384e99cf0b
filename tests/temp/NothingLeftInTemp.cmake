# Runs test programs with a temporary folder of their own and fails when any
# of them leaves something there (certificates, data folders, settings files).
#   cmake -DPROGRAMS="a;b" -DSOURCE_DIR=<source> -P NothingLeftInTemp.cmake
string(RANDOM LENGTH 10 _tag)
set(_tmp "$ENV{TMPDIR}")
if(NOT _tmp)
  set(_tmp "/tmp")
endif()
set(failures "")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  set(dir "${_tmp}/quorvel-leftovers-${_tag}-${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  # Other users (the tests that drop to an unprivileged user) must reach it.
  file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${dir}" "QUORVEL_SOURCE_DIR=${SOURCE_DIR}" "${program}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  if(NOT rc EQUAL 0)
    string(APPEND failures "${name} failed (${rc}):\n${out}${err}\n")
  elseif(left)
    list(JOIN left "\n  " shown)
    string(APPEND failures "${name} left in its temporary folder:\n  ${shown}\n")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH PROGRAMS n)
message(STATUS "${n} test programs left their temporary folders empty")
