# Dependencies -- zlib and minizip 1.1.
#
# Natively both come from the system (Debian: zlib1g-dev, libminizip-dev).
# For a cross build without a packaged minizip, set ZR_VARN_MINIZIP_SOURCE_DIR
# to an unpacked minizip 1.1 source tree (Debian's source package); its three
# library files are then compiled into a static library of ours.
set(ZR_VARN_MINIZIP_SOURCE_DIR "" CACHE PATH "minizip 1.1 sources to compile instead of the system library")

# minizip first: without it nothing else matters, and the way to get it
# differs between a native and a cross build.
if(ZR_VARN_MINIZIP_SOURCE_DIR)
  foreach(file ioapi.c zip.c unzip.c)
    if(NOT EXISTS ${ZR_VARN_MINIZIP_SOURCE_DIR}/${file})
      message(FATAL_ERROR "ZR_VARN_MINIZIP_SOURCE_DIR=${ZR_VARN_MINIZIP_SOURCE_DIR} holds no ${file}: "
        "point it at the minizip-1.1 folder that scripts/fetch-minizip.sh prints.")
    endif()
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP QUIET IMPORTED_TARGET minizip)
  if(NOT MINIZIP_FOUND)
    if(CMAKE_CROSSCOMPILING)
      message(FATAL_ERROR "No minizip for the target ${CMAKE_SYSTEM_NAME} (${CMAKE_SYSTEM_PROCESSOR}). "
        "Fetch Debian's minizip 1.1 sources with scripts/fetch-minizip.sh and pass the folder it prints "
        "as -DZR_VARN_MINIZIP_SOURCE_DIR=<folder> (the preset \"windows\" does that for third_party/).")
    else()
      message(FATAL_ERROR "No minizip found through pkg-config: install libminizip-dev, "
        "or set ZR_VARN_MINIZIP_SOURCE_DIR to minizip 1.1 sources (scripts/fetch-minizip.sh fetches them).")
    endif()
  endif()
endif()

if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

if(ZR_VARN_MINIZIP_SOURCE_DIR)
  add_library(zrvarn_minizip STATIC
    ${ZR_VARN_MINIZIP_SOURCE_DIR}/ioapi.c
    ${ZR_VARN_MINIZIP_SOURCE_DIR}/zip.c
    ${ZR_VARN_MINIZIP_SOURCE_DIR}/unzip.c)
  target_include_directories(zrvarn_minizip SYSTEM PUBLIC ${ZR_VARN_MINIZIP_SOURCE_DIR})
  # No traditional encryption in the writer; the reader defines NOUNCRYPT itself.
  target_compile_definitions(zrvarn_minizip PRIVATE NOCRYPT)
  target_compile_options(zrvarn_minizip PRIVATE -w)
  target_link_libraries(zrvarn_minizip PUBLIC ZLIB::ZLIB)
  add_library(ZRVarn::minizip ALIAS zrvarn_minizip)
else()
  add_library(ZRVarn::minizip INTERFACE IMPORTED)
  target_link_libraries(ZRVarn::minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)
endif()
