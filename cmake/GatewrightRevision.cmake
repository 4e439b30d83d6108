# cmake -DSOURCE_DIR=dir -DOUTPUT=file [-DREVISION=text] -P GatewrightRevision.cmake
#
# Writes OUTPUT, the source file that defines gw::sourceRevision(): REVISION when it is
# not empty, else "git <short hash>" of SOURCE_DIR's checkout ("-dirty" appended when
# tracked files differ from that commit), else "unknown". The build runs this every time;
# the file is rewritten only when its text changes, so the same revision rebuilds nothing
# and a new one rebuilds one file and relinks what uses it.
cmake_minimum_required(VERSION 3.25)

set(revision "${REVISION}")
if(revision STREQUAL "")
  set(revision "unknown")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only SOURCE_DIR's own checkout counts, not one that merely holds an unpacked tarball.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel --short=7 HEAD
                    OUTPUT_VARIABLE lines RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed)
      string(REPLACE "\n" ";" lines "${lines}")
      list(GET lines 0 top)
      list(GET lines 1 hash)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE_DIR}" source)
      if(top STREQUAL source)
        set(revision "git ${hash}")
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
        if(NOT failed AND NOT changes STREQUAL "")
          string(APPEND revision "-dirty")
        endif()
      endif()
    endif()
  endif()
endif()

string(REPLACE "\\" "\\\\" revision "${revision}")
string(REPLACE "\"" "\\\"" revision "${revision}")
set(text "// Written by cmake/GatewrightRevision.cmake at build time.\n#include \"common/version.h\"\n\nstd::string_view gw::sourceRevision() { return \"${revision}\"; }\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
