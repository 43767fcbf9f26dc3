# overhear_application(<target>)
#
# For an executable that declares its application resources with
# OVERHEAR_APP_RESOURCES (app/AppResources.h) next to its main:
#  - every build checks that the resources are there and sound (ohres --check),
#    so a program whose declaration went missing fails to build;
#  - installing it records it in the installing user's launch registry
#    (ohres --register), so that the roster can start it by signature.
function(overhear_application target)
  add_dependencies(${target} ohres)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:ohres> --check $<TARGET_FILE:${target}>
    COMMENT "Checking the application resources of ${target}"
    VERBATIM)
  # Only a program that this install put in place, and not into a staging
  # directory (DESTDIR), whose paths are not the ones it will run from.
  install(CODE "set(overhear_installed \"\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${target}>\")
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND EXISTS \"\${overhear_installed}\")
      execute_process(COMMAND \"$<TARGET_FILE:ohres>\" --register \"\${overhear_installed}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()
