# Helpers shared by every folder's CMakeLists.txt.
#
#   zq_library(NAME SOURCES a.cc ... [DEPS lib ...] [SYSTEM_DEPS dl ...])
#   zq_executable(NAME SOURCES ... [DEPS ...])
#   zq_test(NAME SOURCES ... [DEPS ...] [CATALOGS x.cat ...] [MULTIPROCESS])
#                                                  GoogleTest binary, one CTest entry;
#                                                  CATALOGS: message catalogs it reads (built first);
#                                                  MULTIPROCESS for tests that run a domain: one
#                                                  CTest entry per case, label multiprocess;
#                                                  OWN_CASES: built, no CTest entry: the folder
#                                                  adds its own with zq_domain_case();
#                                                  LONG: cases of a minute or more, started first
#   zq_bench(NAME SOURCES ... [DEPS ...])          Google Benchmark binary, built, not run by CTest
#   zq_fuzz(NAME SOURCE f_fuzz.cc CORPUS dir [SECONDS n] [DEPS ...])
#       SECONDS: the target's own CI fuzzing time (ZQ_FUZZ_SECONDS still overrides it).
#       With ZQ_FUZZ (clang): a libFuzzer binary. Otherwise: a replay binary that feeds every
#       corpus file to LLVMFuzzerTestOneInput, registered as a test.
#   zq_fuzzers (ZQ_FUZZ): a target that builds the libFuzzer binaries only.
#   zq_tests: a target that builds every registered test binary and what the tests run; with
#   ZQ_TEST_FOLDERS set, only the tests of those folders are built and registered (the sanitizer
#   trees build nothing else).

find_package(Threads REQUIRED)
if(ZQ_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ZQ_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(ZQ_BENCH OFF)
  endif()
endif()

function(zq_library name)
  cmake_parse_arguments(A "INTERFACE" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(A_INTERFACE OR NOT A_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_SYSTEM_DEPS})
  else()
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_DEPS})
  endif()
endfunction()

function(zq_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# Sets <out> to TRUE when the current folder's tests are built and registered (ZQ_TESTS, and
# ZQ_TEST_FOLDERS when set).
function(zq_tests_wanted out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT ZQ_TESTS)
    return()
  endif()
  if(NOT ZQ_TEST_FOLDERS)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder IN LISTS ZQ_TEST_FOLDERS)
    string(FIND "${here}/" "${folder}/" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Registers a built test binary with the zq_tests target.
function(zq_register_test_target name)
  set_property(GLOBAL APPEND PROPERTY ZQ_TEST_TARGETS ${name})
endfunction()

# What every test's environment holds: where the build and the sources are.
set(ZQ_TEST_ENVIRONMENT "ZQ_BUILD_DIR=${PROJECT_BINARY_DIR};ZQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

function(zq_test name)
  if(NOT ZQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "MULTIPROCESS;OWN_CASES;LONG" "" "SOURCES;DEPS;CATALOGS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  foreach(catalog IN LISTS A_CATALOGS)
    string(MAKE_C_IDENTIFIER "${catalog}" id)
    add_dependencies(${name} catalog_${id})
  endforeach()
  # A test outside ZQ_TEST_FOLDERS stays a target (folders may add dependencies to it) that
  # nothing builds.
  zq_tests_wanted(wanted)
  if(NOT wanted)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  zq_register_test_target(${name})
  if(A_OWN_CASES)
    return()
  endif()
  if(NOT A_MULTIPROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${ZQ_TEST_ENVIRONMENT}")
    return()
  endif()
  # Every case of a domain test starts a domain of its own in a fresh folder, so each is a CTest
  # entry of its own (<name>.<Suite>.<Case>) that runs beside the others.
  gtest_add_tests(TARGET ${name} SOURCES ${A_SOURCES} TEST_PREFIX "${name}." TEST_LIST cases)
  zq_domain_test_properties(${cases})
  set_tests_properties(${cases} PROPERTIES TIMEOUT 600 ENVIRONMENT "${ZQ_TEST_ENVIRONMENT}")
  if(A_LONG)
    set_tests_properties(${cases} PROPERTIES COST ${ZQ_LONG_TEST_COST})
  endif()
endfunction()

# CTest starts the tests of higher COST first: the campaign's seeds and the LONG domain tests, which
# take up to a minute or more, start before the many short ones fill the slots around them (a
# fresh clone has no times of earlier runs to order by).
set(ZQ_LONG_TEST_COST 1000)

# zq_domain_case(NAME TARGET FILTER [ENVIRONMENT a=b ...]): a CTest entry NAME that runs the cases
# of the domain test TARGET (a zq_test(... OWN_CASES)) that FILTER selects, with the environment of
# every test and ENVIRONMENT.
function(zq_domain_case name)
  cmake_parse_arguments(A "" "TARGET;FILTER" "ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND ${A_TARGET} --gtest_filter=${A_FILTER})
  zq_domain_test_properties(${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${ZQ_TEST_ENVIRONMENT};${A_ENVIRONMENT}")
endfunction()

# A simulated domain runs a dozen processes against scaled timers: each domain test holds
# ZQ_DOMAIN_PROCESSORS of CTest's -j slots, so that however many run side by side, their load
# stays within the machine's cores and no test's timers starve. Its processes mostly wait on those
# timers: a domain test of build/ keeps less than one core busy on average (a campaign seed about
# half of one), one of a sanitizer tree up to one and a half (scripts/test.sh gives those 2).
set(ZQ_DOMAIN_PROCESSORS 1 CACHE STRING "CTest -j slots each multi-process (domain) test holds")
function(zq_domain_test_properties)
  set_tests_properties(${ARGN} PROPERTIES LABELS multiprocess PROCESSORS ${ZQ_DOMAIN_PROCESSORS})
endfunction()

function(zq_bench name)
  if(NOT ZQ_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(zq_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCE;DEPS" ${ARGN})
  if(ZQ_FUZZ)
    add_executable(${name} ${A_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY ZQ_FUZZERS "${name}|${CMAKE_CURRENT_BINARY_DIR}/${name}|${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS}|${A_SECONDS}")
    set_property(GLOBAL APPEND PROPERTY ZQ_FUZZ_TARGETS ${name})
  elseif(ZQ_TESTS)
    add_executable(${name}_replay ${A_SOURCE} ${PROJECT_SOURCE_DIR}/testing/fuzz_replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
    zq_tests_wanted(wanted)
    if(NOT wanted)
      set_target_properties(${name}_replay PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    zq_register_test_target(${name}_replay)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
endfunction()

# Writes build/fuzzers.txt (name|binary|corpus per line) for scripts/test.sh.
function(zq_write_fuzzer_list)
  get_property(list GLOBAL PROPERTY ZQ_FUZZERS)
  string(REPLACE ";" "\n" text "${list}")
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zq_write_fuzzer_list)

# zq_group_target(NAME PROPERTY): a target NAME that builds the targets the global PROPERTY lists.
function(zq_group_target name property)
  get_property(targets GLOBAL PROPERTY ${property})
  add_custom_target(${name})
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()

function(zq_add_tests_target)
  zq_group_target(zq_tests ZQ_TEST_TARGETS)
  if(ZQ_FUZZ)
    # zq_fuzzers: the libFuzzer binaries and the libraries they link, nothing else of the tree.
    zq_group_target(zq_fuzzers ZQ_FUZZ_TARGETS)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zq_add_tests_target)

# zq_catalog(NAME x.cat SOURCE x.msg)
#   Compiles a message catalog source with gencat at build time into <build>/msg/<NAME>.
#   Programs find catalogs through NLSPATH (tests: NLSPATH=<build>/msg/%N) or under the install
#   root in /usr/share/zq/msg/ (see platform/cu/cu_error.h); a missing one gives default texts.
find_program(ZQ_GENCAT gencat)
function(zq_catalog)
  cmake_parse_arguments(A "" "NAME;SOURCE" "" ${ARGN})
  if(NOT ZQ_GENCAT)
    message(FATAL_ERROR "gencat (libc-bin) is needed to build message catalogs")
  endif()
  set(out ${PROJECT_BINARY_DIR}/msg/${A_NAME})
  # gencat merges into an existing output, so every build starts from an empty one.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/msg
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out}
    COMMAND ${ZQ_GENCAT} ${out} ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE}
    COMMENT "gencat ${A_NAME}" VERBATIM)
  string(MAKE_C_IDENTIFIER "${A_NAME}" id)
  add_custom_target(catalog_${id} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY ZQ_CATALOG_TARGETS catalog_${id})
endfunction()

# zq_logic_deck(<target> OUTPUT <file.dvs> SOURCES <a.tvs> ...)
#   Joins the text sources of a logic deck in the order given into <target>.tvs (build folder),
#   checks it with deckcheck (the build fails on a deck the engine refuses), encodes it with
#   deckenc into OUTPUT, and adds the joined deck to the test `logic_deck_check`.
set(ZQ_JOIN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zq_join.cmake)
function(zq_logic_deck target)
  cmake_parse_arguments(A "" "OUTPUT" "SOURCES" ${ARGN})
  set(joined ${CMAKE_CURRENT_BINARY_DIR}/${target}.tvs)
  set(sources)
  foreach(s IN LISTS A_SOURCES)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  string(REPLACE ";" "|" inputs "${sources}")
  add_custom_command(OUTPUT ${A_OUTPUT} ${joined}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${joined} -DINPUTS=${inputs} -P ${ZQ_JOIN_SCRIPT}
    COMMAND deckcheck ${joined}
    COMMAND deckenc ${joined} ${A_OUTPUT}
    DEPENDS ${sources} ${ZQ_JOIN_SCRIPT} deckcheck deckenc
    COMMENT "logic deck ${target}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
  set_property(GLOBAL APPEND PROPERTY ZQ_LOGIC_DECKS ${joined})
  zq_register_test_target(${target})
endfunction()
