# The Debian package, made by CPack from the install rules (assets/install.cmake):
#   cpack -G DEB    (in the build folder; scripts/package does it all)
# leaves lum_<version>_<arch>.deb. Its dependencies are those dpkg-shlibdeps
# finds in the programs, plus the Qt plugin that reads the users' registry.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Los desarrolladores de Luces de la casa")
set(CPACK_PACKAGE_CONTACT "${LUM_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The station keeps its users' registry through Qt's SQLite driver, a plugin
# that no binary links; Qt's own messages in Spanish come with its translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# The first line is the synopsis; CPack indents the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"enciende y apaga las luces de una casa por el puerto serie
Tres programas de escritorio que encienden y apagan las luces de las diez
habitaciones de una casa, o de una maqueta de ella. La estación de control,
lumstation, está unida a la casa por el puerto serie: plano de la casa,
usuarios con contraseña, rutinas, registro y un servidor TCP para un cliente
remoto; también funciona sin ventana, como servicio del usuario, y puede
servir una página web para encender las luces desde el navegador de un
teléfono y unir la casa a un broker MQTT, como el de Home Assistant. El cliente
remoto, lumremote, le envía órdenes de luz por la red. El panel de la
maqueta, lumboard, muestra las órdenes que llegan al otro lado del puerto
serie.")

include(CPack)
