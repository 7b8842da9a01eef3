# The Wayland road of the screen: the PipeWire stream's format and buffers as the compositor sends
# them.
pkg_check_modules(QX_FUZZ_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
quorix_fuzz_target(pipewire_buffer SOURCES pipewire_buffer_fuzz.cpp FuzzInput.h
                   LIBS quorix_platform_linux PkgConfig::QX_FUZZ_PIPEWIRE)
# The desktop portal's answers (Response signals, the cursor modes), over a peer-to-peer D-Bus
# connection in the process.
quorix_fuzz_target(portal_reply SOURCES portal_reply_fuzz.cpp FuzzInput.h LIBS quorix_platform_linux Qt6::DBus)
