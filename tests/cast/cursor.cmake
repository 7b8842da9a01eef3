# The cursor position sender on a fake clock, and its X11 source on an Xvfb screen.
pkg_check_modules(QX_CURSOR_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
quorix_test(cast_cursor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cursor/CursorSessionTest.cpp
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_CURSOR_TEST_XCB
  LABELS cast x11)
