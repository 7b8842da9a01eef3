# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS). The release archive is installed per user
# in ~/.local/share/Quorix/app (README.md), so in its folder the desktop entry starts that copy, and
# the driver's user unit names that copy's program (%h is the user's home to systemd). The Debian
# package keeps the entries install wrote, which name /usr.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|TXZ|TBZ2|TZST|TAR|ZIP|7Z)$")
  return()
endif()
set(folder "${CPACK_TEMPORARY_DIRECTORY}")
set(app ".local/share/Quorix/app")

set(entry "${folder}/share/applications/quorix.desktop")
file(READ "${entry}" text)
# The Exec value is quoted as the desktop entry format asks: \\ in the file is one backslash, which
# quotes the next $ or " for the launcher's own parsing.
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=sh -c \"exec \\\\\\\\\"\\\\\\\\$HOME/${app}/bin/quorix\\\\\\\\\"\"" text "${text}")
string(REGEX REPLACE "\nTryExec=[^\n]*" "" text "${text}")
file(WRITE "${entry}" "${text}")

set(unit "${folder}/lib/systemd/user/quorix-dazazavaz.service")
file(READ "${unit}" text)
string(REGEX REPLACE "\nExecStart=[^\n]*" "\nExecStart=%h/${app}/bin/quorix-dazazavaz" text "${text}")
file(WRITE "${unit}" "${text}")
message(STATUS "The archive's desktop entry and user unit start the copy in ~/${app}")
