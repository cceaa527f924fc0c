# list_and_test_as_native.cmake -- zrvarn.exe lists and tests every method archive as the native zrvarn does.
#   cmake -DNATIVE_TOOL=<native build>/bin/zrvarn -DRUN=<wine-run.sh> -DWINDOWS_TOOL=zrvarn.exe
#         -DARCHIVES=<directory of the method archives> -DWORK=<scratch directory> -P list_and_test_as_native.cmake
# Standard output and the exit status must be the same (line ends aside):
# the lines of `list`, and those of the failing entries of `test`. Besides
# the method archives, one of names that an MS-DOS host wrote with '\'
# separators, which both tools show with '/'.
if(NOT EXISTS "${NATIVE_TOOL}")
  message("native build missing: no ${NATIVE_TOOL}; configure with ZR_VARN_NATIVE_BUILD_DIR set to a built native tree")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND python3 -c [=[
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for name in ("docs\\guide\\intro.txt", "docs\\guide\\", "a/b\\c.txt"):
        info = zipfile.ZipInfo(name)
        info.create_system = 0
        archive.writestr(info, b"" if name.endswith("\\") else name.encode())
]=] "${WORK}/dos_separators.zip" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not write ${WORK}/dos_separators.zip")
endif()
file(GLOB archives "${ARCHIVES}/*.zip" "${WORK}/dos_separators.zip")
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
