# Run by cpack once the installer's files stand in its staging tree (CPACK_PRE_BUILD_SCRIPTS, set
# by signing.cmake): signs each program there before makensis packs it.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_OVRIN_SIGN}" "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
