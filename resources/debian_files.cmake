# Run by CPack in the staged tree, just before it makes the Debian package: the manual pages
# compressed, the changelog and lintian's overrides added, and the compiler's notes taken out of
# the binaries, as Debian wants them.
set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${usr}/bin")
  message(FATAL_ERROR "debian_files: no staged tree at ${usr}")
endif()

file(GLOB pages "${usr}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  # -n: no name or time stamp inside, so the same page always gives the same bytes.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "debian_files: cannot compress ${page}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
execute_process(COMMAND gzip -9nc "${CPACK_ZEPHLORA_CHANGELOG}"
                OUTPUT_FILE "${usr}/share/doc/${CPACK_PACKAGE_NAME}/changelog.Debian.gz"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "debian_files: cannot compress ${CPACK_ZEPHLORA_CHANGELOG}")
endif()

file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${CPACK_ZEPHLORA_LINTIAN_OVERRIDES}"
     "${usr}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")

# Stripped already; what is left of the compiler's identification goes as well.
file(GLOB binaries "${usr}/bin/*" "${usr}/lib/${CPACK_PACKAGE_NAME}/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND objcopy --remove-section=.comment "${binary}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "debian_files: cannot take the notes out of ${binary}")
  endif()
endforeach()
