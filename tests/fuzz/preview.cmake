# The receiver's screen on this computer: the Annex-B splitter and parameter-set readers, the
# reverse-cast stream and the snapshot datagrams.
quorix_fuzz_target(h264_buffer SOURCES h264_buffer_fuzz.cpp FuzzInput.h LIBS quorix_media)
