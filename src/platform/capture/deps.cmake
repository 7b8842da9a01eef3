# Screen capture over X11: xcb with MIT-SHM grabs, DAMAGE for changes, XFIXES for the cursor.
pkg_check_modules(QX_XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-xfixes xcb-damage)
target_link_libraries(quorix_platform PUBLIC PkgConfig::QX_XCB_CAPTURE)
