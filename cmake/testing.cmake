# GoogleTest and orvella_add_test(): one executable per test file, registered with ctest.
if(NOT BUILD_TESTING)
    return()
endif()
enable_testing()

if(CMAKE_CROSSCOMPILING)
    # Cross builds compile GoogleTest from the sources Debian ships.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)  # GoogleTest 1.12 and later define the aliases itself
        add_library(GTest::gtest_main ALIAS gtest_main)
        add_library(GTest::gmock ALIAS gmock)
    endif()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# orvella_add_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#                  [ENVIRONMENT <VAR=value...>])
# Under a cross build the whole executable is one ctest entry (one Wine start); natively
# each test case is discovered on its own.
function(orvella_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock orvella_warnings)
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${T_NAME} PRIVATE ORVELLA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS};wine")
    else()
        if(T_ENVIRONMENT)
            gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}"
                                 DISCOVERY_TIMEOUT 60)
        else()
            gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
        endif()
    endif()
endfunction()

# orvella_add_tests_in_dir(LIBS <targets...>)
# Every *_test.cpp in the calling folder becomes one test executable named after the folder
# and the file; files named *_conformance_test.cpp carry the label "conformance", the rest "unit".
function(orvella_add_tests_in_dir)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    get_filename_component(dir_name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(GLOB support_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
    foreach(file ${test_files})
        get_filename_component(stem ${file} NAME_WE)
        if(stem MATCHES "_conformance_test$")
            set(label conformance)
        else()
            set(label unit)
        endif()
        orvella_add_test(NAME ${dir_name}_${stem} SOURCES ${file} ${support_files} LIBS ${T_LIBS} LABELS ${label})
    endforeach()
endfunction()
