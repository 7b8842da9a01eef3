# The camera bridge: the new control's replies (TCP 8700) and the old control's replies (TCP 8600).
quorix_fuzz_target(byom_reply SOURCES byom_reply_fuzz.cpp FuzzInput.h LIBS quorix_camera)
quorix_fuzz_target(byom_old_reply SOURCES byom_old_reply_fuzz.cpp LIBS quorix_camera)
quorix_fuzz_target(dal_message SOURCES dal_message_fuzz.cpp FuzzInput.h LIBS quorix_camera)
