# The Wayland road of the screen: the PipeWire stream's format and buffers as the compositor sends
# them.
pkg_check_modules(QX_FUZZ_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
quorix_fuzz_target(pipewire_buffer SOURCES pipewire_buffer_fuzz.cpp FuzzInput.h
                   LIBS quorix_platform_linux PkgConfig::QX_FUZZ_PIPEWIRE)
