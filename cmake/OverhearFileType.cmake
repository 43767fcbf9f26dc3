# overhear_set_file_type(<target> <mime>)
#
# Gives the target's output file the file type <mime> (the "BEOS:TYPE"
# attribute) after every link, with the ohattr tool. On a file system without
# user attributes the build goes on with a warning.
function(overhear_set_file_type target mime)
  if(NOT target STREQUAL "ohattr")
    add_dependencies(${target} ohattr)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:ohattr> add -t mime --skip-unsupported BEOS:TYPE ${mime} $<TARGET_FILE:${target}>
    COMMENT "Setting the file type of ${target}"
    VERBATIM)
endfunction()
