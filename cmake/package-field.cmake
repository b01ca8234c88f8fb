# Prints one setting of a build's CPack configuration, so that the packages
# tools/release puts together carry the name, version, maintainer and
# description that CMakeLists.txt gives CPack, and no copy of them.
#
#   cmake -D CONFIG=BUILD/CPackConfig.cmake -D FIELD=CPACK_PACKAGE_VERSION -P cmake/package-field.cmake
include("${CONFIG}")
if(NOT DEFINED ${FIELD})
  message(FATAL_ERROR "${CONFIG} sets no ${FIELD}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${${FIELD}}")
