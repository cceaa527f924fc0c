# StaticToolLibraries -- the native zrvarn with the decoder and crypto
# libraries linked in from the system's static archives (Debian ships them
# with the -dev packages, compiled as position-independent code, so they link
# into the PIE). Each shared library a program loads costs its start-up a
# search, an open and a mapping; the tool is one process per call, and most
# calls are short. ISA-L (no static archive), the tool library (a host puts
# its own in its place) and the C and C++ run-times stay shared, and the
# shared library libZR_Varn links every one of them as a shared library.
#
# A wrapper target X offers both: a target whose property
# ZR_VARN_STATIC_DEPS is true links X's archives, any other links what X
# linked before (the wrapper keeps X's include folders for every compile).
# ZR_VARN_STATIC_TOOL_DEPS (default ON when every archive is found) sets that
# property on zrvarn; the Debian package turns it off (debian/rules), since
# a distribution links the system's shared copies.
if(WIN32)
  # zrvarn.exe links static libraries already.
  set(ZR_VARN_STATIC_TOOL_DEPS OFF)
else()
  set(zrvarn_tool_archive_names z minizip bz2 lzma zstd gcrypt gpg-error)
  set(zrvarn_tool_archives_found ON)
  foreach(name IN LISTS zrvarn_tool_archive_names)
    find_library(ZR_VARN_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT ZR_VARN_ARCHIVE_${name})
      set(zrvarn_tool_archives_found OFF)
    endif()
  endforeach()
  option(ZR_VARN_STATIC_TOOL_DEPS
    "Link zlib, minizip, libbz2, liblzma, libzstd and libgcrypt into zrvarn from their static archives"
    ${zrvarn_tool_archives_found})
  if(ZR_VARN_STATIC_TOOL_DEPS AND NOT zrvarn_tool_archives_found)
    message(FATAL_ERROR "ZR_VARN_STATIC_TOOL_DEPS=ON, but not every static archive was found "
      "(lib{z,minizip,bz2,lzma,zstd,gcrypt,gpg-error}.a, in the -dev packages).")
  endif()
endif()

# zrvarn_offer_archives(TARGET NAME...) -- lets TARGET (an INTERFACE IMPORTED
# wrapper) link the archives libNAME.a, in that order, into a program that
# asks for them.
function(zrvarn_offer_archives target)
  if(NOT ZR_VARN_STATIC_TOOL_DEPS)
    return()
  endif()
  set(archives "")
  foreach(name IN LISTS ARGN)
    list(APPEND archives ${ZR_VARN_ARCHIVE_${name}})
  endforeach()
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  set(includes "")
  foreach(library IN LISTS shared)
    if(TARGET ${library})
      list(APPEND includes $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_LINK_LIBRARIES "$<IF:$<BOOL:$<TARGET_PROPERTY:ZR_VARN_STATIC_DEPS>>,${archives},${shared}>")
endfunction()

# zrvarn_link_tool_archives(TARGET) -- TARGET (the zrvarn executable) takes
# the offered archives.
function(zrvarn_link_tool_archives target)
  if(ZR_VARN_STATIC_TOOL_DEPS)
    set_target_properties(${target} PROPERTIES ZR_VARN_STATIC_DEPS ON)
  endif()
endfunction()
