# Run by cpack twice, so that two builds of one commit give the same bytes, whoever builds it and
# when: once the package's files stand in its staging tree (CPACK_PRE_BUILD_SCRIPTS), and once the
# package is made (CPACK_POST_BUILD_SCRIPTS, which gives CPACK_PACKAGE_FILES).
#
# Dates: CPack's DEB generator stamps every member of the package, and the package itself, with
# SOURCE_DATE_EPOCH. It is made the time of the commit; a date the builder sets is kept, and
# outside git the date of the latest changelog entry stands in.
#
# Modes: install() makes the folders it needs, and CPack the package's three parts, under the
# builder's umask. Every folder is made rwxr-xr-x, and every part's mode in the package's ar
# header rw-r--r--, as dpkg-deb writes it.

set(ovrin_folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)
set(ovrin_part_mode "100644  ")  # the ar header's 8 columns

function(ovrin_stamp_with_the_commit)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
  execute_process(
    COMMAND git -C "${CPACK_OVRIN_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE failed)
  if(failed OR NOT epoch)
    execute_process(
      COMMAND dpkg-parsechangelog -l "${CPACK_OVRIN_SOURCE_DIR}/packaging/debian/changelog"
              -STimestamp
      OUTPUT_VARIABLE epoch
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endfunction()

function(ovrin_open_the_folders root)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true "${root}/*")
  foreach(path IN LISTS paths)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" DIRECTORY_PERMISSIONS ${ovrin_folder_mode})
    endif()
  endforeach()
endfunction()

# An ar archive: "!<arch>\n", then per member a 60-column header (name 16, date 12, owner 6,
# group 6, mode 8, size 10, "`\n") and its bytes, padded to an even length.
function(ovrin_set_part_modes deb)
  file(SIZE "${deb}" end)
  set(header 8)
  while(header LESS end)
    math(EXPR size_at "${header} + 48")
    file(READ "${deb}" size OFFSET ${size_at} LIMIT 10)
    string(STRIP "${size}" size)
    math(EXPR mode_at "${header} + 40")
    execute_process(
      COMMAND printf "%s" "${ovrin_part_mode}"
      COMMAND dd "of=${deb}" bs=1 "seek=${mode_at}" conv=notrunc status=none
      COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
  endwhile()
endfunction()

if(DEFINED CPACK_PACKAGE_FILES)
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    ovrin_set_part_modes("${deb}")
  endforeach()
else()
  ovrin_open_the_folders("${CPACK_TEMPORARY_DIRECTORY}")
  ovrin_stamp_with_the_commit()
endif()
