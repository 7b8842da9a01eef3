# The cast sound: encoder and converter, and the PCM-to-RTP path.
quorix_test(cast_audio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioCodecTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio/AudioPathTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio/AudioTestSignals.h
          ${CMAKE_CURRENT_LIST_DIR}/PrivateNetwork.cpp
  LIBS quorix_cast
  LABELS cast)
