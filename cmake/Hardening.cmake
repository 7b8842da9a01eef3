# The hardening Debian gives the packages it builds (dpkg-buildflags with hardening=+all on amd64):
# fortified C library calls, stack protector, position-independent executables and read-only
# relocations bound at start. The sanitizer and fuzz builds keep their own instrumentation instead.
# QUORIX_HARDENING=OFF builds without it.
option(QUORIX_HARDENING "Build with Debian's hardening flags" ON)
if(QUORIX_HARDENING AND NOT QUORIX_FUZZ AND NOT QUORIX_SANITIZE)
  # Fortification needs the optimiser: not in the Debug build.
  add_compile_options(-fstack-protector-strong -Wformat "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
