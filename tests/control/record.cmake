quorix_test(control_record_tests
  SOURCES DeviceTest.cpp
  LIBS quorix_control quorix_discovery
  LABELS control unit)
