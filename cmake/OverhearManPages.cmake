# Man pages: every man/<name>.<section>.scd becomes the roff page
# <name>.<section> at build time (scdoc), compressed as Debian keeps them,
# and installs into share/man/man<section>/. A page added to man/ is picked
# up at the next build.

include_guard(GLOBAL)

find_program(SCDOC_COMMAND scdoc REQUIRED)
find_program(GZIP_COMMAND gzip REQUIRED)

file(GLOB overhear_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.scd)
set(OVERHEAR_MAN_PAGES)
# The rules write through the shell into this folder; Ninja makes the folder
# of an output, Make does not.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(source IN LISTS overhear_man_sources)
  get_filename_component(page ${source} NAME_WLE)
  if(NOT page MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "${source}: the name must end in .<section>.scd")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(roff ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${roff} ${roff}.gz
    COMMAND ${SCDOC_COMMAND} < ${source} > ${roff}
    COMMAND ${GZIP_COMMAND} -n -9 -c ${roff} > ${roff}.gz
    DEPENDS ${source}
    COMMENT "Making the man page ${page}")
  list(APPEND OVERHEAR_MAN_PAGES ${roff})
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(overhear_man_pages ALL DEPENDS ${OVERHEAR_MAN_PAGES})
