# Configures a mingw-w64 cross build with nothing but the toolchain file.
# The host's pkg-config files stay out of it, even when PKG_CONFIG_PATH names
# the host's own minizip.pc, so the configure step fails on the missing
# minizip sources and names the script and the variable that provide them.
# With -DWITH_MINIZIP=ON it is given (empty) minizip sources and must fail
# on the missing decoder libraries instead, naming their script and variable.
find_program(MINGW_CC i686-w64-mingw32-gcc-posix)
if(NOT MINGW_CC)
  message("SKIPPED: no i686-w64-mingw32-gcc-posix on this machine")
  return()
endif()

set(host_pc_path "")
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  execute_process(COMMAND ${PKG_CONFIG} --variable=pcfiledir minizip
                  OUTPUT_VARIABLE host_pc_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(extra "")
set(needles "scripts/fetch-minizip.sh" "ZR_VARN_MINIZIP_SOURCE_DIR" "No minizip for the target Windows")
set(missing "minizip sources")
if(WITH_MINIZIP)
  foreach(file ioapi.c zip.c unzip.c ioapi.h zip.h unzip.h)
    file(WRITE ${WORK_DIR}/minizip/${file} "")
  endforeach()
  set(extra -DZR_VARN_MINIZIP_SOURCE_DIR=${WORK_DIR}/minizip)
  set(needles "scripts/fetch-decoders.sh" "ZR_VARN_BZIP2_SOURCE_DIR" "No libbz2 for the target Windows")
  set(missing "decoder library sources")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${host_pc_path}
          ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build ${extra}
          --toolchain ${SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK_DIR})
set(all "${out}\n${err}")

if(rc EQUAL 0)
  message(FATAL_ERROR "the cross configure without ${missing} succeeded:\n${all}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
foreach(needle IN LISTS needles)
  string(FIND "${flat}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configure error does not mention \"${needle}\":\n${all}")
  endif()
endforeach()
if(NOT WITH_MINIZIP AND all MATCHES "Found ZLIB")
  message(FATAL_ERROR "the configure step went on past the missing minizip:\n${all}")
endif()
