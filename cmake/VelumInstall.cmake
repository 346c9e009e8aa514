# What `cmake --install` puts under its prefix: the public headers, the
# engine library with its version links, the programs, the run-time data
# folder (share/velum: shader tables, message catalogues, the pack "base",
# the pre-defined archive, the scenes), a CMake package (find_package(Velum
# CONFIG): Velum::Velum, and Velum::SessionLayer for the session layer's
# classes, which live in the same library) and velum.pc for pkg-config.
# The engine finds share/velum from its own place (KvDataFolder), so the
# prefix may move after the install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY include/ki include/velum DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Velum EXPORT VelumTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The user programs find the library beside the prefix they are installed in.
set(velum_programs "")
foreach(program IN ITEMS velum_render velum_session_scene velum_modules)
  if(TARGET ${program})
    list(APPEND velum_programs ${program})
  endif()
endforeach()
file(RELATIVE_PATH velum_lib_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
if(velum_programs)
  set_target_properties(${velum_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${velum_lib_from_bin}")
  install(TARGETS ${velum_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The data folder: the build's content folder (the pack, its thumbnails,
# the compiled table, the messages, the pre-defined archive) and, from the
# build's data folder, the shader tables and the scenes.
set(velum_data ${CMAKE_INSTALL_DATADIR}/velum)
install(DIRECTORY ${PROJECT_BINARY_DIR}/content/ DESTINATION ${velum_data}
        PATTERN "config.kpm*" EXCLUDE)  # what a program run there leaves
install(DIRECTORY ${PROJECT_BINARY_DIR}/data/shaders ${PROJECT_BINARY_DIR}/data/scenes DESTINATION ${velum_data})

set(velum_cmake ${CMAKE_INSTALL_LIBDIR}/cmake/Velum)
install(EXPORT VelumTargets NAMESPACE Velum:: DESTINATION ${velum_cmake})
configure_package_config_file(cmake/VelumConfig.cmake.in ${PROJECT_BINARY_DIR}/VelumConfig.cmake
                              INSTALL_DESTINATION ${velum_cmake})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelumConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelumConfig.cmake ${PROJECT_BINARY_DIR}/VelumConfigVersion.cmake
        DESTINATION ${velum_cmake})

# The .pc file names its folders from its own place (pcfiledir), as the
# package does, so a moved prefix still serves.
file(RELATIVE_PATH velum_prefix_from_pc /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" velum_prefix_from_pc "${velum_prefix_from_pc}")
configure_file(cmake/velum.pc.in ${PROJECT_BINARY_DIR}/velum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velum.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The studio launcher's libraries, beside its bundle (lib/pelorin), each
# finding the others there and the engine one folder up.
if(TARGET Fastglow)
  set(velum_launcher_libraries VantageDeskStub KvFoundation Pelorin TesseraVL1Drv Tessera)
  set_target_properties(${velum_launcher_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
  install(TARGETS ${velum_launcher_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pelorin NAMELINK_SKIP)
endif()
