# The command socket, the master-control channel and the receiver's HTTP interface.
quorix_test(control_channel_wire_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChannelWireTest.cpp
  LIBS quorix_control quorix_discovery
  LABELS control unit)

quorix_test(control_channel_fuzz_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChannelFuzzTest.cpp
  LIBS quorix_control quorix_discovery
  LABELS control fuzz)

quorix_test(control_channel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandSocketTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MasterControlTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/HttpPortTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ChannelFixture.h
  LIBS quorix_control quorix_discovery quorix_receiver_sim_control
  LABELS control lab)
