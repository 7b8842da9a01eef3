# The screen stream: H.264 through libx264, pixel conversion and scaling through libyuv.
pkg_check_modules(QX_X264 REQUIRED IMPORTED_TARGET x264)
find_library(QX_LIBYUV yuv REQUIRED)
target_link_libraries(quorix_cast PUBLIC PkgConfig::QX_X264 ${QX_LIBYUV})
