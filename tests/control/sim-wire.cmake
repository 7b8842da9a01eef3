# The receiver simulator's wire transcript (tools/receiver-sim/common/SimWireTranscript.h).
quorix_test(receiver_sim_wire_transcript_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimWireTranscriptTest.cpp
  LIBS quorix_receiver_sim_control
  LABELS control unit)
