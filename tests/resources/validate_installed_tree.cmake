# Installs the build into PREFIX, checks the installed tree with appstreamcli and removes it.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net "${PREFIX}" RESULT_VARIABLE valid)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree found faults in the installed tree")
endif()
