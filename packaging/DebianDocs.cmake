# Run by CPack while it stages the package: the copyright file and the compressed changelog
# that every Debian package carries under /usr/share/doc.
if(NOT DEFINED ENV{DESTDIR})
  message(FATAL_ERROR "expected CPack's staging folder in DESTDIR")
endif()
set(doc $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/doc/vexlan)
file(MAKE_DIRECTORY ${doc})
# The copyright file in Debian's machine-readable format, holder and terms taken from LICENSE:
# the terms as the field's continuation lines, a blank line as " .".
file(READ ${CPACK_VEXLAN_LICENSE} licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" line "${licence}")
set(copyright ${CMAKE_MATCH_1})
string(FIND "${licence}" "Permission is hereby granted" start)
if(NOT copyright OR start LESS 0)
  message(FATAL_ERROR "${CPACK_VEXLAN_LICENSE} is not the MIT licence text")
endif()
string(SUBSTRING "${licence}" ${start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms " ${terms}")
file(READ ${CPACK_VEXLAN_COPYRIGHT} template)
string(CONFIGURE "${template}" text @ONLY)
file(WRITE ${doc}/copyright "${text}")
execute_process(COMMAND gzip -9nc ${CPACK_VEXLAN_CHANGELOG}
                OUTPUT_FILE ${doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
