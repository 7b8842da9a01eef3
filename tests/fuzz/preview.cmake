# The receiver's screen on this computer: the Annex-B splitter and parameter-set readers, the
# decoder's reading of configuration blocks into a session, the reverse-cast stream and the
# snapshot datagrams.
quorix_fuzz_target(h264_buffer SOURCES h264_buffer_fuzz.cpp FuzzInput.h LIBS quorix_media)
quorix_fuzz_target(h264_decoder SOURCES h264_decoder_fuzz.cpp FuzzInput.h FuzzQuietLog.h LIBS quorix_media quorix_platform_fakes
                   RUNS 2000 MAX_LEN 8192)
quorix_fuzz_target(reverse_cast SOURCES reverse_cast_fuzz.cpp FuzzInput.h LIBS quorix_preview)
quorix_fuzz_target(snapshot SOURCES snapshot_fuzz.cpp FuzzInput.h LIBS quorix_preview Qt6::Core)
