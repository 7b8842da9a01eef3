quorix_test(cast_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CastManagerTest.cpp
  LIBS quorix_cast
  LABELS cast)
