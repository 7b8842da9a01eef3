# The cast control session writes and reads binary property lists.
pkg_check_modules(QX_PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
target_link_libraries(quorix_cast PUBLIC PkgConfig::QX_PLIST)
