# The Debian package, made with CPack from an installed build tree
# (scripts/package.sh). Its dependencies come from dpkg-shlibdeps, which reads
# what the programs, the add-on and the library link; libohkits.so itself is
# in the package, found through the programs' RUNPATH.

include_guard(GLOBAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME overhear)
set(CPACK_PACKAGE_VENDOR "The Overhear developers")
set(CPACK_PACKAGE_CONTACT "Overhear developers <overhear@lists.overhear.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record the songs a person plays, as one XML report")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; CPack puts the summary before it and indents it the
# way the control file wants (an empty line becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Overhear keeps a history of the songs played in its player, SoundPlay,
through the Songtrail add-on, and hands that history out, with a snapshot
of the machine's state, as one XML document: OverhearServer answers
requests for it and OverhearClient prints it.

The package holds the player, the add-on, the server and its systemd user
unit, the client, the tools ohtag, ohattr and ohres, man pages and shell
completions. Beside them: overhear-follow, which hosts the add-on for
another player (an MPRIS player on the session bus, or MPD); overhear-page,
which writes the report as an HTML page, JSON or text; and overhear-listens,
which keeps the songs in a journal, exports them and submits them to a
ListenBrainz-compatible service or Last.fm. Each has a systemd user unit.")
# mpv speaks MPRIS only with its plugin; the follower then logs what it
# plays.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mpv-mpris")

# The changelog names the version too; a release that forgets it would ship
# a package whose changelog tells of another version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog overhear_changelog_top LIMIT_COUNT 1)
if(NOT overhear_changelog_top MATCHES "^overhear \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${overhear_changelog_top}\"; "
    "its first entry must be for version ${PROJECT_VERSION}")
endif()

include(CPack)
