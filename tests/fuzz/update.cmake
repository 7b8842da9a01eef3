# The update server's answer to the check, and the release archive's unpacking.
quorix_fuzz_target(update_reply SOURCES update_reply_fuzz.cpp LIBS quorix_update)
quorix_fuzz_target(update_archive SOURCES update_archive_fuzz.cpp LIBS quorix_update RUNS 3000 MAX_LEN 8192)
quorix_fuzz_target(update_manifest SOURCES update_manifest_fuzz.cpp LIBS quorix_update)
