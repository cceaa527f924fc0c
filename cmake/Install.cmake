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
