# cmake --install of a build into a fresh prefix, and the tree it leaves. The install runs below a
# staging root (DESTDIR), so that a file with a fixed destination lands there beside the prefix,
# where this script finds it, and never on the machine.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch folder> -P install_tree.cmake
foreach(var BUILD_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(stage "${WORK_DIR}/stage")
set(prefix "${WORK_DIR}/prefix")
set(ENV{DESTDIR} "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(root "${stage}${prefix}")
set(problems "")
foreach(file bin/brindlesync bin/brindlesync-cli share/applications/brindlesync.desktop
             share/icons/hicolor/scalable/apps/brindlesync.svg share/brindlesync/bsc.ini)
  if(NOT EXISTS "${root}/${file}")
    string(APPEND problems "missing: ${file}\n")
  endif()
endforeach()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
foreach(file IN LISTS staged)
  string(FIND "${file}" "${root}/" at)
  if(NOT at EQUAL 0)
    string(REPLACE "${stage}" "" outside "${file}")
    string(APPEND problems "outside the prefix: ${outside}\n")
  endif()
endforeach()

# The installed tool runs from where it was put.
if(EXISTS "${root}/bin/brindlesync-cli")
  execute_process(COMMAND "${root}/bin/brindlesync-cli" --help
    RESULT_VARIABLE rc OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
  if(NOT rc EQUAL 0 OR NOT usage MATCHES "^usage: brindlesync-cli")
    string(APPEND problems "installed brindlesync-cli --help: ${rc}\n${usage}\n")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "installed tree:\n${problems}")
endif()
message(STATUS "installed tree below ${prefix}: complete")
file(REMOVE_RECURSE "${WORK_DIR}")
