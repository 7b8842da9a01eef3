# Sound: PulseAudio's client library for the output devices, the virtual driver's sinks and PCM streams.
pkg_check_modules(QX_PLATFORM_PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
target_link_libraries(quorix_platform PUBLIC PkgConfig::QX_PLATFORM_PULSE)
