# Install rules: the library, the tool stand-in, the header, a CMake package
# config (find_package(ZR_Varn) gives ZR_Varn::ZR_Varn), pkg-config files for
# both libraries, and zrvarn with its manual page.
include(CMakePackageConfigHelpers)

install(TARGETS ZR_Varn ZR_Tool EXPORT ZR_VarnTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/tool/ZR_Tool.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ZR_VarnTargets NAMESPACE ZR_Varn:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZR_Varn)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZR_VarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZR_VarnConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZR_Varn)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZR_VarnConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZR_VarnConfig.cmake ${PROJECT_BINARY_DIR}/ZR_VarnConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZR_Varn)

# Relocatable by default: the prefix is found from the .pc file's own place.
# A distribution package asks for the absolute prefix instead, so that
# pkg-config recognises /usr/include and the system's library directory and
# leaves them out of the flags. ZR_Varn.pc requires ZR_Tool.pc, so that a
# consumer links both libraries.
if(ZR_VARN_PC_ABSOLUTE_PREFIX)
  set(ZR_VARN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZR_VARN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(ZR_VARN_PC_PREFIX "\${pcfiledir}/${ZR_VARN_PC_TO_PREFIX}")
endif()
get_target_property(ZR_TOOL_VERSION ZR_Tool VERSION)
if(NOT ZR_TOOL_VERSION)
  get_target_property(ZR_TOOL_OUTPUT_NAME ZR_Tool OUTPUT_NAME)
  string(REGEX MATCH "[0-9.]+$" ZR_TOOL_VERSION "${ZR_TOOL_OUTPUT_NAME}")
endif()
foreach(pc ZR_Varn ZR_Tool)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(ZR_VARN_BUILD_CLI)
  install(TARGETS zrvarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cli/zrvarn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The search path of the loader. CMake gives a build-tree binary that is
# installed the build tree's folder followed by an empty element (room for
# the installed path), and the loader takes an empty element for the current
# directory: every shared library was looked for there first, a dozen
# failing opens each, and one found there would have been loaded. So the
# binaries that are installed carry, from the link on, only the folder of the
# build tree's libraries relative to their own place, and the installed
# copies carry no search path at all (the libraries lie where the system
# looks).
if(NOT WIN32)
  set(zrvarn_installed ZR_Varn)
  if(ZR_VARN_BUILD_CLI)
    list(APPEND zrvarn_installed zrvarn)
  endif()
  foreach(target IN LISTS zrvarn_installed)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      file(RELATIVE_PATH libraries ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
      set(path "\$ORIGIN/${libraries}")
      set(installed "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
    else()
      set(path "\$ORIGIN")
      set(installed "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>")
    endif()
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${path}")
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\")")
  endforeach()
endif()
