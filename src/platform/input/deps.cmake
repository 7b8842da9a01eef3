# Injected input: XTest over xcb, screens through RandR, key translation through xkbcommon.
pkg_check_modules(QX_PLATFORM_INPUT REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-randr xcb-xkb xkbcommon xkbcommon-x11)
target_link_libraries(quorix_platform PRIVATE PkgConfig::QX_PLATFORM_INPUT)
