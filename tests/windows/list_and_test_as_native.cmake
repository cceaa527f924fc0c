# list_and_test_as_native.cmake -- zrvarn.exe lists and tests every method archive as the native zrvarn does.
#   cmake -DNATIVE_TOOL=<native build>/bin/zrvarn -DRUN=<wine-run.sh> -DWINDOWS_TOOL=zrvarn.exe
#         -DARCHIVES=<directory of the method archives> -P list_and_test_as_native.cmake
# Standard output and the exit status must be the same (line ends aside):
# the lines of `list`, and those of the failing entries of `test`.
if(NOT EXISTS "${NATIVE_TOOL}")
  message("native build missing: no ${NATIVE_TOOL}; configure with ZR_VARN_NATIVE_BUILD_DIR set to a built native tree")
  return()
endif()
file(GLOB archives "${ARCHIVES}/*.zip")
list(LENGTH archives count)
if(count EQUAL 0)
  message(FATAL_ERROR "no archives in ${ARCHIVES}")
endif()
foreach(archive IN LISTS archives)
  foreach(command IN ITEMS list test)
    execute_process(COMMAND "${NATIVE_TOOL}" ${command} "${archive}" RESULT_VARIABLE native_rc OUTPUT_VARIABLE native_out
                    ERROR_QUIET)
    execute_process(COMMAND "${RUN}" "${WINDOWS_TOOL}" ${command} "${archive}" RESULT_VARIABLE windows_rc
                    OUTPUT_VARIABLE windows_out ERROR_QUIET)
    string(REPLACE "\r\n" "\n" windows_out "${windows_out}")
    if(NOT native_rc EQUAL windows_rc OR NOT native_out STREQUAL windows_out)
      message(FATAL_ERROR "${command} ${archive}: native (${native_rc}):\n${native_out}\nWindows (${windows_rc}):\n${windows_out}")
    endif()
  endforeach()
endforeach()
message(STATUS "${count} archives listed and tested alike")
