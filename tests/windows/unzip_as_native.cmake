# unzip_as_native.cmake -- zrvarn.exe unzip under Wine does what the native zrvarn does, one invocation a row.
#   cmake -DNATIVE_TOOL=<native build>/bin/zrvarn -DRUN=<wine-run.sh> -DWINDOWS_TOOL=zrvarn.exe
#         -DMAKER=<make_unzip_archives.py> -DWORK=<scratch folder> -P unzip_as_native.cmake
# For each row both tools extract the same archive into folders of their own; the exit status, the
# bytes on standard output (for -p and the listings) and the tree must be the same: names, contents and modification
# times (not with --no-times; a directory that no entry names counts as made by the run). Unix
# permission bits are left out: Windows keeps none.
if(NOT EXISTS "${NATIVE_TOOL}")
  message("native build missing: no ${NATIVE_TOOL}; configure with ZR_VARN_NATIVE_BUILD_DIR set to a built native tree")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND python3 "${MAKER}" "${WORK}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make the archives in ${WORK}")
endif()
set(ENV{TZ} "UTC0")
string(TIMESTAMP started "%s" UTC)

# Each row: the arguments after "zrvarn", '|' between them; OUT stands for the tool's destination.
set(rows
  "unzip|sample.zip|-d|OUT"
  "unzip|sample.zip|OUT"
  "unzip|-jC|sample.zip|-d|OUT|DOCS/*|TOP.TXT"
  "unzip|-oq|sample.zip|-dOUT|img/*"
  "unzip|-f|sample.zip|-d|OUT"
  "unzip|-l|sample.zip"
  "unzip|-v|sample.zip|docs/*"
  "unzip|-Z1|sample.zip|-x|docs/*"
  "unzip|-t|mixed.zip"
  "unzip|sample.zip|-d|OUT|docs/*|-x|*.tmp"
  "unzip|sample.zip|-d|OUT|top.txt|img/c.bin"
  "unzip|sample.zip|-d|OUT|none/*|top.txt"
  "unzip|sample.zip|-d|OUT|--no-times"
  "unzip|mixed.zip|-d|OUT"
  "unzip|mixed.zip|-d|OUT|--keep-going"
  "unzip|none.zip|-d|OUT"
  "unzip|-p|sample.zip|docs/*|img/*"
  "unzip|-p|mixed.zip"
  "list|-1|sample.zip"
  "test|mixed.zip")

# The tree below root: "d NAME [TIME]" or "f NAME SHA256 [TIME]", sorted.
function(describe_tree root with_times out)
  set(lines "")
  if(IS_DIRECTORY "${root}")
    file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
    list(SORT found)
    foreach(name IN LISTS found)
      set(time "")
      if(with_times)
        file(TIMESTAMP "${root}/${name}" time "%s" UTC)
      endif()
      if(IS_DIRECTORY "${root}/${name}")
        # A directory that no entry names is made by the walk, at the time of the run.
        if(with_times AND time GREATER_EQUAL started)
          set(time "made")
        endif()
        list(APPEND lines "d ${name} ${time}")
      else()
        # A file whose entry failed keeps the time of its writing, which differs from run to run.
        if(with_times AND time GREATER_EQUAL started)
          set(time "written")
        endif()
        file(SHA256 "${root}/${name}" digest)
        list(APPEND lines "f ${name} ${digest} ${time}")
      endif()
    endforeach()
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(index 0)
foreach(row IN LISTS rows)
  math(EXPR index "${index} + 1")
  set(with_times TRUE)
  if(row MATCHES "--no-times")
    set(with_times FALSE)
  endif()
  foreach(side IN ITEMS native windows)
    set(out "${WORK}/${side}-${index}")
    string(REPLACE "|" ";" arguments "${row}")
    string(REPLACE "OUT" "${out}" arguments "${arguments}")
    if(side STREQUAL "native")
      set(command "${NATIVE_TOOL}")
    else()
      set(command "${RUN}" "${WINDOWS_TOOL}")
    endif()
    execute_process(COMMAND ${command} ${arguments} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
                    OUTPUT_FILE "${out}.stdout" ERROR_QUIET)
    file(SHA256 "${out}.stdout" printed)
    if(row MATCHES "^unzip\\|-(p|l|v|Z1|t)\\|" OR NOT row MATCHES "^unzip")
      # Data (or listing lines) on standard output: the same bytes, line ends aside for lines.
      file(READ "${out}.stdout" text)
      string(REPLACE "\r\n" "\n" text "${text}")
      string(SHA256 printed "${text}")
    else()
      set(printed "")
    endif()
    describe_tree("${out}" ${with_times} tree)
    set(${side}_result "status ${status}\nstdout ${printed}\n${tree}")
  endforeach()
  if(NOT native_result STREQUAL windows_result)
    message(FATAL_ERROR "zrvarn ${row}:\nnative:\n${native_result}\nWindows:\n${windows_result}")
  endif()
endforeach()
list(LENGTH rows count)
message(STATUS "${count} invocations alike natively and under Wine")
