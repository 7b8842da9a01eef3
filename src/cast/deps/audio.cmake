# The cast sound: AAC-ELD through fdk-aac, PCM conversion through libswresample.
pkg_check_modules(QX_CAST_AUDIO REQUIRED IMPORTED_TARGET fdk-aac libswresample libavutil)
target_link_libraries(quorix_cast PUBLIC PkgConfig::QX_CAST_AUDIO)
