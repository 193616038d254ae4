# What `cmake --install` puts where (GNUInstallDirs): the programs (the
# install(TARGETS) lines in station/, remote/ and board/), their menu entries
# and theme icons, the AppStream metainfo, the manual pages, and in the
# documentation folder the station's user unit, the changelog and the
# copyright. assets/package.cmake makes the Debian package of all this.
#
# A new version: change it in project() only; the metainfo and the changelog
# take it from there, but give each a new first entry (assets/desktop/ and
# assets/debian/).
include(GNUInstallDirs)

set(LUM_APP_ID io.github.lum)
# Who answers for the package (control file, changelog and copyright's
# Upstream-Contact), set once here or with -DLUM_MAINTAINER=... The .invalid
# domain says it is no mailbox yet; lintian refuses a bare "localhost".
set(LUM_MAINTAINER "Luces de la casa <lum@luces-de-la-casa.invalid>"
    CACHE STRING "Name and mail address of whoever answers for the package")
set(LUM_SCREENSHOTS_URL "https://raw.githubusercontent.com/lum/lum/main/docs/screenshots"
    CACHE STRING "Web address of the folder that holds docs/screenshots, for the metainfo")

set(lum_assets ${CMAKE_CURRENT_LIST_DIR})
set(lum_source ${CMAKE_CURRENT_LIST_DIR}/..)
set(lum_out ${CMAKE_BINARY_DIR}/install_files)

# Menu entries and theme icons (assets/icons/hicolor, drawn by tools/paint_pictures).
foreach(program lumstation lumremote lumboard)
    install(FILES ${lum_assets}/desktop/${LUM_APP_ID}.${program}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endforeach()
install(DIRECTORY ${lum_assets}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

configure_file(${lum_assets}/desktop/${LUM_APP_ID}.lumstation.metainfo.xml.in
    ${lum_out}/${LUM_APP_ID}.lumstation.metainfo.xml @ONLY)
install(FILES ${lum_out}/${LUM_APP_ID}.lumstation.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog go compressed, as Debian wants them
# (gzip -9n: the same bytes at every build).
configure_file(${lum_assets}/debian/changelog.in ${lum_out}/changelog @ONLY)
configure_file(${lum_assets}/debian/copyright.in ${lum_out}/copyright @ONLY)
find_program(LUM_GZIP gzip)
set(lum_pages ${lum_source}/docs/man/lumstation.1 ${lum_source}/docs/man/lumremote.1
    ${lum_source}/docs/man/lumboard.1)
if(LUM_GZIP)
    set(lum_compressed)
    foreach(file ${lum_pages} ${lum_out}/changelog)
        get_filename_component(name ${file} NAME)
        add_custom_command(OUTPUT ${lum_out}/${name}.gz
            COMMAND ${LUM_GZIP} -9nc ${file} > ${lum_out}/${name}.gz
            DEPENDS ${file} VERBATIM)
        list(APPEND lum_compressed ${lum_out}/${name}.gz)
    endforeach()
    add_custom_target(lum_compressed_docs ALL DEPENDS ${lum_compressed})
    list(TRANSFORM lum_pages REPLACE "^.*/([^/]+)$" "${lum_out}/\\1.gz")
    set(lum_changelog ${lum_out}/changelog.gz)
else()
    set(lum_changelog ${lum_out}/changelog)
endif()
install(FILES ${lum_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${lum_changelog} ${lum_out}/copyright
    ${lum_source}/station/lumstation.service ${lum_source}/station/lumstation.ini
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
