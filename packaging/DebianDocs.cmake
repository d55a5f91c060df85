# Run by CPack while it stages the package: the copyright file and the compressed changelog
# that every Debian package carries under /usr/share/doc.
if(NOT DEFINED ENV{DESTDIR})
  message(FATAL_ERROR "expected CPack's staging folder in DESTDIR")
endif()
set(doc $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/doc/vexlan)
file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_VEXLAN_COPYRIGHT} DESTINATION ${doc})
execute_process(COMMAND gzip -9nc ${CPACK_VEXLAN_CHANGELOG}
                OUTPUT_FILE ${doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
