# DecoderLibraries -- libbz2, liblzma and libzstd compiled from source folders
# (Debian's source packages, unpacked by scripts/fetch-decoders.sh) into static
# libraries, for builds without packaged ones: the Windows DLL links them in.
# Only what decoding needs is compiled; each library keeps its own warnings
# to itself (-w), as minizip does.

# zrvarn_require_sources(VARIABLE FILE...) -- stops when the folder lacks a file.
function(zrvarn_require_sources variable)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${${variable}}/${file})
      message(FATAL_ERROR "${variable}=${${variable}} holds no ${file}: "
        "point it at the folder that scripts/fetch-decoders.sh prints.")
    endif()
  endforeach()
endfunction()

if(ZR_VARN_BZIP2_SOURCE_DIR)
  set(zrvarn_bzip2_files blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
  zrvarn_require_sources(ZR_VARN_BZIP2_SOURCE_DIR ${zrvarn_bzip2_files} bzlib.h)
  list(TRANSFORM zrvarn_bzip2_files PREPEND ${ZR_VARN_BZIP2_SOURCE_DIR}/)
  add_library(zrvarn_bzip2 STATIC ${zrvarn_bzip2_files} ${CMAKE_CURRENT_LIST_DIR}/bzip2_internal_error.c)
  target_include_directories(zrvarn_bzip2 SYSTEM PUBLIC ${ZR_VARN_BZIP2_SOURCE_DIR})
  # BZ_NO_STDIO: no FILE functions, and an internal error calls
  # bz_internal_error (ours) instead of printing and exiting the process.
  # (On Windows bzlib.h declares the functions WINAPI, and includes windows.h.)
  target_compile_definitions(zrvarn_bzip2 PUBLIC BZ_NO_STDIO)
  target_compile_options(zrvarn_bzip2 PRIVATE -w)
  add_library(ZRVarn::bzip2 ALIAS zrvarn_bzip2)
endif()

if(ZR_VARN_XZ_SOURCE_DIR)
  set(lzma ${ZR_VARN_XZ_SOURCE_DIR}/src/liblzma)
  # The .xz stream decoder with every filter and check it may name, and the
  # raw LZMA1 decoder; no encoders, no threads.
  set(zrvarn_lzma_files
    common/common.c common/block_decoder.c common/block_header_decoder.c common/block_util.c
    common/filter_common.c common/filter_decoder.c common/filter_flags_decoder.c common/index.c
    common/index_hash.c common/stream_decoder.c common/stream_flags_common.c common/stream_flags_decoder.c
    common/vli_decoder.c common/vli_size.c
    check/check.c check/crc32_fast.c check/crc32_table.c check/crc64_fast.c check/crc64_table.c check/sha256.c
    lz/lz_decoder.c lzma/lzma_decoder.c lzma/lzma2_decoder.c
    delta/delta_common.c delta/delta_decoder.c
    simple/simple_coder.c simple/simple_decoder.c simple/x86.c simple/arm.c simple/armthumb.c simple/arm64.c
    simple/ia64.c simple/powerpc.c simple/sparc.c)
  zrvarn_require_sources(lzma ${zrvarn_lzma_files} api/lzma.h)
  list(TRANSFORM zrvarn_lzma_files PREPEND ${lzma}/)
  add_library(zrvarn_lzma STATIC ${zrvarn_lzma_files})
  target_include_directories(zrvarn_lzma SYSTEM PUBLIC ${lzma}/api)
  target_include_directories(zrvarn_lzma PRIVATE
    ${lzma}/common ${lzma}/check ${lzma}/lz ${lzma}/rangecoder ${lzma}/lzma ${lzma}/delta ${lzma}/simple
    ${ZR_VARN_XZ_SOURCE_DIR}/src/common)
  # LZMA_API_STATIC: lzma.h declares the functions without dllimport.
  target_compile_definitions(zrvarn_lzma PUBLIC LZMA_API_STATIC)
  target_compile_definitions(zrvarn_lzma PRIVATE
    HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H TUKLIB_SYMBOL_PREFIX=lzma_
    HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256 HAVE_DECODERS
    HAVE_DECODER_LZMA1 HAVE_DECODER_LZMA2 HAVE_DECODER_DELTA HAVE_DECODER_X86 HAVE_DECODER_ARM
    HAVE_DECODER_ARMTHUMB HAVE_DECODER_ARM64 HAVE_DECODER_IA64 HAVE_DECODER_POWERPC HAVE_DECODER_SPARC)
  target_compile_options(zrvarn_lzma PRIVATE -w)
  add_library(ZRVarn::lzma ALIAS zrvarn_lzma)
endif()

if(ZR_VARN_ZSTD_SOURCE_DIR)
  set(zstd ${ZR_VARN_ZSTD_SOURCE_DIR}/lib)
  set(zrvarn_zstd_files
    common/debug.c common/entropy_common.c common/error_private.c common/fse_decompress.c common/xxhash.c
    common/zstd_common.c
    decompress/huf_decompress.c decompress/zstd_ddict.c decompress/zstd_decompress.c
    decompress/zstd_decompress_block.c)
  zrvarn_require_sources(zstd ${zrvarn_zstd_files} zstd.h zstd_errors.h)
  list(TRANSFORM zrvarn_zstd_files PREPEND ${zstd}/)
  add_library(zrvarn_zstd STATIC ${zrvarn_zstd_files})
  target_include_directories(zrvarn_zstd SYSTEM PUBLIC ${zstd})
  target_include_directories(zrvarn_zstd PRIVATE ${zstd}/common)
  # The C decoder alone: no assembly, no legacy formats, no threads.
  target_compile_definitions(zrvarn_zstd PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0)
  target_compile_options(zrvarn_zstd PRIVATE -w)
  add_library(ZRVarn::zstd ALIAS zrvarn_zstd)
endif()
