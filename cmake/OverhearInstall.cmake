# Installation (cmake --install BUILD [--prefix DIR]), in the GNU directories:
#
#   bin/                          OverhearServer, OverhearClient, SoundPlay,
#                                 overhear-follow, the tools (overhear-page and
#                                 overhear-listens among them), overhear-register
#   LIBDIR/overhear/libohkits.so  the platform layer, private to our programs
#   LIBDIR/overhear/add-ons/      the Songtrail add-on, where the player looks
#   lib/systemd/user/             the systemd user units
#   share/man/man1/               the man pages (man/*.scd, compressed)
#   share/bash-completion/completions/, share/zsh/vendor-completions/,
#   share/fish/vendor_completions.d/
#                                 the shell completions (completions/<shell>/*)
#   share/overhear/               the report schema and the stylesheets
#   share/doc/overhear/           README.md, copyright, changelog.gz, and
#                                 docs/ (docs/*.md and their images)
#
# Installed programs find libohkits.so relative to themselves ($ORIGIN), so
# the tree works wherever it is installed, a package's unpacked root too.
# Files that name installed paths (the systemd units, overhear-register) are
# made at install time, from the prefix the install runs with, straight into
# the destination: two installs at once (tests, a package build) never share
# a file.

include_guard(GLOBAL)

set(OVERHEAR_PRIVATE_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/overhear)
set(OVERHEAR_ADDON_INSTALL_DIR ${OVERHEAR_PRIVATE_LIB_DIR}/add-ons)
set(OVERHEAR_DATA_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/overhear)
# Named after the package, not the CMake project.
set(OVERHEAR_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/overhear)
# Where systemd looks under /usr, /usr/local and ~/.local; not the LIBDIR,
# which on Debian has the architecture in it.
set(OVERHEAR_USER_UNIT_DIR lib/systemd/user CACHE STRING
  "Directory, relative to the prefix, of the systemd user units")

install(TARGETS kits LIBRARY DESTINATION ${OVERHEAR_PRIVATE_LIB_DIR})

# The search path from bin/ to the private library, kept relative.
file(RELATIVE_PATH overhear_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/overhear)
set(overhear_programs OverhearServer OverhearClient ohattr ohres ohtag overhear-page overhear-follow
  overhear-listens)
foreach(program IN LISTS overhear_programs)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${overhear_lib_from_bin}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
  set_target_properties(SoundPlay PROPERTIES INSTALL_RPATH "$ORIGIN/${overhear_lib_from_bin}")
endif()

if(TARGET Songtrail)
  # The add-ons' folder is inside the library's.
  set_target_properties(Songtrail PROPERTIES INSTALL_RPATH "$ORIGIN/..")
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
      list(APPEND overhear_typed_files "${CMAKE_INSTALL_BINDIR}/${program}")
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

# overhear_install_configured(<template> <destination> [PROGRAM])
#
# Makes <template> (a file with @OVERHEAR_BIN_DIR@, @OVERHEAR_DOC_DIR@ and
# @OVERHEAR_VERSION@ in it) at install time into <destination>, relative to
# the prefix, under its own name without ".in".
function(overhear_install_configured template destination)
  cmake_parse_arguments(C "PROGRAM" "" "" ${ARGN})
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(C_PROGRAM)
    list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  endif()
  install(CODE "
    set(OVERHEAR_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(OVERHEAR_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${OVERHEAR_DOC_INSTALL_DIR}\")
    set(OVERHEAR_VERSION \"${PROJECT_VERSION}\")
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \${target}\")
    configure_file(\"${template}\" \"\${target}\" @ONLY)
    file(CHMOD \"\${target}\" PERMISSIONS ${permissions})
  ")
endfunction()

file(GLOB overhear_units CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/*.service.in)
foreach(unit IN LISTS overhear_units)
  overhear_install_configured(${unit} ${OVERHEAR_USER_UNIT_DIR})
endforeach()
file(GLOB overhear_timers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/*.timer)
install(FILES ${overhear_timers} DESTINATION ${OVERHEAR_USER_UNIT_DIR})
overhear_install_configured(${PROJECT_SOURCE_DIR}/packaging/overhear-register.in
  ${CMAKE_INSTALL_BINDIR} PROGRAM)

include(OverhearManPages)

# Completions: every file under completions/<shell>/, named after its program.
set(overhear_completion_dirs
  bash ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  zsh ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
  fish ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
while(overhear_completion_dirs)
  list(POP_FRONT overhear_completion_dirs shell destination)
  file(GLOB completions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/completions/${shell}/*)
  if(completions)
    install(FILES ${completions} DESTINATION ${destination})
  endif()
endwhile()

# Schemas and stylesheets, for programs and people who check or turn the
# report.
file(GLOB overhear_data_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.rng
  ${PROJECT_SOURCE_DIR}/docs/*.xsl ${PROJECT_SOURCE_DIR}/docs/*.schema.json)
install(FILES ${overhear_data_files} DESTINATION ${OVERHEAR_DATA_INSTALL_DIR})

# The changelog, compressed as Debian keeps it (-n: no name or time inside,
# so the file is the same on every build).
set(overhear_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
# Made here for Make, which, unlike Ninja, leaves an output's folder to the
# rule.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${overhear_changelog}
  COMMAND gzip -n -9 -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${overhear_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(overhear_changelog ALL DEPENDS ${overhear_changelog})
# The README refers to the documents in docs/ by name: they go beside it,
# under docs/, with the images they show.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${overhear_changelog} DESTINATION
  ${OVERHEAR_DOC_INSTALL_DIR})
file(GLOB overhear_documents CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
  ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${overhear_documents} DESTINATION ${OVERHEAR_DOC_INSTALL_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${OVERHEAR_DOC_INSTALL_DIR})
