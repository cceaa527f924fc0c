# PpmdLibrary -- 7-Zip's public-domain PPMd var. I (PPMd8) decoder, compiled
# in both builds from Debian's 7zip source package (unpacked below
# third_party/ by scripts/fetch-decoders.sh): Debian packages it as no
# library. Only the model and its decoder are compiled, with their own
# warnings kept to themselves (-w), as for the other decoder libraries.
set(ZR_VARN_PPMD_SOURCE_DIR "" CACHE PATH "Debian's 7zip sources, whose C/Ppmd8*.c give the PPMd decoder")
if(NOT ZR_VARN_PPMD_SOURCE_DIR)
  file(GLOB zrvarn_ppmd_found LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/third_party/7zip-*)
  foreach(dir IN LISTS zrvarn_ppmd_found)
    if(EXISTS ${dir}/C/Ppmd8Dec.c)
      set(ZR_VARN_PPMD_SOURCE_DIR ${dir} CACHE PATH "" FORCE)
      break()
    endif()
  endforeach()
endif()
set(zrvarn_ppmd_files C/Ppmd8.c C/Ppmd8Dec.c)
foreach(file IN LISTS zrvarn_ppmd_files ITEMS C/Ppmd8.h C/Ppmd.h C/CpuArch.h C/7zTypes.h C/Compiler.h C/Precomp.h)
  if(NOT ZR_VARN_PPMD_SOURCE_DIR OR NOT EXISTS ${ZR_VARN_PPMD_SOURCE_DIR}/${file})
    message(FATAL_ERROR "No 7-Zip sources for the PPMd decoder (ZR_VARN_PPMD_SOURCE_DIR=${ZR_VARN_PPMD_SOURCE_DIR}): "
      "run scripts/fetch-decoders.sh, which unpacks Debian's 7zip source package below third_party/, "
      "or pass the folder it prints on its \"ppmd\" line as -DZR_VARN_PPMD_SOURCE_DIR=<folder>.")
  endif()
endforeach()
list(TRANSFORM zrvarn_ppmd_files PREPEND ${ZR_VARN_PPMD_SOURCE_DIR}/)
add_library(zrvarn_ppmd STATIC ${zrvarn_ppmd_files})
target_include_directories(zrvarn_ppmd SYSTEM PUBLIC ${ZR_VARN_PPMD_SOURCE_DIR}/C)
target_compile_options(zrvarn_ppmd PRIVATE -w)
set_target_properties(zrvarn_ppmd PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(ZRVarn::ppmd ALIAS zrvarn_ppmd)
