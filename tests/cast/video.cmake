# The screen stream: packetiser, encoder, capture streams, video connections, virtual display.
pkg_check_modules(QX_TEST_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
quorix_test(cast_video_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/H264PacketTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoStagesTest.cpp
  LIBS quorix_cast quorix_platform_fakes
  LABELS cast unit)

quorix_test(cast_video_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/CaptureStreamTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_AVCODEC
  LABELS cast unit)

quorix_test(cast_video_link_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/VideoConnectionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VirtualDisplayManagerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_AVCODEC
  LABELS cast unit)

# Capture on private X servers started by the tests.
pkg_check_modules(QX_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
quorix_test(cast_video_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/X11CaptureTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_AVCODEC PkgConfig::QX_TEST_XCB
  LABELS cast x11)

# The extended display as a monitor of a real X server's desktop (Xorg with the dummy driver, as root).
quorix_test(cast_video_xorg_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/ExtendedMonitorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_AVCODEC PkgConfig::QX_TEST_XCB
  LABELS cast x11)
