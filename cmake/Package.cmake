# The Debian package for lab PCs (scripts/package.sh): CPack's DEB generator over the install rules, with
# the files only a package has: the copyright file, the Debian changelog, the lab's defaults in /etc as a
# conffile and a note after the first installation. Configure with -DCMAKE_INSTALL_PREFIX=/usr; a plain
# `cmake --install` keeps /usr/local and installs none of these.
#
# What lintian (2.116, Debian 12) says of the package, and why each warning that is left stays
# (scripts/package.sh prints them and fails on any error):
# - initial-upload-closes-no-bugs: the package is built for labs, not uploaded to Debian, so its first
#   changelog entry closes no "intent to package" bug.

set(packaging "${PROJECT_SOURCE_DIR}/packaging")

# In /usr/share/doc/pasteurizer-sim: the copyright file as is, the changelog compressed without a time
# stamp (gzip -n), as lintian asks.
install(FILES "${packaging}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(debian_changelog "${PROJECT_BINARY_DIR}/changelog.Debian.gz")
add_custom_command(OUTPUT "${debian_changelog}"
                   COMMAND gzip -9n < "${packaging}/changelog" > "${debian_changelog}"
                   DEPENDS "${packaging}/changelog"
                   COMMENT "Compressing the Debian changelog")
add_custom_target(pasteurizer_debian_changelog ALL DEPENDS "${debian_changelog}")
install(FILES "${debian_changelog}" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The lab's defaults, every setting commented out; dpkg keeps the lab's changes across upgrades and
# removes the file only on purge.
install(FILES "${packaging}/defaults.toml" DESTINATION /etc/pasteurizer-sim)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pasteurizer-sim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/cpack")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1) # the revision of packaging/changelog
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # pasteurizer-sim_VERSION-REVISION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "pasteurizer-sim maintainers <maintainers@users.noreply.c-seed-1604dd8a.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis, then the long description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash-pasteurizer plant simulator for controller training benches")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A plant for a student's PLC or microcontroller program to run against: a small
vessel in which beer is flash-pasteurized, with a tank level, a temperature, an
inlet valve, a drain pump, a heater, a chiller, alarms and sound cues, drawn as
a mimic diagram. The controller is reached through the parallel port, a Modbus
TCP server, a Modbus RTU serial line or a Linux board's GPIO lines, or the
built-in virtual bench runs without hardware. Runs can be recorded, graded
against check files and run headless in CI.")
# The libraries' packages come from the program itself and from its desktop module (dpkg-shlibdeps reads
# every ELF file of the package: the module, which the program opens with dlopen, links Qt's GUI libraries
# and SDL2_mixer, so they are computed as before). What the program opens at run time without linking it
# cannot be computed, so it is named here:
# - fonts-liberation: the window's stand-ins for the fonts its layout was drawn with (docs/window.md);
#   fontconfig: finds them.
# - a General MIDI sound font for the MIDI test tune, which SDL2_mixer plays through FluidSynth
#   (docs/sound.md); either of Debian's two will do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fontconfig, fonts-liberation, timgm6mb-soundfont | fluid-soundfont-gm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${packaging}/conffiles;${packaging}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
