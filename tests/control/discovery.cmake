quorix_test(control_discovery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryParserTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QXNetTest.cpp
  LIBS quorix_control
  LABELS control)

# Random and mutated replies through the reply parser: nothing crashes, nothing odd is listed.
quorix_test(control_discovery_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryFuzzTest.cpp
  LIBS quorix_control
  LABELS control fuzz)

# Probes on the wire, in the network lab.
quorix_test(control_discovery_lab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryLabTest.cpp
  LIBS quorix_control quorix_test_lab quorix_receiver_sim_discovery
  LABELS control lab)
