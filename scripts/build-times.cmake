# Included by scripts/build-times.sh (CMAKE_PROJECT_INCLUDE): every compile, link and custom step
# (moc, uic, rcc and the test lists run as custom steps) runs under scripts/step-time.sh, which adds
# a line of CPU seconds per step to <build folder>/step-times.log. Not part of any ordinary build.
set(QUORIX_STEP_LOG ${CMAKE_BINARY_DIR}/step-times.log CACHE FILEPATH "Where scripts/step-time.sh logs each step")
set(step "${CMAKE_CURRENT_LIST_DIR}/step-time.sh ${QUORIX_STEP_LOG}")
set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${step} compile")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${step} link")
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${step} custom")
