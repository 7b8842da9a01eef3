# The single-receiver senders: the cast session that owns its media (against the simulated receiver on
# the tests' in-memory network).
pkg_check_modules(QX_SENDERS_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
quorix_test(cast_single_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTSPClientTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_platform_fakes quorix_receiver_sim_cast PkgConfig::QX_SENDERS_AVCODEC
  LABELS cast unit)
