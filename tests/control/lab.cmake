# The network lab: client and receiver hosts in network namespaces of their own (see lab/NetworkLab.h).
# Any test binary that probes for receivers or uses their fixed ports links quorix_test_lab.
add_library(quorix_test_lab STATIC ${CMAKE_CURRENT_LIST_DIR}/lab/NetworkLab.cpp ${CMAKE_CURRENT_LIST_DIR}/lab/NetworkLab.h)
target_include_directories(quorix_test_lab PUBLIC ${CMAKE_CURRENT_LIST_DIR}/lab)
target_link_libraries(quorix_test_lab PUBLIC quorix_core quorix_platform Qt6::Core)
