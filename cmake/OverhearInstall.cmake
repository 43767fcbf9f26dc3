# Installation (cmake --install BUILD [--prefix DIR]):
#
#   bin/                       OverhearServer, OverhearClient, SoundPlay, the tools,
#                              overhear-register
#   lib/libohkits.so           the platform layer
#   lib/overhear/add-ons/      the Songtrail add-on, where the player looks for add-ons
#   lib/systemd/user/          overhear-server.service, overhear-page.service and .timer,
#                              overhear-listens.service
#   share/doc/overhear/        README.md, the report schema, docs/page.md and its JSON schema
#
# Installed programs find libohkits.so relative to themselves ($ORIGIN), so
# the tree works wherever it is installed. Files that name installed paths
# (the systemd unit, overhear-register) are made at install time, from the
# prefix the install runs with.

include_guard(GLOBAL)

set(OVERHEAR_ADDON_INSTALL_DIR lib/overhear/add-ons)
set(OVERHEAR_DOC_INSTALL_DIR share/doc/overhear)

install(TARGETS kits LIBRARY DESTINATION lib)

set(overhear_programs OverhearServer OverhearClient ohattr ohres ohtag overhear-page overhear-listens)
foreach(program IN LISTS overhear_programs)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
# OverhearClient carries its own copy of the kits (client/CMakeLists.txt), so
# it has no search path, in the build tree or installed: CMake would pad an
# empty build path with ':', and an empty entry makes the dynamic linker look
# for glibc in the current directory.
if(TARGET OverhearClient)
  set_target_properties(OverhearClient PROPERTIES INSTALL_RPATH "" SKIP_BUILD_RPATH ON)
endif()
# The player's own folder installs it; only where it finds the library is
# set here.
if(TARGET SoundPlay)
  set_target_properties(SoundPlay PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endif()

if(TARGET Songtrail)
  set_target_properties(Songtrail PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
  # Executable: the add-on run as a program asks the player to open it.
  install(TARGETS Songtrail LIBRARY DESTINATION ${OVERHEAR_ADDON_INSTALL_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endif()

# Copies do not keep extended attributes: give the installed executables
# their file type again (a warning only on a file system without them).
if(TARGET ohattr)
  set(overhear_typed_files)
  foreach(program OverhearServer OverhearClient SoundPlay ohattr)
    if(TARGET ${program})
      list(APPEND overhear_typed_files "bin/${program}")
    endif()
  endforeach()
  if(TARGET Songtrail)
    list(APPEND overhear_typed_files "${OVERHEAR_ADDON_INSTALL_DIR}/Songtrail")
  endif()
  foreach(file IN LISTS overhear_typed_files)
    install(CODE "execute_process(COMMAND \"$<TARGET_FILE:ohattr>\" add -t mime --skip-unsupported
      BEOS:TYPE application/x-vnd.Be-elfexecutable
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

# Made from their templates at install time, then installed like any file.
set(overhear_generated ${PROJECT_BINARY_DIR}/packaging)
install(CODE "
  set(OVERHEAR_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(OVERHEAR_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${OVERHEAR_DOC_INSTALL_DIR}\")
  set(OVERHEAR_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/overhear-server.service.in\"
    \"${overhear_generated}/overhear-server.service\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/overhear-page.service.in\"
    \"${overhear_generated}/overhear-page.service\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/overhear-listens.service.in\"
    \"${overhear_generated}/overhear-listens.service\" @ONLY)
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/overhear-register.in\"
    \"${overhear_generated}/overhear-register\" @ONLY)
")
install(FILES ${overhear_generated}/overhear-server.service ${overhear_generated}/overhear-page.service
  ${PROJECT_SOURCE_DIR}/packaging/overhear-page.timer ${overhear_generated}/overhear-listens.service
  DESTINATION lib/systemd/user)
install(PROGRAMS ${overhear_generated}/overhear-register DESTINATION bin)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/report.rng
  ${PROJECT_SOURCE_DIR}/docs/page.md ${PROJECT_SOURCE_DIR}/docs/report-json.schema.json
  ${PROJECT_SOURCE_DIR}/docs/listens.md DESTINATION ${OVERHEAR_DOC_INSTALL_DIR})
