# Run by cpack on the staged files, before it makes the package: refuses a
# package without a maintainer and strips the programs of their symbols and of
# the .comment and .note sections, as Debian's own packages are stripped.
if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "The package needs a maintainer: configure with "
    "-DLATERYN_PACKAGE_MAINTAINER=\"Name <address>\" (scripts/package reads LATERYN_PACKAGE_MAINTAINER)")
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
  message(FATAL_ERROR "No programs staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note ${program}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
