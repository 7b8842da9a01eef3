quorix_test(cast_session_wire_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtspWireTest.cpp
  LIBS quorix_cast quorix_platform_fakes
  LABELS cast unit)

quorix_test(cast_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTSP2Test.cpp
  LIBS quorix_cast quorix_platform_fakes quorix_receiver_sim_cast
  LABELS cast unit)

quorix_test(cast_remote_control_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteControllerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RemoteControlPortalTest.cpp
  LIBS quorix_cast quorix_platform_fakes quorix_receiver_sim_cast
  LABELS cast unit)

quorix_test(cast_remote_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteEventPosterTest.cpp
  LIBS quorix_cast quorix_platform_fakes
  LABELS cast unit)

pkg_check_modules(QX_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
quorix_test(cast_remote_control_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteControlX11Test.cpp
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_XCB
  LABELS cast x11)

quorix_test(cast_host_guard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CastHostGuardTest.cpp
  LIBS quorix_cast quorix_platform_fakes
  LABELS cast unit)
