quorix_test(cast_session_wire_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtspWireTest.cpp
  LIBS quorix_cast
  LABELS cast)
