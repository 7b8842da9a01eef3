# The master-control channel reads and writes its JSON messages with cJSON.
pkg_check_modules(QX_CONTROL_CJSON REQUIRED IMPORTED_TARGET libcjson)
target_link_libraries(quorix_control PUBLIC PkgConfig::QX_CONTROL_CJSON)
# The receiver's screen image arrives as an encoded picture.
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(quorix_control PUBLIC Qt6::Gui)
