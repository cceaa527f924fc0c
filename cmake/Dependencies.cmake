# Dependencies -- zlib and minizip 1.1, the decoder libraries libbz2, liblzma,
# libzstd and 7-Zip's PPMd, and natively ISA-L for inflate and CRC-32.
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

# The decoders of the other compression methods: libbz2, liblzma and libzstd.
# Natively they come from the system (Debian: libbz2-dev, liblzma-dev,
# libzstd-dev); a cross build compiles them from source folders instead
# (Debian's source packages, scripts/fetch-decoders.sh): see
# cmake/DecoderLibraries.cmake.
set(ZR_VARN_BZIP2_SOURCE_DIR "" CACHE PATH "bzip2 sources to compile instead of the system's libbz2")
set(ZR_VARN_XZ_SOURCE_DIR "" CACHE PATH "xz-utils sources to compile liblzma's decoders from instead of the system's")
set(ZR_VARN_ZSTD_SOURCE_DIR "" CACHE PATH "zstd sources to compile libzstd's decoder from instead of the system's")

# zrvarn_missing_decoder(LIBRARY PACKAGE SOURCE_VARIABLE) -- stops the configure step for a missing decoder library.
function(zrvarn_missing_decoder library package variable)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "No ${library} for the target ${CMAKE_SYSTEM_NAME} (${CMAKE_SYSTEM_PROCESSOR}). "
      "Fetch Debian's sources with scripts/fetch-decoders.sh and pass the folders it prints as "
      "-D${variable}=<folder> (the preset \"windows\" does that for third_party/).")
  else()
    message(FATAL_ERROR "No ${library} found: install ${package}, or set ${variable} to its sources "
      "(scripts/fetch-decoders.sh fetches them).")
  endif()
endfunction()

if(ZR_VARN_BZIP2_SOURCE_DIR OR ZR_VARN_XZ_SOURCE_DIR OR ZR_VARN_ZSTD_SOURCE_DIR)
  include(${CMAKE_CURRENT_LIST_DIR}/DecoderLibraries.cmake)
endif()

if(NOT ZR_VARN_BZIP2_SOURCE_DIR)
  find_package(BZip2)
  if(NOT BZIP2_FOUND)
    zrvarn_missing_decoder(libbz2 libbz2-dev ZR_VARN_BZIP2_SOURCE_DIR)
  endif()
  add_library(ZRVarn::bzip2 INTERFACE IMPORTED)
  target_link_libraries(ZRVarn::bzip2 INTERFACE BZip2::BZip2)
endif()
if(NOT ZR_VARN_XZ_SOURCE_DIR)
  find_package(LibLZMA)
  if(NOT LIBLZMA_FOUND)
    zrvarn_missing_decoder(liblzma liblzma-dev ZR_VARN_XZ_SOURCE_DIR)
  endif()
  add_library(ZRVarn::lzma INTERFACE IMPORTED)
  target_link_libraries(ZRVarn::lzma INTERFACE LibLZMA::LibLZMA)
endif()
if(NOT ZR_VARN_ZSTD_SOURCE_DIR)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZSTD QUIET IMPORTED_TARGET libzstd)
  if(NOT ZSTD_FOUND)
    zrvarn_missing_decoder(libzstd libzstd-dev ZR_VARN_ZSTD_SOURCE_DIR)
  endif()
  add_library(ZRVarn::zstd INTERFACE IMPORTED)
  target_link_libraries(ZRVarn::zstd INTERFACE PkgConfig::ZSTD)
endif()

# ISA-L (Debian: libisal-dev) inflates deflate entries and computes every
# CRC-32 of the native build: its x86 code inflates about twice as fast as
# zlib and computes CRC-32 several times as fast. The Windows DLL keeps zlib
# for both, since ISA-L's portable C code, the part that cross-builds, is
# slower than zlib there. ZR_VARN_WITH_ISAL tells the sources which one.
if(WIN32)
  set(ZR_VARN_WITH_ISAL OFF)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ISAL QUIET IMPORTED_TARGET libisal)
  if(NOT ISAL_FOUND)
    message(FATAL_ERROR "No ISA-L found through pkg-config: install libisal-dev.")
  endif()
  add_library(ZRVarn::isal INTERFACE IMPORTED)
  target_link_libraries(ZRVarn::isal INTERFACE PkgConfig::ISAL)
  set(ZR_VARN_WITH_ISAL ON)
endif()

# The native zrvarn links the system's libraries above from their static
# archives where they are the system's (cmake/StaticToolLibraries.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/StaticToolLibraries.cmake)
if(NOT ZR_VARN_MINIZIP_SOURCE_DIR)
  zrvarn_offer_archives(ZRVarn::minizip minizip z)
endif()
if(NOT ZR_VARN_BZIP2_SOURCE_DIR)
  zrvarn_offer_archives(ZRVarn::bzip2 bz2)
endif()
if(NOT ZR_VARN_XZ_SOURCE_DIR)
  zrvarn_offer_archives(ZRVarn::lzma lzma)
endif()
if(NOT ZR_VARN_ZSTD_SOURCE_DIR)
  zrvarn_offer_archives(ZRVarn::zstd zstd)
endif()

# PPMd var. I: 7-Zip's decoder, compiled from its sources in every build.
include(${CMAKE_CURRENT_LIST_DIR}/PpmdLibrary.cmake)
