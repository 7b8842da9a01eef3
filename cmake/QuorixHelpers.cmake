# The library of a folder of src/ is called quorix_<folder with / as _> (src/ui/kit: quorix_ui_kit),
# except src/platform/testing, whose fakes are quorix_platform_fakes.
function(quorix_folder_library folder out)
  if(folder STREQUAL "platform/testing")
    set(${out} quorix_platform_fakes PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" lib "${folder}")
    set(${out} quorix_${lib} PARENT_SCOPE)
  endif()
endfunction()

# quorix_include_root(TARGET FOLDER SCOPE)
# Makes "<folder>/..." includable by TARGET (and, with PUBLIC or INTERFACE, by whoever links it)
# without opening the rest of src/: a folder of its own under the build tree holds one link to the
# source folder.
function(quorix_include_root target folder scope)
  string(REPLACE "/" "_" key "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# quorix_library([USES FOLDER...] [LIBS ...])
# The library of the src/ folder whose CMakeLists.txt calls it: every source file of the folder tree,
# its own folder exported, and linked to the libraries of the folders it USES (written as they are
# included: protocol, platform/api) and to LIBS. A folder without sources yet is an interface library.
# USES names exactly the folders the code includes, each one that scripts/layers.txt lets it include
# (scripts/check-includes.py, run by ctest, holds both).
function(quorix_library)
  cmake_parse_arguments(ARG "" "" "USES;LIBS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  quorix_folder_library(${folder} name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE ${sources})
    set(scope INTERFACE)
  endif()
  quorix_include_root(${name} ${folder} ${scope})
  quorix_link_folders(${name} ${scope} ${ARG_USES})
  target_link_libraries(${name} ${scope} ${ARG_LIBS})
  set(QUORIX_LIBRARY ${name} PARENT_SCOPE)
endfunction()

# quorix_link_folders(TARGET SCOPE FOLDER...)
# Links TARGET to the libraries of the src/ folders named as they are included (ui/kit: quorix_ui_kit).
function(quorix_link_folders target scope)
  foreach(folder IN LISTS ARGN)
    quorix_folder_library(${folder} lib)
    target_link_libraries(${target} ${scope} ${lib})
  endforeach()
endfunction()

# Every test says what it needs with one of these labels (besides its area): `unit` runs anywhere,
# without root, an X server or a sound server; `lab` needs root for network namespaces; `x11` starts
# a private X server; `wayland` a private Wayland compositor (weston, headless); `sound` a private
# PulseAudio daemon; `fuzz` feeds a parser random input; `slow` takes minutes; `device` needs
# hardware or a kernel module that CI does not have.
set(QUORIX_TEST_KINDS unit lab x11 wayland sound fuzz slow device)

# Fails the configure when LABELS (of the test or binary WHAT) holds none of QUORIX_TEST_KINDS.
function(quorix_check_test_kind what labels)
  foreach(kind IN LISTS QUORIX_TEST_KINDS)
    if(kind IN_LIST labels)
      return()
    endif()
  endforeach()
  string(REPLACE ";" ", " kinds "${QUORIX_TEST_KINDS}")
  message(FATAL_ERROR "test ${what} has the labels '${labels}': give it one of ${kinds}")
endfunction()

# quorix_test(NAME SOURCES... [LIBS ...] [LABELS ...] [GUI])
# GoogleTest sources of one kind; tests are discovered one by one for CTest. GUI tests get a
# QApplication on the offscreen platform, the others a QCoreApplication. LABELS holds one of
# QUORIX_TEST_KINDS. NAME is an object library (give it definitions, include folders, dependencies as
# to any target); the sources of every quorix_test with the same labels and the same GUI flag are
# linked into one binary, test_<labels joined by _>[_gui] (cast unit: test_cast_unit), made by
# quorix_make_test_binaries at the end of tests/CMakeLists.txt. Each ctest test still runs alone in a
# process of its own, so a test sees what it saw in a binary of its own, and the build links a few
# dozen binaries instead of a hundred. -DQUORIX_TEST_GROUPS=OFF makes one binary per quorix_test again.
option(QUORIX_TEST_GROUPS "Link the tests of the same labels into one binary" ON)
function(quorix_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  quorix_check_test_kind(${name} "${ARG_LABELS}")
  if(ARG_GUI)
    set(main quorix_test_main_gui)
  else()
    set(main quorix_test_main)
  endif()
  if(NOT QUORIX_TEST_GROUPS)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${main} ${ARG_LIBS} GTest::gtest GTest::gmock Qt6::Test)
    if("unit" IN_LIST ARG_LABELS)
      add_dependencies(quorix_unit_tests ${name})
    endif()
    quorix_discover_tests(${name} LABELS ${ARG_LABELS})
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${main} ${ARG_LIBS} GTest::gtest GTest::gmock Qt6::Test)
  set(key ${ARG_LABELS})
  list(SORT key)
  string(REPLACE ";" "_" key "${key}")
  # The binary's name: the area labels, then the kinds (labels `unit update`: test_update_unit).
  set(areas ${ARG_LABELS})
  list(REMOVE_ITEM areas ${QUORIX_TEST_KINDS})
  set(kinds ${ARG_LABELS})
  list(REMOVE_ITEM kinds ${areas})
  string(REPLACE ";" "_" group "${areas};${kinds}")
  string(REGEX REPLACE "^_" "" group "${group}")
  if(ARG_GUI)
    string(APPEND key "_gui")
    string(APPEND group "_gui")
  endif()
  get_property(groups GLOBAL PROPERTY QUORIX_TEST_GROUPS)
  if(NOT key IN_LIST groups)
    set_property(GLOBAL APPEND PROPERTY QUORIX_TEST_GROUPS ${key})
    set_property(GLOBAL PROPERTY QUORIX_TEST_GROUP_NAME_${key} test_${group})
    set_property(GLOBAL PROPERTY QUORIX_TEST_GROUP_LABELS_${key} "${ARG_LABELS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORIX_TEST_GROUP_MEMBERS_${key} ${name})
  # An object library among LIBS (the window catalogue) gives its objects only to a binary that links
  # it directly.
  foreach(lib IN LISTS ARG_LIBS)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY")
        set_property(GLOBAL APPEND PROPERTY QUORIX_TEST_GROUP_OBJECTS_${key} ${lib})
      endif()
    endif()
  endforeach()
endfunction()

# quorix_make_test_binaries()
# One test binary per group of quorix_test calls (see quorix_test), linking its members' objects. A
# source file that several members of a group list (a shared test helper) is compiled once, in the
# first of them.
function(quorix_make_test_binaries)
  get_property(groups GLOBAL PROPERTY QUORIX_TEST_GROUPS)
  foreach(key IN LISTS groups)
    get_property(binary GLOBAL PROPERTY QUORIX_TEST_GROUP_NAME_${key})
    get_property(labels GLOBAL PROPERTY QUORIX_TEST_GROUP_LABELS_${key})
    get_property(members GLOBAL PROPERTY QUORIX_TEST_GROUP_MEMBERS_${key})
    set(seen)
    foreach(member IN LISTS members)
      get_target_property(sources ${member} SOURCES)
      get_target_property(dir ${member} SOURCE_DIR)
      set(kept)
      foreach(source IN LISTS sources)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
        if(path MATCHES "\\.cpp$" AND path IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${path})
        list(APPEND kept ${source})
      endforeach()
      set_property(TARGET ${member} PROPERTY SOURCES ${kept})
    endforeach()
    add_executable(${binary})
    set_target_properties(${binary} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    get_property(objects GLOBAL PROPERTY QUORIX_TEST_GROUP_OBJECTS_${key})
    list(REMOVE_DUPLICATES objects)
    target_link_libraries(${binary} PRIVATE ${members} ${objects})
    if("unit" IN_LIST labels)
      add_dependencies(quorix_unit_tests ${binary})
    endif()
    quorix_discover_tests(${binary} LABELS ${labels})
  endforeach()
endfunction()

# quorix_discover_tests(TARGET LABELS ... [DISCOVERY_TIMEOUT s])
# The tests of a GoogleTest binary for CTest, one by one, with their labels (one of QUORIX_TEST_KINDS).
# quorix_test calls it; a binary with its own main (one that starts an X server before the application
# object, say) calls it directly, and installs tests/support/SkipPolicy.h itself.
function(quorix_discover_tests name)
  cmake_parse_arguments(ARG "" "DISCOVERY_TIMEOUT" "LABELS" ${ARGN})
  quorix_check_test_kind(${name} "${ARG_LABELS}")
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 30)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT} TEST_LIST ${name}_TESTS)
  # The discovered tests' properties, set by a file ctest reads after the discovered list: list values
  # (two labels, two variables) do not survive gtest_discover_tests's PROPERTIES. The labels also
  # reach the binary, for its skip policy (tests/support/SkipPolicy.h).
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake CONTENT [==[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS [=[@ARG_LABELS@]=]
    ENVIRONMENT [=[QT_QPA_PLATFORM=offscreen;QUORIX_TEST_LABELS=@labels@]=])
endif()
]==] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
endfunction()

# quorix_fuzz_target(NAME [SOURCES ...] [LIBS ...] [LABELS ...] [RUNS n] [MAX_LEN n] [PLATFORM linux])
# A fuzz target for one parser of outside input: its sources define
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
# and the executable is <NAME>_fuzz. Its seed corpus is tests/fuzz/corpus/<NAME>/ and its optional
# dictionary tests/fuzz/<NAME>.dict (libFuzzer's format).
# In the ordinary build it links our small driver (tests/fuzz/FuzzDriver.cpp), and ctest runs the
# test fuzz.<NAME> (label `fuzz`): every corpus file, then RUNS seeded mutations of them (20000 by
# default), the same inputs on every run. With -DQUORIX_FUZZ=ON under clang it is a libFuzzer binary
# built with -fsanitize=fuzzer,address,undefined, and the ctest run is libFuzzer's own, seeded the
# same way (scripts/fuzz.sh runs them for long). The target `quorix_fuzz_targets` builds them all.
# A fuzz target links no platform implementation: a parser needs none, and the check
# LinkRules.FuzzTargetsLinkNoOsLibrary holds that. PLATFORM linux is for the parser that lives in the
# Linux side itself.
function(quorix_fuzz_target name)
  cmake_parse_arguments(ARG "" "RUNS;MAX_LEN;PLATFORM" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  set(target ${name}_fuzz)
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set(dict ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.dict)
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES QUORIX_PLATFORM "${ARG_PLATFORM}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  if(QUORIX_PARSER_LINKER AND NOT ARG_PLATFORM)
    target_link_options(${target} PRIVATE -fuse-ld=${QUORIX_PARSER_LINKER})
  endif()
  add_dependencies(quorix_fuzz_targets ${target})
  if(QUORIX_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # libFuzzer adds what it finds to its first folder; ctest keeps that in the build tree.
    set(found ${CMAKE_BINARY_DIR}/fuzz-found/${name})
    file(MAKE_DIRECTORY ${found})
    set(args -runs=${ARG_RUNS} -seed=1 -max_len=${ARG_MAX_LEN} -print_final_stats=1)
    if(EXISTS ${dict})
      list(APPEND args -dict=${dict})
    endif()
    add_test(NAME fuzz.${name} COMMAND ${target} ${args} ${found} ${corpus})
  else()
    target_link_libraries(${target} PRIVATE quorix_fuzz_driver)
    set(args --runs=${ARG_RUNS} --seed=1 --max-len=${ARG_MAX_LEN} --corpus=${corpus})
    if(EXISTS ${dict})
      list(APPEND args --dict=${dict})
    endif()
    add_test(NAME fuzz.${name} COMMAND ${target} ${args})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz;${ARG_LABELS}" TIMEOUT 300
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
