# What `cmake --install` installs, and the Debian package `cpack -G DEB`
# makes of it:
#
#   bin/korvanel, bin/korvanel-native    the makers for this machine
#   share/korvanel/KORVANEL.EXE          the maker for DOS and Windows, a
#                                        program for another system (mode 644)
#   share/man/man1/korvanel.1.gz         the manual page, gzipped, and
#   share/man/man1/korvanel-native.1.gz  a link to it
#   share/doc/korvanel/                  README.md, copyright, changelog.gz,
#                                        and docs/web-page.png and
#                                        docs/console-window.png, its pictures
#   share/lintian/overrides/korvanel     the makers are unstripped on purpose
#
# Every maker is installed as the very bytes the build wrote: its Patcher stub
# is its file's tail, behind the part its loader reads, and stripping would cut
# it off. So the makers are installed with install(PROGRAMS) and
# install(FILES), which `cmake --install --strip` leaves alone (it strips only
# what install(TARGETS) installs), and CPack is told not to strip either.
#
# The version is the project's, set once in project(); it reaches the manual
# page and the package.

include(GNUInstallDirs)

# Every installed file has its mode set here, whatever the creation mask of
# the install: the makers 755, everything else 644 (the directories: see the
# end of this file).
set(korvanel_program_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
set(korvanel_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

get_target_property(korvanel_maker_for_dos_and_win32 maker-on-posix-for-dos-and-win32
                    KORVANEL_MAKER)
get_target_property(korvanel_maker_for_posix maker-on-posix-for-posix KORVANEL_MAKER)
get_target_property(korvanel_maker_on_dos_and_win32 maker-on-dos-and-win32-for-dos-and-win32
                    KORVANEL_MAKER)

install(PROGRAMS ${korvanel_maker_for_dos_and_win32} ${korvanel_maker_for_posix}
        DESTINATION ${CMAKE_INSTALL_BINDIR} PERMISSIONS ${korvanel_program_mode})
install(FILES ${korvanel_maker_on_dos_and_win32}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvanel PERMISSIONS ${korvanel_file_mode})

set(KORVANEL_PACKAGE_MAINTAINER
    "korvanel maintainers <maintainers@users.noreply.c-seed-3b868369.example>" CACHE STRING
    "The Debian package's Maintainer field and changelog signature: name <address>")

# The compressed documents, gzipped without a name or time stamp so that the
# same sources give the same bytes.
find_program(KORVANEL_GZIP gzip REQUIRED)
set(korvanel_compressed)
function(korvanel_compress file)
  add_custom_command(
    OUTPUT ${file}.gz
    COMMAND ${KORVANEL_GZIP} -9 -n -f -k ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  set(korvanel_compressed ${korvanel_compressed} ${file}.gz PARENT_SCOPE)
endfunction()

# The manual page, its version filled in. korvanel-native is the same program
# for another stub, on the same page.
set(korvanel_manual ${CMAKE_BINARY_DIR}/docs/korvanel.1)
configure_file(${CMAKE_SOURCE_DIR}/docs/korvanel.1.in ${korvanel_manual} @ONLY)
korvanel_compress(${korvanel_manual})
file(CREATE_LINK korvanel.1.gz ${CMAKE_BINARY_DIR}/docs/korvanel-native.1.gz SYMBOLIC)
install(FILES ${korvanel_manual}.gz ${CMAKE_BINARY_DIR}/docs/korvanel-native.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 PERMISSIONS ${korvanel_file_mode})

# The documentation directory, as Debian lays it out: the README, the
# copyright file and a changelog whose one entry is this version, dated by
# SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP KORVANEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(korvanel_changelog ${CMAKE_BINARY_DIR}/docs/changelog)
configure_file(${CMAKE_SOURCE_DIR}/docs/changelog.in ${korvanel_changelog} @ONLY)
korvanel_compress(${korvanel_changelog})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/copyright
              ${korvanel_changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${korvanel_file_mode})
# The README's pictures, at the paths its links name relative to the README.
install(FILES ${CMAKE_SOURCE_DIR}/docs/web-page.png ${CMAKE_SOURCE_DIR}/docs/console-window.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs PERMISSIONS ${korvanel_file_mode})
add_custom_target(documents ALL DEPENDS ${korvanel_compressed})

# lintian's word that the makers are unstripped on purpose.
install(FILES ${CMAKE_SOURCE_DIR}/docs/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korvanel
        PERMISSIONS ${korvanel_file_mode})

# The directories an install makes for its files take the creation mask's
# mode (under umask 077, drwx------: no other user could reach a maker, the
# page or a document), and CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS does
# not reach those CPack makes for its staging tree. So, once every file is in
# place, each directory from the prefix down to an installed file is made
# 755; this runs in CPack's install into its staging tree too, before the
# package is packed. Directories that hold an installed file are open to all
# users anyway, so on a system's own prefix nothing changes.
install(CODE [[
  # The manifest names the files as the prefix places them, DESTDIR (where
  # CPack puts its staging tree) not in front.
  set(korvanel_root "$ENV{DESTDIR}")
  foreach(korvanel_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(FIND "${korvanel_file}" "${korvanel_root}" korvanel_at)
    if(korvanel_root AND korvanel_at EQUAL 0)
      string(LENGTH "${korvanel_root}" korvanel_at)
      string(SUBSTRING "${korvanel_file}" ${korvanel_at} -1 korvanel_file)
    endif()
    cmake_path(GET korvanel_file PARENT_PATH korvanel_directory)
    while(1)
      cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${korvanel_directory}" NORMALIZE korvanel_inside)
      if(NOT korvanel_inside)
        break()
      endif()
      file(CHMOD "${korvanel_root}${korvanel_directory}" PERMISSIONS OWNER_READ OWNER_WRITE
           OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      cmake_path(COMPARE "${korvanel_directory}" EQUAL "${CMAKE_INSTALL_PREFIX}" korvanel_top)
      if(korvanel_top)
        break()
      endif()
      cmake_path(GET korvanel_directory PARENT_PATH korvanel_directory)
    endwhile()
  endforeach()
]])

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVANEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn an IPS patch into one self-applying executable")
# The long description, one line of the control file a line (at most 79
# characters each, as Debian's tools expect).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "korvanel checks an IPS patch, asks three questions (the file the patch is"
       "for, one line of information, the name to write) and writes a patch"
       "executable: one program that applies the patch in place to the file, run"
       "where the file is. korvanel writes patch executables that run on DOS"
       "(80386, DOS 3.0) and on Windows, one file for both; korvanel-native writes"
       "them for Linux. KORVANEL.EXE, in /usr/share/korvanel, is the maker for DOS"
       "and Windows.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVANEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are computed from the installed programs (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, wine")
include(CPack)
