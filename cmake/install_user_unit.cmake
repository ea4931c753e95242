# Installs the systemd user unit that runs the receiver, naming the program where it was
# installed. A system prefix puts it where systemd looks for packaged user units; any other
# prefix (~/.local) where it looks for the user's own.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
endif()
set(ZEPHLORA_BINARY "${CMAKE_INSTALL_PREFIX}/bin/zephlora")
set(unit "$ENV{DESTDIR}${unit_dir}/zephlora.service")
message(STATUS "Installing: ${unit}")
configure_file("${ZEPHLORA_UNIT_TEMPLATE}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit_dir}/zephlora.service")
