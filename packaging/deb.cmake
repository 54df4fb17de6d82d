# The Debian package of the tools (scripts/package.sh, from the deb preset): the three tools in
# /usr/bin, the plug-in built natively in /usr/lib/hgm9420n/plugins (where the bench host finds
# it; a plug-in, not a library for the dynamic linker's cache), the
# systemd unit, the sample site as a configuration file in /etc/hgm9420n (kept on upgrade), man
# pages, the copyright and the changelog; dependencies computed from the binaries.
set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(docs ${CMAKE_BINARY_DIR}/deb-docs)
file(MAKE_DIRECTORY ${docs})

install(TARGETS hgm9420n-host hgm9420n-decode hgm9420n-sim RUNTIME DESTINATION bin)
install(TARGETS hgm9420n LIBRARY DESTINATION lib/hgm9420n/plugins
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${pkg}/hgm9420n-host.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/tools/host/site.json DESTINATION /etc/hgm9420n)

# Man pages and the changelog, compressed as Debian wants them (no name, no time stamp).
set(compressed)
foreach(page hgm9420n-host hgm9420n-decode hgm9420n-sim)
  add_custom_command(OUTPUT ${docs}/${page}.1.gz
    COMMAND gzip -9n -c ${pkg}/man/${page}.1 > ${docs}/${page}.1.gz
    DEPENDS ${pkg}/man/${page}.1)
  list(APPEND compressed ${docs}/${page}.1.gz)
  install(FILES ${docs}/${page}.1.gz DESTINATION share/man/man1)
endforeach()
add_custom_command(OUTPUT ${docs}/changelog.gz
  COMMAND gzip -9n -c ${pkg}/changelog > ${docs}/changelog.gz
  DEPENDS ${pkg}/changelog)
add_custom_target(deb_docs ALL DEPENDS ${compressed} ${docs}/changelog.gz)
install(FILES ${docs}/changelog.gz ${pkg}/copyright DESTINATION share/doc/hgm9420n)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/hgm9420n-host.md
  ${CMAKE_SOURCE_DIR}/docs/settings.md DESTINATION share/doc/hgm9420n)

# The site file is the integrator's: kept on upgrade.
file(WRITE ${docs}/conffiles "/etc/hgm9420n/site.json\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hgm9420n)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "hgm9420n developers <hgm9420n@hgm9420n.invalid>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "bench host, decoder and simulator for HGM9420N genset controllers
The tools around the hgm9420n.so monitoring plug-in: hgm9420n-host polls the
controllers of a site over Modbus RTU or TCP through the plug-in, keeps their
records and publishes them to MQTT and Prometheus, as a systemd service;
hgm9420n-decode reads the stored records; hgm9420n-sim simulates a site of
controllers for testing an installation.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${docs}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
