# CPACK_PROJECT_CONFIG_FILE of the Windows installer, read by cpack: when OVRIN_SIGN_PKCS12 names
# a PKCS#12 file (certificate and key; its password in OVRIN_SIGN_PASSWORD), the programs are
# signed in the staging tree before makensis packs them, and makensis has the uninstaller it
# writes (!uninstfinalize) and the installer (!finalize) signed too; a signing that fails stops
# the build.
if(NOT CPACK_GENERATOR STREQUAL "NSIS" OR "$ENV{OVRIN_SIGN_PKCS12}" STREQUAL "")
  return()
endif()
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CPACK_OVRIN_SIGN_PROGRAMS})
string(APPEND CPACK_NSIS_DEFINES "
  !uninstfinalize '\"${CPACK_OVRIN_SIGN}\" \"%1\"' = 0
  !finalize '\"${CPACK_OVRIN_SIGN}\" \"%1\"' = 0")
