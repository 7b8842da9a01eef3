quorix_test(cast_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CastManagerTest.cpp
  LIBS quorix_cast quorix_platform_fakes
  LABELS cast unit)

# A whole cast with the real parts against simulated receivers (private network namespace).
quorix_test(cast_end_to_end_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CastEndToEndTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_platform_fakes quorix_receiver_sim_cast PkgConfig::QX_TEST_AVCODEC
  LABELS cast lab)

# The demo lab itself: receivers in network namespaces, a private X server and sound server, the
# cast sender program; passes when every receiver got pictures, sound, the remote-control link and
# the TEARDOWN. Needs root; without it the lab says so and the test is skipped. Its X server, moving
# picture, sound server and two encoders keep about two cores busy: ctest counts them so.
add_test(NAME cast_demo_lab
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/demo-lab.sh --receivers 2 --seconds 4
          --out ${CMAKE_CURRENT_BINARY_DIR}/demo-lab)
set_tests_properties(cast_demo_lab PROPERTIES
  ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}" LABELS "cast;lab;x11;sound" SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)

# The session's cast button over the real parts (private network namespace).
quorix_test(session_cast_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionCastTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_app quorix_platform_fakes quorix_receiver_sim_cast PkgConfig::QX_TEST_AVCODEC
  LABELS cast lab)

# The cast through a real Wayland desktop (sway, the desktop portal with xdg-desktop-portal-wlr,
# PipeWire; tests/support/PrivateSwayDesktop) to a simulated receiver in a network namespace.
add_executable(colour_window_helper ${CMAKE_CURRENT_LIST_DIR}/ColourWindowHelper.cpp)
target_link_libraries(colour_window_helper PRIVATE Qt6::Gui)
quorix_test(cast_sway_lab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SwayCastLabTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/video/VideoTestSupport.h
  LIBS quorix_cast quorix_receiver_sim_cast PkgConfig::QX_TEST_AVCODEC
  LABELS cast lab wayland)
target_compile_definitions(cast_sway_lab_tests PRIVATE QUORIX_CAST_DEMO="$<TARGET_FILE:quorix-cast-demo>"
  QUORIX_COLOUR_WINDOW="$<TARGET_FILE:colour_window_helper>")
add_dependencies(cast_sway_lab_tests quorix-cast-demo colour_window_helper quorix-lab-remote-desktop)
