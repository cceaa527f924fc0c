# Dependencies -- zlib and minizip 1.1.
#
# Natively both come from the system (Debian: zlib1g-dev, libminizip-dev).
# For a cross build without a packaged minizip, set ZR_VARN_MINIZIP_SOURCE_DIR
# to an unpacked minizip 1.1 source tree (Debian's source package); its three
# library files are then compiled into a static library of ours.
set(ZR_VARN_MINIZIP_SOURCE_DIR "" CACHE PATH "minizip 1.1 sources to compile instead of the system library")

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
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  add_library(ZRVarn::minizip INTERFACE IMPORTED)
  target_link_libraries(ZRVarn::minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)
endif()
