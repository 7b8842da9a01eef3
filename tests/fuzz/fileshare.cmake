# The file server's request check and path mapping, the mount table its volumes come from, and
# the downloader's reading of answers.
quorix_fuzz_target(fileshare_request SOURCES fileshare_request_fuzz.cpp LIBS quorix_fileshare)
quorix_fuzz_target(fileshare_path SOURCES fileshare_path_fuzz.cpp LIBS quorix_fileshare)
quorix_fuzz_target(mount_table SOURCES mount_table_fuzz.cpp LIBS quorix_fileshare)
quorix_fuzz_target(download_answer SOURCES download_answer_fuzz.cpp FuzzInput.h LIBS quorix_fileshare)
