# Helpers so each module's CMake file is a few lines.

# Shared libraries are linked so that a symbol left undefined fails the link. clang links its
# sanitizer runtimes statically into the executable only, and a shared library finds their
# symbols there when it is loaded, so with clang and a sanitizer the check is left to the gcc build.
set(NETDEV_SHARED_LINK_CHECK -Wl,--no-undefined -Wl,-z,defs)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (NETDEV_SANITIZE OR NETDEV_TSAN OR NETDEV_FUZZ))
  set(NETDEV_SHARED_LINK_CHECK "")
endif()

# Installed (cmake --install), the drivers, their INI and model files and every library and
# program a driver loads from its own folder sit together in one folder, as they do in the build
# folder: the folder a host loads its drivers from. The programs people run are in bin/.
include(GNUInstallDirs)
set(NETDEV_INSTALL_DRIVER_DIR ${CMAKE_INSTALL_LIBDIR}/netdev)
file(RELATIVE_PATH NETDEV_INSTALL_DRIVER_DIR_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${NETDEV_INSTALL_DRIVER_DIR})

# The layers, lowest first: a target links only targets of its own layer or lower ones, which
# configure checks once the whole project is read. The test layer (test programs, fakes, fixtures,
# benchmarks) sits above all and may link anything.
set(NETDEV_LAYERS
  platform contract common_net devbase common framework_a framework_b sdk driver_shared drivers tests)

# The layer of each folder's targets, by the folder they are made in (relative to the top), the
# first matching row winning: a row matches its folder and everything below it. netdev_test and
# the other test helpers put their targets in the test layer wherever they are made.
set(NETDEV_LAYER_FOLDERS
  # What drivers share: a group's (its skeleton, its shared code, the INI group's device class),
  # linked as NETDEV_GROUP_SHARED says, and what several groups share about one protocol
  # (drivers/shared/<protocol>), open to every driver.
  "drivers/shared|drivers/[^/]+/(skeleton|shared)|drivers/stream/readers|drivers/ini/device"  driver_shared
  # Drivers (and a driver's own libraries) wherever they sit, and the decoder and event modules.
  "drivers|onvif_cam|common/drivers|framework_a/wisenet_cam|framework_b/(bosch_cam|panasonic_cam_v3)|modules"  drivers
  # The stand-in for a maker's helper program, which speaks its driver's protocol.
  "outside/starvedia_helper"  drivers
  "platform"     platform
  "contract"     contract
  "common/(net|probes)"   common_net
  "devbase"      devbase
  "common"       common
  "framework_a"  framework_a
  "framework_b"  framework_b
  "sdk"          sdk
  # The host side (devhost with proxy_cam, the stand-in host, the host's RTSP client and the makers'
  # libraries): the host contract only.
  "devhost|outside"  contract
  "tests|bench|cmake/tests"  tests)

# The groups whose drivers may link each group's shared library (a target of the driver_shared
# layer outside drivers/shared/), one row a library. A driver's group is its folder's
# drivers/<group>, or for a driver outside drivers/ the subsystem folder it sits in (framework_b
# for panasonic_cam_v3 and bosch_cam); a group's shared library links another group's only as its
# own group may. Code several groups share otherwise goes down into common/ or into
# drivers/shared/<protocol>/, which every group may link. A driver links no other driver's library.
set(NETDEV_GROUP_SHARED
  framework_a2    framework_a
  fwb_shared      "framework_b stream"
  ini_device      ini
  etrovision_io   "ini config_protocol"
  # sanyo_cam, lilin_cam and zavio_cam are the skeleton's device class over streams of their own.
  rtsp_skeleton   "rtsp_cgi stream"
  # xvision_cam's server-push reader finds its markers as the stream drivers do.
  stream_readers  "stream sdk_bound")

# A driver's own folder, in which its targets may link each other: drivers/<group>/<driver>, or a
# driver's folder outside drivers/.
set(NETDEV_DRIVER_FOLDER
  "drivers/[^/]+/[^/]+|common/drivers/[^/]+|framework_[ab]/[^/]+|modules/[^/]+|onvif_cam|outside/[^/]+")
# A program that speaks one driver's protocol from its library: its folder and the driver's.
set(NETDEV_DRIVER_COMPANIONS
  outside/starvedia_helper  common/drivers/starvedia_cam)

# The folder of <target>, relative to the top, into <out>.
function(_netdev_folder_of target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# The group of the drivers' <folder> into <out> (drivers/<group>, else its first folder).
function(_netdev_group_of folder out)
  string(REGEX REPLACE "^drivers/" "" inside ${folder})
  string(REGEX REPLACE "/.*" "" group ${inside})
  set(${out} ${group} PARENT_SCOPE)
endfunction()

# The driver folder <folder> belongs to into <out>, a companion program's its driver's.
function(_netdev_driver_of folder out)
  set(driver "")
  if(folder MATCHES "^(${NETDEV_DRIVER_FOLDER})(/.*)?$")
    set(driver ${CMAKE_MATCH_1})
  endif()
  set(rows ${NETDEV_DRIVER_COMPANIONS})
  while(rows)
    list(POP_FRONT rows companion owner)
    if(driver STREQUAL companion)
      set(driver ${owner})
    endif()
  endwhile()
  set(${out} ${driver} PARENT_SCOPE)
endfunction()

# Whether <target> of <layer> may link <item> of <item_layer> between drivers and what they share;
# the reason into <out> when not, empty when it may.
function(_netdev_check_driver_link target layer item item_layer out)
  set(refusal "")
  _netdev_folder_of(${target} folder)
  _netdev_folder_of(${item} item_folder)
  if(NOT layer MATCHES "^(drivers|driver_shared)$")
    # Tests and fixtures link any driver they test.
  elseif(item_layer STREQUAL "drivers" AND layer STREQUAL "drivers")
    _netdev_driver_of(${folder} driver)
    _netdev_driver_of(${item_folder} item_driver)
    if(NOT driver STREQUAL item_driver)
      string(CONCAT refusal "${target} (of ${folder}) links ${item}, the library of another driver (${item_folder}): "
        "move what both use into common/ or into drivers/shared/<protocol>/")
    endif()
  elseif(item_layer STREQUAL "driver_shared" AND NOT item_folder MATCHES "^drivers/shared(/.*)?$")
    _netdev_group_of(${folder} group)
    _netdev_group_of(${item_folder} item_group)
    set(groups "")
    set(rows ${NETDEV_GROUP_SHARED})
    while(rows)
      list(POP_FRONT rows library row_groups)
      if(library STREQUAL item)
        string(REPLACE " " ";" groups "${row_groups}")
        break()
      endif()
    endwhile()
    if(NOT groups)
      string(CONCAT refusal "${item} (of ${item_folder}) is shared by a group but has no row in NETDEV_GROUP_SHARED "
        "(cmake/NetDev.cmake): add the groups whose drivers may link it")
    elseif(NOT group IN_LIST groups)
      string(CONCAT refusal "${target} (group ${group}) links ${item}, the shared library of the group ${item_group}, "
        "which NETDEV_GROUP_SHARED (cmake/NetDev.cmake) does not open to it: move what it needs into "
        "common/ or into drivers/shared/<protocol>/")
    endif()
  endif()
  set(${out} "${refusal}" PARENT_SCOPE)
endfunction()

# The layer of <target> into <out>: its NETDEV_LAYER property (the test helpers set it), else its
# folder's row. Empty when no row matches.
function(_netdev_layer_of target out)
  get_target_property(layer ${target} NETDEV_LAYER)
  if(NOT layer)
    set(layer "")
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    set(rows ${NETDEV_LAYER_FOLDERS})
    while(rows)
      list(POP_FRONT rows pattern row_layer)
      if(folder MATCHES "^(${pattern})(/.*)?$")
        set(layer ${row_layer})
        break()
      endif()
    endwhile()
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

function(_netdev_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _netdev_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Once the whole project is read: every target has a layer and links nothing of a higher one, and
# a driver links only its own libraries and what its group may share.
function(_netdev_check_layers)
  _netdev_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    _netdev_layer_of(${target} layer)
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT layer)
      message(FATAL_ERROR "${target} (made in ${dir}) has no layer: add its folder to NETDEV_LAYER_FOLDERS "
        "in cmake/NetDev.cmake")
    endif()
    list(FIND NETDEV_LAYERS ${layer} rank)
    set(linked "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS linked interface)
      if(item MATCHES "^\$<LINK_ONLY:(.*)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(imported)
        continue()
      endif()
      _netdev_layer_of(${item} item_layer)
      list(FIND NETDEV_LAYERS "${item_layer}" item_rank)
      if(item_rank GREATER rank)
        list(JOIN NETDEV_LAYERS " < " order)
        message(FATAL_ERROR "${target} (layer ${layer}) links ${item} of the higher layer ${item_layer}: "
          "a layer links only its own and lower ones (${order}); move the code it needs down")
      endif()
      _netdev_check_driver_link(${target} ${layer} ${item} "${item_layer}" refusal)
      if(refusal)
        message(FATAL_ERROR "${refusal}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _netdev_check_layers)

# netdev_static(<name> SOURCES ... [LIBS ...] [INCLUDE dir] [DEFINES ...]): a position-independent
# static library compiled once and linked into every library that uses it. DEFINES are private.
function(netdev_static name)
  cmake_parse_arguments(A "" "INCLUDE" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  if(NOT A_INCLUDE)
    set(A_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PUBLIC ${A_INCLUDE})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(_NETDEV_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY NETDEV_TEST_LIBRARIES ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY NETDEV_DELIVERABLE_LIBRARIES ${name})
  endif()
endfunction()

# Test-only CMake goes through the helpers below and nothing else (no if(NETDEV_TESTS), no wiring
# of a test target after its helper), so a configure with tests off needs no test package.

# netdev_test_static(<name> ...): netdev_static for fakes and fixtures that only tests link; not
# made when tests are off. Like a test, it knows the source folder (NETDEV_SOURCE_DIR).
function(netdev_test_static name)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  set(_NETDEV_TEST_ONLY ON)
  netdev_static(${name} ${ARGN})
  set_property(TARGET ${name} PROPERTY NETDEV_LAYER tests)
  target_compile_definitions(${name} PRIVATE NETDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# netdev_test_headers(<name> INCLUDE dir [LIBS ...]): header-only helpers that only tests use; not
# made when tests are off.
function(netdev_test_headers name)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "INCLUDE" "LIBS" ${ARGN})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${A_INCLUDE})
  target_link_libraries(${name} INTERFACE ${A_LIBS})
  set_property(TARGET ${name} PROPERTY NETDEV_LAYER tests)
  set_property(GLOBAL APPEND PROPERTY NETDEV_TEST_LIBRARIES ${name})
endfunction()

# Once the whole project is read: a library that is made with tests off must not link one that
# is not (it would break the build without tests, which the main job uses). Checked with tests on
# too, where the test libraries exist.
function(_netdev_check_test_only)
  get_property(test_libs GLOBAL PROPERTY NETDEV_TEST_LIBRARIES)
  get_property(libs GLOBAL PROPERTY NETDEV_DELIVERABLE_LIBRARIES)
  foreach(lib IN LISTS libs)
    get_target_property(linked ${lib} LINK_LIBRARIES)
    foreach(item IN LISTS linked)
      if(item IN_LIST test_libs)
        message(FATAL_ERROR "${lib} is made without tests but links the test library ${item}: "
          "make it with netdev_test_static, or link what it needs instead")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _netdev_check_test_only)

# netdev_exports(<target> <symbol>...): links the shared library <target> with a linker version
# script that exports exactly the named symbols (shell patterns over the symbol names as the
# linker sees them) and makes every other one local: libstdc++ template instances and unique
# symbols included, which would otherwise stay global and keep glibc from unloading the library
# on dlclose. The exports test checks every library registered here against the same list.
function(netdev_exports target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARGN ";\n    " globals)
  file(GENERATE OUTPUT ${map} CONTENT "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY NETDEV_EXPORTS_${target} ${ARGN})
endfunction()

# netdev_exports_list(<file> [<target>]): writes, when the whole project is read, one line per
# library registered with netdev_exports: its path and its export patterns, separated by tabs.
# <target>, when it exists, is built after every such library.
function(netdev_exports_list file)
  # A deferred call reads its arguments when it runs, so the values are written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _netdev_write_exports_list [[${file}]] ${ARGN})")
endfunction()
function(_netdev_write_exports_list file)
  get_property(libs GLOBAL PROPERTY NETDEV_LIBRARIES)
  if(ARGC GREATER 1 AND TARGET ${ARGV1})
    add_dependencies(${ARGV1} ${libs})
  endif()
  set(text "")
  foreach(lib IN LISTS libs)
    get_property(exports GLOBAL PROPERTY NETDEV_EXPORTS_${lib})
    list(JOIN exports "\t" exports)
    string(APPEND text "$<TARGET_FILE:${lib}>\t${exports}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# netdev_programs_list(<file>): writes, when the whole project is read, the path of every program
# of the build that is not a test program (what people and drivers run, the simulators, the
# benchmarks), one a line.
function(netdev_programs_list file)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _netdev_write_programs_list [[${file}]])")
endfunction()
function(_netdev_write_programs_list file)
  _netdev_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(text "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(test ${target} NETDEV_TEST_PROGRAM)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT test AND NOT excluded)
      string(APPEND text "$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# netdev_driver(<name> [SHARED] [TEST_ONLY] SOURCES ... [LIBS ...] [INI files...] [EXPORTS symbols...]
#               [INCLUDE dirs] [DEPENDS targets]): a driver plug-in <name>.so with no lib prefix,
# hidden symbols and a version script that exports only EXPORTS (default: Create), plus
# <name>_obj, an object library with the same sources that its tests link. SHARED makes a shared
# library other libraries link against (an SDK, whose EXPORTS are its C functions; users get this
# folder on their include path) instead of a module that is only loaded. INI files are copied
# beside the library and installed beside it. INCLUDE adds include folders for the library and its
# users (beside this folder); DEPENDS names what it loads at run time (a program, an add-on), built
# first. TEST_ONLY marks a library that is neither shipped nor installed (a test driver): the others
# that the host loads as drivers (a module exporting Create or Create2) are the shipped drivers,
# which the drivers' index check holds to a row in drivers/README.md and in the lifetime suite.
# SEARCH_ONLY marks a shipped driver whose object only searches (no source control, no stream, no
# thread): it needs its row in the index but has none in the lifetime suite, which streams.
function(netdev_driver name)
  cmake_parse_arguments(A "SHARED;TEST_ONLY;SEARCH_ONLY" "" "SOURCES;LIBS;INI;EXPORTS;INCLUDE;DEPENDS" ${ARGN})
  if(NOT A_EXPORTS)
    set(A_EXPORTS Create)
  endif()
  if(NOT A_SHARED AND NOT A_TEST_ONLY AND ("Create" IN_LIST A_EXPORTS OR "Create2" IN_LIST A_EXPORTS))
    set_property(GLOBAL APPEND PROPERTY NETDEV_SHIPPED_DRIVERS ${name})
    if(A_SEARCH_ONLY)
      set_property(GLOBAL APPEND PROPERTY NETDEV_SEARCH_ONLY_DRIVERS ${name})
    endif()
  endif()
  add_library(${name}_obj OBJECT ${A_SOURCES})
  target_link_libraries(${name}_obj PUBLIC ${A_LIBS})
  target_include_directories(${name}_obj PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${A_INCLUDE})
  if(A_SHARED)
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    add_library(${name} MODULE $<TARGET_OBJECTS:${name}_obj>)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_link_options(${name} PRIVATE ${NETDEV_SHARED_LINK_CHECK})
  netdev_exports(${name} ${A_EXPORTS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY NETDEV_DELIVERABLE_LIBRARIES ${name}_obj ${name})
  foreach(ini IN LISTS A_INI)
    get_filename_component(fname ${ini} NAME)
    configure_file(${ini} ${NETDEV_BIN_DIR}/${fname} COPYONLY)
  endforeach()
  if(A_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY NETDEV_TEST_ONLY_DRIVERS ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY NETDEV_INSTALLED_LIBRARIES ${name})
    install(FILES ${A_INI} DESTINATION ${NETDEV_INSTALL_DRIVER_DIR})
  endif()
endfunction()

# Once the whole project is read: every library of netdev_driver but the test ones is installed
# into the drivers' folder, in the subfolder of it that the build puts it in (a maker's SDK that
# its driver loads from a folder of its own).
function(_netdev_install_libraries)
  get_property(libs GLOBAL PROPERTY NETDEV_INSTALLED_LIBRARIES)
  foreach(lib IN LISTS libs)
    get_target_property(dir ${lib} LIBRARY_OUTPUT_DIRECTORY)
    file(RELATIVE_PATH sub ${NETDEV_BIN_DIR} ${dir})
    install(TARGETS ${lib} LIBRARY DESTINATION ${NETDEV_INSTALL_DRIVER_DIR}/${sub})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _netdev_install_libraries)

# netdev_install_program(<target> [BESIDE_DRIVERS]): installs a program people run into bin/, or
# one a driver starts from its own folder (BESIDE_DRIVERS: devhost) into the drivers' folder;
# either finds the libraries of that folder by its RPATH.
function(netdev_install_program target)
  cmake_parse_arguments(A "BESIDE_DRIVERS" "" "" ${ARGN})
  if(A_BESIDE_DRIVERS)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} RUNTIME DESTINATION ${NETDEV_INSTALL_DRIVER_DIR})
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${NETDEV_INSTALL_DRIVER_DIR_FROM_BIN}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# _netdev_shared_object(<name> <source> [LIBS...]): an object library of one source that many test
# programs carry, compiled once for all of them ($<TARGET_OBJECTS:<name>> in their sources).
function(_netdev_shared_object name source)
  if(NOT TARGET ${name})
    add_library(${name} OBJECT ${source})
    set_property(TARGET ${name} PROPERTY NETDEV_LAYER tests)
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# How much of a processor a test keeps busy, in hundredths, by label (the highest of its labels).
# tools/test.sh gives ctest a resource "cpus" of a hundred slots per core (a resource file it
# writes), so a test that also waits on sockets and timers (wire, netns) runs beside those that
# compute (unit, the fuzz replays) without the machine being asked for more than its cores. Measured
# over whole runs on 2 and on 6 cores (each test's user and system seconds over its wall seconds): a
# unit test kept a processor busy for 0.55 to 0.62 of its time (half of that time in tests at 0.86
# or more), a wire test for 0.18 to 0.27 (half of their time in tests at 0.04 or less, waiting out
# a driver's limit), a namespace suite for 0.05 and a real peer for 0.15 to 0.18, the peer's own
# processes included. Shares of eighths, a wire test's three quarters of a core, left two cores a
# third idle while the waiting tests queued. Plain ctest, without the file, ignores the shares.
set(NETDEV_CPU_HUNDREDTHS unit 75 peer 25 wire 25 netns 5)
# A test that WAITS: a lifetime case of one row, which mostly waits on its fake camera; it kept a
# processor busy for 0.10 (2 cores) to 0.15 (6 cores) of its time, its program's start, its
# namespace's and its GStreamer peer's included.
set(NETDEV_CPU_HUNDREDTHS_WAITING 10)

# The scheduling properties of a test with <labels> into <out>: its share of the processors, and
# for a real peer (GStreamer encoding live video, say, which loads the machine) the lock that keeps
# one running at a time, so their time limits hold however many other tests run beside them. A
# test that WAITS (<waits> true) takes the small share of one that mostly waits, so that many of
# them run beside each other and beside the tests that compute.
function(_netdev_schedule labels waits out)
  set(share 1)
  set(rows ${NETDEV_CPU_HUNDREDTHS})
  while(rows)
    list(POP_FRONT rows label hundredths)
    if(label IN_LIST labels AND hundredths GREATER share)
      set(share ${hundredths})
    endif()
  endwhile()
  if(waits)
    set(share ${NETDEV_CPU_HUNDREDTHS_WAITING})
  endif()
  set(properties RESOURCE_GROUPS cpus:${share})
  if("peer" IN_LIST labels)
    # One at a time, they make a chain of several minutes: a high cost has ctest start it first,
    # before it has timings of its own (a fresh build folder), instead of leaving it for the end.
    list(APPEND properties RESOURCE_LOCK real_peer COST 1000)
  endif()
  set(${out} ${properties} PARENT_SCOPE)
endfunction()

# _netdev_test_precompiled(<program>): the program's sources start from one precompiled header
# (tests/support/include/netdev_test/precompiled.h) made once for every test program. GCC only:
# it takes a header made with other macros on the command line as long as the header does not use
# them, and falls back to reading the header (-Winvalid-pch says so) when a flag makes it unusable.
function(_netdev_test_precompiled program)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET netdev_test_precompiled)
    set(anchor ${CMAKE_BINARY_DIR}/netdev_test_precompiled.cc)
    file(WRITE ${anchor} "// The precompiled header's own program: it only carries the header.\nint main() { return 0; }\n")
    # An executable's flags (-fPIE, not a library's -fPIC): GCC uses a header only with the code
    # model it was made with.
    add_executable(netdev_test_precompiled EXCLUDE_FROM_ALL ${anchor})
    set_property(TARGET netdev_test_precompiled PROPERTY NETDEV_LAYER tests)
    target_link_libraries(netdev_test_precompiled PRIVATE GTest::gtest)
    target_compile_definitions(netdev_test_precompiled PRIVATE NETDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_precompile_headers(netdev_test_precompiled PRIVATE
      ${CMAKE_SOURCE_DIR}/tests/support/include/netdev_test/precompiled.h)
  endif()
  target_precompile_headers(${program} REUSE_FROM netdev_test_precompiled)
endfunction()

# Once the whole project is read, in the sanitized and race-checking builds (the test builds) with
# GCC: every C++ library target starts its sources from one precompiled header of the standard
# headers they share (cmake/library_precompiled.h), made once. Reading those headers again was a
# third to a half of a sanitized library source's compile: 0.7 to 1.8 of 1.4 to 6.2 processor
# seconds. Position-independent code only, as every library here is (a header is used only with the
# code model it was made with); a target with C sources keeps its own way. A source whose flags
# make the header unusable reads the headers itself (-Winvalid-pch says so). The release build
# compiles without it, so a source that forgets one of these headers still fails there.
function(_netdev_library_precompiled)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT (NETDEV_SANITIZE OR NETDEV_TSAN))
    return()
  endif()
  set(anchor ${CMAKE_BINARY_DIR}/netdev_library_precompiled.cc)
  file(WRITE ${anchor} "// The precompiled header's own library: it only carries the header.\n")
  add_library(netdev_library_precompiled OBJECT EXCLUDE_FROM_ALL ${anchor})
  set_property(TARGET netdev_library_precompiled PROPERTY NETDEV_LAYER platform)
  set_property(TARGET netdev_library_precompiled PROPERTY POSITION_INDEPENDENT_CODE ON)
  target_precompile_headers(netdev_library_precompiled PRIVATE ${CMAKE_SOURCE_DIR}/cmake/library_precompiled.h)
  _netdev_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR target STREQUAL "netdev_library_precompiled")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    get_target_property(sources ${target} SOURCES)
    if(own OR reused OR (NOT pic AND NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$"))
      continue()
    endif()
    set(cxx OFF)
    set(c OFF)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cc|cpp|cxx)$")
        set(cxx ON)
      elseif(source MATCHES "\\.c$")
        set(c ON)
      endif()
    endforeach()
    if(cxx AND NOT c)
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM netdev_library_precompiled)
      add_dependencies(${target} netdev_library_precompiled)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _netdev_library_precompiled)

# netdev_test(<name> SOURCES ... [LIBS ...] [INCLUDE dirs] [DEFINES ...] [DEPENDS targets]
#             [LABELS ...] [TIMEOUT s] [WAITS] [NETNS_SUITES ...] [NETNS_LINK_SUITES ...]
#             [NETNS_EACH_CASE]): a GoogleTest binary whose cases are registered one by one with
# CTest (each case runs in a process of its own). INCLUDE and DEFINES are private to it; DEPENDS
# names what it loads at run time (drivers, programs), built first. With NETNS_SUITES, each suite
# named there is one CTest test instead, run inside a network namespace of its own
# (tests/support/netns/run_in_netns.sh, which needs root); a suite named in NETNS_LINK_SUITES runs
# in one that also has two links with addresses of their own (--links); those tests run many
# cases each, and their cost (their time limit) has ctest start them first, before it has timings
# of its own (a fresh build folder). NETNS_EACH_CASE: every case of the program, each parameter of
# a parameterised case apart, is a test of its own in a namespace of its own, so cases that mostly
# wait spread over the machine instead of queueing behind each other in one process. WAITS: its
# tests mostly wait (_netdev_schedule).
function(netdev_test name)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "WAITS;NETNS_EACH_CASE" "TIMEOUT"
    "SOURCES;LIBS;INCLUDE;DEFINES;DEPENDS;LABELS;NETNS_SUITES;NETNS_LINK_SUITES" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_property(TARGET ${name} PROPERTY NETDEV_LAYER tests)
  set_property(TARGET ${name} PROPERTY NETDEV_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  _netdev_test_precompiled(${name})
  # Its sources compile as one: each source of a sanitized test program paid again for what they all
  # share (the precompiled header's deferred instantiations, the project's headers, the inline code
  # these emit), about half of a program's compile time when it has several sources. The sources
  # share one scope, so two of them define no helper of the same name.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${NETDEV_BIN_DIR}")
  # A list-valued ENVIRONMENT does not survive gtest_discover_tests, so the source folder is
  # compiled in and only the library folder travels in the environment.
  target_compile_definitions(${name} PRIVATE NETDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ${A_DEFINES})
  if(A_INCLUDE)
    target_include_directories(${name} PRIVATE ${A_INCLUDE})
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  _netdev_schedule("${A_LABELS}" "${A_WAITS}" schedule)
  set(environment "NETDEV_BIN_DIR=${NETDEV_BIN_DIR};NETDEV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # A program of namespace suites refuses to run outside the namespace the wrapper makes.
  if(A_NETNS_EACH_CASE OR A_NETNS_SUITES OR A_NETNS_LINK_SUITES)
    _netdev_shared_object(netdev_netns_guard ${CMAKE_SOURCE_DIR}/tests/support/netns/netns_guard.cc GTest::gtest)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:netdev_netns_guard>)
  endif()
  if(A_NETNS_EACH_CASE)
    # The wrapper runs each discovered case in a namespace; the listing itself runs no case and
    # needs none (run_in_netns.sh passes it straight through).
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/netns/run_in_netns.sh)
    gtest_discover_tests(${name}
      TEST_PREFIX ${name}.
      WORKING_DIRECTORY ${NETDEV_BIN_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "NETDEV_BIN_DIR=${NETDEV_BIN_DIR}" ${schedule})
    return()
  endif()
  if(A_NETNS_SUITES OR A_NETNS_LINK_SUITES)
    foreach(suite IN LISTS A_NETNS_SUITES A_NETNS_LINK_SUITES)
      set(links "")
      if(suite IN_LIST A_NETNS_LINK_SUITES)
        set(links --links)
      endif()
      add_test(NAME ${name}.${suite}
        COMMAND ${CMAKE_SOURCE_DIR}/tests/support/netns/run_in_netns.sh ${links} $<TARGET_FILE:${name}>
          --gtest_filter=${suite}.*)
      set_tests_properties(${name}.${suite} PROPERTIES WORKING_DIRECTORY ${NETDEV_BIN_DIR}
        LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}" ${schedule} COST ${A_TIMEOUT})
    endforeach()
    return()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${NETDEV_BIN_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ${schedule}
      ENVIRONMENT "NETDEV_BIN_DIR=${NETDEV_BIN_DIR}")
endfunction()

# netdev_script_test(<name> COMMAND ... [LABELS ...] [TIMEOUT s]): a test that is a script or a
# program of the build, run from the library folder; one with a real peer (label peer) runs alone
# among those, as netdev_test's do.
function(netdev_script_test name)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  _netdev_schedule("${A_LABELS}" OFF schedule)
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${NETDEV_BIN_DIR} LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT} ${schedule})
endfunction()

# netdev_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <folder>): a fuzz target (LLVMFuzzerTestOneInput)
# linked with a replay main that runs every saved input of the folder under ctest (label unit). With
# clang the target also builds as <name> for libFuzzer; in the fuzz build (NETDEV_FUZZ) the target
# netdev_fuzzers builds them all and fuzz_targets.txt lists each with its saved inputs.
function(netdev_fuzz name)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  _netdev_shared_object(netdev_fuzz_replay_main ${CMAKE_SOURCE_DIR}/tests/support/fuzz/replay_main.cc)
  add_executable(${name}_replay ${A_SOURCES} $<TARGET_OBJECTS:netdev_fuzz_replay_main>)
  set_property(TARGET ${name}_replay PROPERTY NETDEV_LAYER tests)
  set_property(TARGET ${name}_replay PROPERTY NETDEV_TEST_PROGRAM ON)
  target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
  target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  _netdev_schedule(unit OFF schedule)
  set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT 60 ${schedule})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${A_SOURCES})
    set_property(TARGET ${name} PROPERTY NETDEV_LAYER tests)
    set_property(TARGET ${name} PROPERTY NETDEV_TEST_PROGRAM ON)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS} -fsanitize=fuzzer)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz)
    set_property(GLOBAL APPEND PROPERTY NETDEV_FUZZERS ${name})
    set_property(GLOBAL PROPERTY NETDEV_FUZZ_CORPUS_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
endfunction()

function(_netdev_write_fuzz_list)
  get_property(fuzzers GLOBAL PROPERTY NETDEV_FUZZERS)
  if(NOT fuzzers)
    return()
  endif()
  add_custom_target(netdev_fuzzers DEPENDS ${fuzzers})
  set(text "")
  foreach(f IN LISTS fuzzers)
    get_property(corpus GLOBAL PROPERTY NETDEV_FUZZ_CORPUS_${f})
    string(APPEND text "${f}\t$<TARGET_FILE:${f}>\t${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${text}")
endfunction()
if(NETDEV_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _netdev_write_fuzz_list)
endif()

# A driver's rows, declared in its own CMake file beside its tests; the programs that run them are
# made from these declarations, so a new driver edits no file outside its folder for its rows.
#
# netdev_lifetime_row(<suite> HEADER <file> CASES <function>... [LIBS ...] [DEPENDS ...]): the
# driver's row of the lifetime suite in the group program of <suite> (netdev_lifetime_group):
# <file> (in this folder) defines each CASES function returning its netdev_lifetime::DriverCase;
# LIBS are what the header needs (its fake camera's library), DEPENDS what the row loads at run time
# (the driver, its SDKs, a helper program). The program includes the rows in the order configure
# reads them.
function(netdev_lifetime_row suite)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "HEADER" "CASES;LIBS;DEPENDS" ${ARGN})
  if(NOT A_HEADER OR NOT A_CASES)
    message(FATAL_ERROR "netdev_lifetime_row(${suite}) in ${CMAKE_CURRENT_SOURCE_DIR} needs HEADER and CASES")
  endif()
  get_filename_component(header ${A_HEADER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "netdev_lifetime_row(${suite}): no ${header}")
  endif()
  file(RELATIVE_PATH header ${CMAKE_SOURCE_DIR} ${header})
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIFETIME_ROW_SUITES ${suite})
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIFETIME_HEADERS_${suite} ${header})
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIFETIME_CASES_${suite} ${A_CASES})
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIFETIME_LIBS_${suite} ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIFETIME_DEPENDS_${suite} ${A_DEPENDS})
endfunction()

# netdev_lifetime_group(<name> SUITE <suite> [DEPENDS ...]): the lifetime program of one group of
# drivers (netdev_lifetime_program); once the whole project is read, its source is written from
# the rows declared for <suite> (each row's header, then the suite instantiated over its cases, the
# stream-fault suite over the faults they name and the shared-library suite over the rows that
# stream beside other drivers) and it links and depends on what the rows name. DEPENDS: what every
# row of the group loads; the host's RTSP client library, which the suite's host names to every
# driver, in all three generations.
function(netdev_lifetime_group name)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "SUITE" "DEPENDS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_rows.cc)
  netdev_lifetime_program(${name} SUITE ${A_SUITE} SOURCES ${source}
    DEPENDS rtsp_client rtsp_clientEx rtsp_clientEx2 appro_cam ${A_DEPENDS})
  set_source_files_properties(${source} PROPERTIES GENERATED ON)
  set_property(GLOBAL APPEND PROPERTY NETDEV_LIFETIME_GROUPS ${name})
  set_property(GLOBAL PROPERTY NETDEV_LIFETIME_GROUP_SUITE_${name} ${A_SUITE})
  set_property(GLOBAL PROPERTY NETDEV_LIFETIME_GROUP_SOURCE_${name} ${source})
endfunction()

function(_netdev_make_lifetime_groups)
  get_property(groups GLOBAL PROPERTY NETDEV_LIFETIME_GROUPS)
  set(suites "")
  foreach(name IN LISTS groups)
    get_property(suite GLOBAL PROPERTY NETDEV_LIFETIME_GROUP_SUITE_${name})
    get_property(source GLOBAL PROPERTY NETDEV_LIFETIME_GROUP_SOURCE_${name})
    get_property(headers GLOBAL PROPERTY NETDEV_LIFETIME_HEADERS_${suite})
    get_property(cases GLOBAL PROPERTY NETDEV_LIFETIME_CASES_${suite})
    get_property(libs GLOBAL PROPERTY NETDEV_LIFETIME_LIBS_${suite})
    get_property(depends GLOBAL PROPERTY NETDEV_LIFETIME_DEPENDS_${suite})
    if(NOT cases)
      message(FATAL_ERROR "the lifetime group ${name} (${suite}) has no row: a driver declares its row with "
        "netdev_lifetime_row(${suite} ...)")
    endif()
    list(APPEND suites ${suite})
    set(text "// Made by configure from the rows of ${suite} (netdev_lifetime_row in each driver's CMake file).\n")
    foreach(header IN LISTS headers)
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
    list(TRANSFORM cases APPEND "()")
    list(JOIN cases ",\n    " rows)
    string(APPEND text "\nnamespace netdev_lifetime {\nnamespace {\n\nconst DriverCase kDrivers[] = {\n    ${rows}};\n\n"
      "INSTANTIATE_TEST_SUITE_P(${suite}, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);\n"
      "INSTANTIATE_TEST_SUITE_P(${suite}, StreamFaultLifetime, ::testing::ValuesIn(StreamFaultCases(kDrivers)),\n"
      "                         StreamFaultCaseName);\n"
      "INSTANTIATE_TEST_SUITE_P(${suite}, MidStreamFaultLifetime, ::testing::ValuesIn(kDrivers), CaseName);\n"
      "INSTANTIATE_TEST_SUITE_P(${suite}, SharedLibraryLifetime, ::testing::ValuesIn(StreamingBesideCases(kDrivers)),\n"
      "                         CaseName);\n\n"
      "}  // namespace\n}  // namespace netdev_lifetime\n")
    _netdev_write_if_changed(${source} "${text}")
    if(libs)
      list(REMOVE_DUPLICATES libs)
      target_link_libraries(${name} PRIVATE ${libs})
    endif()
    if(depends)
      list(REMOVE_DUPLICATES depends)
      add_dependencies(${name} ${depends})
    endif()
  endforeach()
  get_property(row_suites GLOBAL PROPERTY NETDEV_LIFETIME_ROW_SUITES)
  foreach(suite IN LISTS row_suites)
    if(NOT suite IN_LIST suites)
      message(FATAL_ERROR "a lifetime row names the suite ${suite}, which no netdev_lifetime_group makes")
    endif()
  endforeach()
endfunction()

if(NETDEV_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _netdev_make_lifetime_groups)
endif()

# _netdev_write_if_changed(<file> <text>): writes <file> only when its text differs, so that a
# configure alone rebuilds nothing.
function(_netdev_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# netdev_build_row(<driver> BUILD <expression> [DIFFERS name=value...] [HEADER <file>] [FROM <target>]):
# the build a driver over the framework classes carries, pinned for the build-rows test
# (netdev_build_rows_test): <expression> (a BuildOptions constant, declared in HEADER) differs from
# the record's defaults exactly in DIFFERS, in the record's order (none without it).
# The test reads the header with the include folders of FROM (default <driver>_obj) and links
# nothing of it.
function(netdev_build_row driver)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "BUILD;HEADER;FROM" "DIFFERS" ${ARGN})
  list(JOIN A_DIFFERS " " A_DIFFERS)
  if(NOT A_BUILD)
    message(FATAL_ERROR "netdev_build_row(${driver}) needs BUILD")
  endif()
  if(NOT A_FROM)
    set(A_FROM ${driver}_obj)
  endif()
  set_property(GLOBAL APPEND PROPERTY NETDEV_BUILD_ROWS ${driver})
  set_property(GLOBAL PROPERTY NETDEV_BUILD_ROW_${driver} "${A_BUILD}" "${A_DIFFERS}" "${A_HEADER}" "${A_FROM}")
endfunction()

# netdev_build_rows_test(<name> SOURCES ... [LIBS ...]): the test of the pinned builds. Once the whole
# project is read, build_rows.inc (with netdev_build_row_headers.inc beside it) is written into its
# build folder: the headers of the rows, then a table kPinned of {driver, build, differences}.
function(netdev_build_rows_test name)
  _netdev_rows_test(${name} _netdev_make_build_rows ${ARGN})
endfunction()

# _netdev_rows_test(<name> <maker> SOURCES ... [LIBS ...]): a test of rows the drivers declare. Once
# the whole project is read, <maker>(<name> <folder>) writes the rows' tables into <folder> (in the
# program's build folder, on its include path).
function(_netdev_rows_test name maker)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${name}_rows)
  netdev_test(${name} SOURCES ${A_SOURCES} LIBS ${A_LIBS} INCLUDE ${folder})
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ${maker} ${name} [[${folder}]])")
endfunction()
function(_netdev_make_build_rows name folder)
  get_property(drivers GLOBAL PROPERTY NETDEV_BUILD_ROWS)
  set(headers "// Made by configure from each driver's netdev_build_row.\n")
  set(table "// Made by configure from each driver's netdev_build_row.\nconst Pinned kPinned[] = {\n")
  foreach(driver IN LISTS drivers)
    get_property(row GLOBAL PROPERTY NETDEV_BUILD_ROW_${driver})
    list(GET row 0 build)
    list(GET row 1 differs)
    list(GET row 2 header)
    list(GET row 3 from)
    if(header)
      string(APPEND headers "#include \"${header}\"\n")
    endif()
    string(APPEND table "    {\"${driver}\", ${build}, \"${differs}\"},\n")
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${from},INCLUDE_DIRECTORIES>)
  endforeach()
  string(APPEND table "};\n")
  _netdev_write_if_changed(${folder}/netdev_build_row_headers.inc "${headers}")
  _netdev_write_if_changed(${folder}/build_rows.inc "${table}")
endfunction()

# netdev_config_row(<driver> SKELETON|INI <expression> PINNED <text> [DRIVER_ID <expression>]
#                   [HEADER <file>] [FROM <target>] [AS <row>]): the configuration a driver over the
# RTSP skeleton (rtsp_cgi::RtspSkeletonConfig) or the INI class (ini::IniDeviceConfig, with the
# driver id of DRIVER_ID) carries, pinned field by field for the configuration-rows test
# (netdev_config_rows_test): <expression>, declared in HEADER, reads as <text> there. The test
# reads the header with the include folders of FROM (default <driver>_obj) and links nothing of
# it; AS names the row where a driver has more than one (default <driver>).
function(netdev_config_row driver)
  if(NOT NETDEV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "SKELETON;INI;PINNED;DRIVER_ID;HEADER;FROM;AS" "" ${ARGN})
  if((A_SKELETON AND A_INI) OR NOT (A_SKELETON OR A_INI) OR NOT A_PINNED OR (A_INI AND NOT A_DRIVER_ID))
    message(FATAL_ERROR "netdev_config_row(${driver}) needs SKELETON or INI (with DRIVER_ID), and PINNED")
  endif()
  if(NOT A_FROM)
    set(A_FROM ${driver}_obj)
  endif()
  if(NOT A_AS)
    set(A_AS ${driver})
  endif()
  # The row as the test's table holds it.
  set(table SKELETON)
  set(fields "${A_SKELETON}")
  if(A_INI)
    set(table INI)
    set(fields "${A_INI}, ${A_DRIVER_ID}")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY NETDEV_CONFIG_ROWS_${table} "    {\"${A_AS}\", ${fields}, \"${A_PINNED}\"},\n")
  if(A_HEADER)
    set_property(GLOBAL APPEND PROPERTY NETDEV_CONFIG_ROW_HEADERS ${A_HEADER})
  endif()
  set_property(GLOBAL APPEND PROPERTY NETDEV_CONFIG_ROW_FROM ${A_FROM})
endfunction()

# netdev_config_rows_test(<name> SOURCES ... [LIBS ...]): the test of the pinned configurations. Once
# the whole project is read, config_rows.inc (with netdev_config_row_headers.inc beside it) is
# written into its build folder: the headers of the rows, then the tables kSkeletonRows of
# {row, configuration, text} and kIniRows of {row, configuration, driver id, text}.
function(netdev_config_rows_test name)
  _netdev_rows_test(${name} _netdev_make_config_rows ${ARGN})
endfunction()
function(_netdev_make_config_rows name folder)
  set(made "// Made by configure from each driver's netdev_config_row.\n")
  get_property(headers GLOBAL PROPERTY NETDEV_CONFIG_ROW_HEADERS)
  get_property(skeleton GLOBAL PROPERTY NETDEV_CONFIG_ROWS_SKELETON)
  get_property(ini GLOBAL PROPERTY NETDEV_CONFIG_ROWS_INI)
  get_property(from GLOBAL PROPERTY NETDEV_CONFIG_ROW_FROM)
  list(REMOVE_DUPLICATES headers)
  list(TRANSFORM headers REPLACE "(.+)" "#include \"\\1\"\n")
  list(JOIN headers "" headers)
  list(REMOVE_DUPLICATES from)
  foreach(target IN LISTS from)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  endforeach()
  _netdev_write_if_changed(${folder}/netdev_config_row_headers.inc "${made}${headers}")
  _netdev_write_if_changed(${folder}/config_rows.inc
    "${made}const SkeletonRow kSkeletonRows[] = {\n${skeleton}};\nconst IniRow kIniRows[] = {\n${ini}};\n")
endfunction()
