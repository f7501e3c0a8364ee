# Helpers shared by every CMakeLists of the project.

# tuu_layer(<target> [LIBS <libs...>] [SUBDIRS <dirs...>])
# A shared library made of every .cpp/.h/.ui/.qrc of the current folder (and of the named sub-folders that
# exist), linking <libs> publicly. Shared, so that the registrations made by static initialisers
# always run, whoever links the layer.
function(tuu_layer target)
  cmake_parse_arguments(L "" "" "LIBS;SUBDIRS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS L_SUBDIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(sources)
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc ${dir}/*.ui)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${empty} "namespace {}\n")
    set(sources ${empty})
  endif()
  add_library(${target} SHARED ${sources})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
endfunction()

# tuu_add_test(<name> SOURCES <files...> [LIBS <libs...>] [ENV <VAR=value...>] [TIMEOUT <s>] [XCB])
# One Qt Test executable run by CTest on the offscreen platform, with HOME and the XDG folders
# pointed at a folder of the build tree so that no test touches the real home.
# XCB: a test of windows that must also hold on a real X display, where popups, focus and painting
# differ from offscreen. It gets the label "xcb" and runs on the platform that TUU_TEST_QPA_PLATFORM
# names when that is set (scripts/test.sh runs these again on Xvfb with "xcb").
function(tuu_add_test name)
  cmake_parse_arguments(T "XCB" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  if(T_XCB)
    add_test(NAME ${name} COMMAND sh -c "QT_QPA_PLATFORM=\"\${TUU_TEST_QPA_PLATFORM:-offscreen}\" exec \"\$0\""
      $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS xcb)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  # Qt wants the runtime folder private (0700); file(COPY) is how CMake 3.16 sets a folder's mode.
  set(runtime_template ${CMAKE_BINARY_DIR}/test-home/.template/runtime)
  file(MAKE_DIRECTORY ${runtime_template})
  file(COPY ${runtime_template} DESTINATION ${home}
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  # Qt Test's watchdog (five minutes a function by default) fires only just before CTest's timeout, so
  # that a slow function in a long test is not stopped while the test has time left.
  math(EXPR function_timeout_ms "(${T_TIMEOUT} - 20) * 1000")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${function_timeout_ms};QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/runtime;TUU_BINARY_DIR=${CMAKE_BINARY_DIR};TUU_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
endfunction()

# tuu_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [SEEDS <dir>] [SECONDS <s>] [FULL_STACKS])
# A libFuzzer target, built only with TUU_FUZZ. CTest runs it (label "fuzz") for SECONDS, by default
# TUU_FUZZ_SECONDS; TUU_FUZZ_SECONDS_SHORT (half of it) serves targets whose inputs are small texts.
# FULL_STACKS records whole allocation stacks (slower), through libraries built without frame
# pointers, so that a leak suppression can name a frame below them (.ci/lsan.supp).
set(TUU_FUZZ_SECONDS 60 CACHE STRING "How long CTest runs each fuzzer")
math(EXPR TUU_FUZZ_SECONDS_SHORT "(${TUU_FUZZ_SECONDS} + 1) / 2")
function(tuu_add_fuzzer name)
  if(NOT TUU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "FULL_STACKS" "SEEDS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS ${TUU_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(F_SEEDS)
    list(APPEND dirs ${F_SEEDS})
  endif()
  if(NOT TARGET tuu_fuzzers)
    add_custom_target(tuu_fuzzers)
  endif()
  add_dependencies(tuu_fuzzers ${name})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 ${dirs})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
  if(F_FULL_STACKS)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/.ci/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
  endif()
endfunction()
