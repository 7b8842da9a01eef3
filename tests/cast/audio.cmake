# The cast sound: encoder and converter, and the PCM-to-RTP path. The tests decode what was sent
# with fdk-aac linked in (the client itself opens it at run time).
pkg_check_modules(QX_TEST_FDK REQUIRED IMPORTED_TARGET fdk-aac)
quorix_test(cast_audio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioCodecTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio/AudioPathTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio/AudioTestSignals.h
  LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_FDK
  LABELS cast lab)

# Output switching over the fake device system and over a PulseAudio daemon of the test's own.
quorix_test(cast_audio_output_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/AudioOutputSwitchTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio/AudioOutputSwitchPulseTest.cpp
  LIBS quorix_cast quorix_platform_fakes
  LABELS cast sound)
target_include_directories(cast_audio_output_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/audio)

# The virtual audio driver stand-in (tools/dazazavaz) against a PulseAudio daemon of the test's own,
# feeding the cast's audio path.
if(TARGET quorix-dazazavaz)
  quorix_test(cast_audio_driver_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio/DazaZavazDriverTest.cpp
    LIBS quorix_cast quorix_platform_fakes PkgConfig::QX_TEST_FDK
    LABELS cast sound)
  target_compile_definitions(cast_audio_driver_tests PRIVATE QUORIX_DAZAZAVAZ="$<TARGET_FILE:quorix-dazazavaz>")
  add_dependencies(cast_audio_driver_tests quorix-dazazavaz)
endif()
