# On by default (-DQUORIX_BUILD_SPEED=OFF in the top-level CMakeLists.txt turns it all off). Measured
# on single files and the cast subset: library files at 0.55-0.65x and test files at 0.64-0.83x of
# the CPU time, links 4.6x cheaper. ccache caches the objects built with a precompiled header only
# given CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime, which the
# top-level launcher sets; scripts/setup.sh installs mold and lld.
#
# What the build spends its time on, and how it spends less (scripts/build-times.sh measures it):
# the linker, the amount of debug information, and precompiled headers for Qt, GoogleTest, spdlog and
# the standard library.

# The linker: mold when installed (scripts/setup.sh installs it and lld), else lld, else the compiler's own.
# -DQUORIX_LINKER=default keeps the compiler's own.
set(QUORIX_LINKER "" CACHE STRING "Linker passed as -fuse-ld= (mold, lld, gold, bfd); empty: mold or lld when installed; default: the compiler's own")
if(NOT QUORIX_LINKER)
  find_program(QUORIX_MOLD_PROGRAM mold)
  find_program(QUORIX_LLD_PROGRAM ld.lld)
  if(QUORIX_MOLD_PROGRAM)
    set(QUORIX_LINKER mold CACHE STRING "" FORCE)
  elseif(QUORIX_LLD_PROGRAM)
    set(QUORIX_LINKER lld CACHE STRING "" FORCE)
  else()
    set(QUORIX_LINKER default CACHE STRING "" FORCE)
  endif()
endif()
if(NOT QUORIX_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${QUORIX_LINKER})
endif()
# mold, unlike ld and lld, also takes archive members to resolve what a shared library leaves
# undefined (libQt6Core's std::string helpers, say): a parser's fuzz target then gets whichever
# object of its folder defines such a helper first, sockets and all, and fails to link for want of a
# platform it never calls. Those targets link with lld (cmake/QuorixHelpers.cmake).
find_program(QUORIX_LLD_PROGRAM ld.lld)
if(QUORIX_LINKER STREQUAL "mold" AND QUORIX_LLD_PROGRAM)
  set(QUORIX_PARSER_LINKER lld)
endif()

# Debug information of RelWithDebInfo and Debug builds. `lines` (-g1): functions, files and lines,
# enough for backtraces, sanitizer reports and perf, at half the compile time of a test file and a
# fraction of the link time and disk of `full` (-g, with variables and types, for a debugger session:
# -DQUORIX_DEBUG_INFO=full). The package is stripped either way.
set(QUORIX_DEBUG_INFO lines CACHE STRING "Debug information: lines (-g1) or full (-g)")
set_property(CACHE QUORIX_DEBUG_INFO PROPERTY STRINGS lines full)
if(QUORIX_DEBUG_INFO STREQUAL "lines")
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
elseif(NOT QUORIX_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "QUORIX_DEBUG_INFO is '${QUORIX_DEBUG_INFO}': use lines or full")
endif()

# Precompiled headers: the system headers nearly every file includes, compiled once per flavour and
# build folder and reused by every target of that flavour (REUSE_FROM). A flavour is what a target
# links: Qt Core (with Network and spdlog), Qt Widgets, and either again with QtTest and GoogleTest.
# The compiler checks that a target's definitions suit the header it reuses and falls back to the
# plain headers (with a -Winvalid-pch warning) where they do not. Only project sources are affected;
# no header of src/ is precompiled, so the include rules still see every include. gcc only: clang
# (scripts/fuzz.sh) refuses a header built with other options instead of falling back.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(quorix_pch_default ON)
else()
  set(quorix_pch_default OFF)
endif()
option(QUORIX_PCH "Precompiled headers for Qt, GoogleTest, spdlog and the standard library" ${quorix_pch_default})
# Some pkg-config files (x264, PulseAudio) ask for _REENTRANT, which glibc's headers still test but
# which changes nothing since glibc 2.3; defined everywhere, it no longer keeps the targets that link
# those libraries from the precompiled header.
# QtTest tells each target its own folders (for QFINDTESTDATA, which no test uses); one value for the
# whole build lets every test share one precompiled header.
if(QUORIX_PCH)
  add_compile_definitions(_REENTRANT)
  get_target_property(defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
  list(APPEND defs "QT_TESTCASE_BUILDDIR=\"${CMAKE_BINARY_DIR}\"" "QT_TESTCASE_SOURCEDIR=\"${CMAKE_SOURCE_DIR}\"")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${defs}")
endif()

set(QUORIX_PCH_CORE <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <functional> <map>
    <memory> <mutex> <optional> <string> <thread> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHostAddress> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl>
    <spdlog/spdlog.h>)
set(QUORIX_PCH_WIDGETS <QHBoxLayout> <QLabel> <QMouseEvent> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(QUORIX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> <QElapsedTimer> <QProcess> <QTcpSocket>
    <QTemporaryDir> <QTest> <QUdpSocket>)

# The target holding one flavour's precompiled header: LIBS are what its users link, HEADERS the
# headers. Its users take the header with quorix_reuse_precompiled_headers.
function(quorix_pch_holder name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds the precompiled header of the flavour ${name}.\n")
  endif()
  add_library(${name} STATIC ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Every target (and every target it links, and so on) that TARGET links, in OUT.
function(quorix_link_closure target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          set(lib ${aliased})
        endif()
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Every buildable target defined under DIR, in OUT.
function(quorix_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quorix_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt: every library, object library and
# executable of the project with C++ sources reuses the precompiled header of its flavour, unless it
# sets QUORIX_NO_PCH or is a libFuzzer target (built with options of its own).
function(quorix_reuse_precompiled_headers)
  if(NOT QUORIX_PCH)
    return()
  endif()
  quorix_pch_holder(quorix_pch_core LIBS Qt6::Core Qt6::Network spdlog::spdlog HEADERS ${QUORIX_PCH_CORE})
  quorix_pch_holder(quorix_pch_widgets LIBS Qt6::Core Qt6::Network Qt6::Widgets spdlog::spdlog
                    HEADERS ${QUORIX_PCH_CORE} ${QUORIX_PCH_WIDGETS})
  quorix_pch_holder(quorix_pch_test LIBS Qt6::Core Qt6::Network Qt6::Test spdlog::spdlog GTest::gtest GTest::gmock
                    HEADERS ${QUORIX_PCH_CORE} ${QUORIX_PCH_TEST})
  quorix_pch_holder(quorix_pch_test_widgets
                    LIBS Qt6::Core Qt6::Network Qt6::Widgets Qt6::Test spdlog::spdlog GTest::gtest GTest::gmock
                    HEADERS ${QUORIX_PCH_CORE} ${QUORIX_PCH_WIDGETS} ${QUORIX_PCH_TEST})
  set(holders quorix_pch_core quorix_pch_widgets quorix_pch_test quorix_pch_test_widgets)
  quorix_targets_under(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$" OR target IN_LIST holders)
      continue()
    endif()
    get_target_property(skip ${target} QUORIX_NO_PCH)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(skip OR "-fsanitize=fuzzer" IN_LIST options OR NOT sources OR target MATCHES "_resources_[0-9]+$")
      continue()
    endif()
    quorix_link_closure(${target} closure)
    if(NOT "Qt6::Core" IN_LIST closure OR NOT "Qt6::Network" IN_LIST closure
       OR NOT "spdlog::spdlog" IN_LIST closure)
      continue()
    endif()
    set(widgets OFF)
    if("Qt6::Gui" IN_LIST closure)
      if(NOT "Qt6::Widgets" IN_LIST closure)
        continue()
      endif()
      set(widgets ON)
    endif()
    set(test OFF)
    if("Qt6::Test" IN_LIST closure OR "GTest::gtest" IN_LIST closure)
      if(NOT "Qt6::Test" IN_LIST closure OR NOT "GTest::gtest" IN_LIST closure OR NOT "GTest::gmock" IN_LIST closure)
        continue()
      endif()
      set(test ON)
    endif()
    if(test AND widgets)
      set(holder quorix_pch_test_widgets)
    elseif(test)
      set(holder quorix_pch_test)
    elseif(widgets)
      set(holder quorix_pch_widgets)
    else()
      set(holder quorix_pch_core)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endforeach()
endfunction()
