quorix_test(control_discovery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryParserTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QXNetTest.cpp
  LIBS quorix_control quorix_discovery
  LABELS control unit)

# Random and mutated replies through the reply parser: nothing crashes, nothing odd is listed.
quorix_test(control_discovery_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryFuzzTest.cpp
  LIBS quorix_control quorix_discovery
  LABELS control fuzz)

# Probes on the wire, in the network lab.
quorix_test(control_discovery_lab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryLabTest.cpp
  LIBS quorix_control quorix_discovery quorix_test_lab quorix_receiver_sim_discovery
  LABELS control lab)

# The simulator program's discovery side, run in a receiver host of the lab.
if(TARGET quorix-receiver-sim)
  quorix_test(control_discovery_sim_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoverySimProgramTest.cpp
    LIBS quorix_control quorix_discovery quorix_test_lab
    LABELS control lab)
  target_compile_definitions(control_discovery_sim_program_tests PRIVATE
    QUORIX_RECEIVER_SIM="$<TARGET_FILE:quorix-receiver-sim>")
  add_dependencies(control_discovery_sim_program_tests quorix-receiver-sim)
endif()

# A flood of datagrams on 48689 from 1,000 made-up senders, in the network lab.
quorix_test(control_discovery_flood_lab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryFloodLabTest.cpp
  LIBS quorix_control quorix_discovery quorix_test_lab quorix_receiver_sim_discovery
  LABELS control lab)
