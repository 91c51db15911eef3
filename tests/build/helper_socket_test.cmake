# The helper's socket is a path the kernel can bind wherever the clone lies: a build folder far deeper than a
# socket's 107 bytes still gets a socket path that fits, two build folders never share one, and a socket
# setting that cannot be bound stops the configuration with a sentence that names it.
# Usage: cmake -DSOURCE_DIR=<source folder> -P helper_socket_test.cmake
include("${SOURCE_DIR}/cmake/HelperSocket.cmake")

# One check alone, in a run of its own, since a refusal ends the run it happens in.
if(DEFINED CHECK)
  zv_check_helper_socket("${CHECK}")
  return()
endif()

string(REPEAT "a-folder-of-a-user-with-a-long-name/" 5 deep)
set(deep "/home/someone/${deep}build-demo")
string(LENGTH "${deep}" deep_bytes)
zv_local_helper_socket(socket "${deep}" demo)
zv_local_helper_socket(other "${deep}-2" demo)
string(LENGTH "${socket}" bytes)
message(STATUS "a build folder of ${deep_bytes} bytes: ${socket} (${bytes} bytes)")
if(deep_bytes LESS 150 OR bytes GREATER 107)
  message(FATAL_ERROR "the socket of a deep build folder cannot be bound: ${socket}")
endif()
if(socket STREQUAL other)
  message(FATAL_ERROR "two build folders share the socket ${socket}")
endif()

string(REPEAT "x" 97 fits)     # "/run/" + 97 + ".sock": 107 bytes
string(REPEAT "x" 98 too_long) # 108 bytes
set(cases
  "accepted|the production socket|/var/run/com.zevaudio.vand.helper.sock"
  "accepted|exactly 107 bytes|/run/${fits}.sock"
  "refused|108 bytes|/run/${too_long}.sock"
  "refused|a relative path|run/helper.sock")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 want)
  list(GET fields 1 name)
  list(GET fields 2 path)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCE_DIR} -DCHECK=${path} -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(want STREQUAL "accepted" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: refused: ${err}")
  elseif(want STREQUAL "refused" AND (rc EQUAL 0 OR NOT err MATCHES "ZV_HELPER_SOCKET must be an absolute path of at most 107 bytes"))
    message(FATAL_ERROR "${name}: not refused with the setting's name: ${err}")
  endif()
endforeach()
