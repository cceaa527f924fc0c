# compare_with_native.cmake -- the same tree packed by the native build and by the DLL gives the same bytes.
#   cmake -DNATIVE_TOOL=<native build>/bin/zrvarn -DRUN=<wine-run.sh> -DWINDOWS_TOOL=zrvarn.exe
#         -DWORK=<scratch dir> -P compare_with_native.cmake
# Both builds list directories in NTFS order and write fixed header values,
# so an archive does not depend on where it was made. The tree holds what
# could tell the platforms apart: names whose order depends on upper-casing,
# non-ASCII names (UTF-8 with flag bit 11), nested and empty directories, an
# empty file, data across the 102400-byte copy buffer, and a mimetype file.
if(NOT EXISTS "${NATIVE_TOOL}")
  message("native build missing: no ${NATIVE_TOOL}; configure with ZR_VARN_NATIVE_BUILD_DIR set to a built native tree")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
set(src "${WORK}/tree")
file(MAKE_DIRECTORY "${src}/empty/nested" "${src}/sub/deeper")
file(WRITE "${src}/mimetype" "application/epub+zip")
file(WRITE "${src}/_under" "under")
file(WRITE "${src}/Zeta" "zeta")
file(WRITE "${src}/alpha.txt" "alpha")
file(WRITE "${src}/empty.bin" "")
file(WRITE "${src}/café.txt" "latin")
file(WRITE "${src}/書/😀.txt" "beyond the BMP")
file(WRITE "${src}/sub/mimetype" "left out of an EPUB at every depth")
string(RANDOM LENGTH 3000 RANDOM_SEED 20 noise)
string(REPEAT "the river ran under a quiet bridge ${noise}\n" 40 text)
file(WRITE "${src}/sub/deeper/long.txt" "${text}")
string(LENGTH "${text}" text_size)
if(text_size LESS 102401)
  message(FATAL_ERROR "the long file must cross the copy buffer: ${text_size} bytes")
endif()

foreach(kind IN ITEMS zip epub)
  set(native_out "${WORK}/native.${kind}")
  set(windows_out "${WORK}/windows.${kind}")
  execute_process(COMMAND "${NATIVE_TOOL}" ${kind} "${src}" "${native_out}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "native ${kind} failed (${rc}): ${out}")
  endif()
  execute_process(COMMAND "${RUN}" "${WINDOWS_TOOL}" ${kind} "${src}" "${windows_out}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Windows ${kind} failed (${rc}): ${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${native_out}" "${windows_out}" RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    file(SIZE "${native_out}" native_size)
    file(SIZE "${windows_out}" windows_size)
    message(FATAL_ERROR "${kind}: the archives differ (native ${native_size} bytes, Windows ${windows_size} bytes); kept in ${WORK}")
  endif()
  file(SIZE "${native_out}" size)
  message(STATUS "${kind}: ${size} bytes, identical")
endforeach()
file(REMOVE_RECURSE "${WORK}")
