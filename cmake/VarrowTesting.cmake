# QtTest's per-folder QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR serve only QFINDTESTDATA,
# which no test uses. As absolute paths on every test's command line they would keep the compiler
# cache from serving another clone and the tests from sharing one precompiled header.
get_target_property(test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${test_definitions}")

# varrow_add_test(<name> SOURCES <files...> [LIBRARIES <targets...>] [KEYRING | SESSION_BUS]
#                 [DISPLAY] [PRIVATE_NETWORK] [RESOURCE_LOCK <names...>])
#
# Registers one QtTest executable with CTest. Every test runs through a wrapper that gives it a
# fresh temporary HOME and pinned locale, time zone and platform; KEYRING additionally starts a
# private session bus with an unlocked gnome-keyring Secret Service, SESSION_BUS a private session
# bus alone. DISPLAY runs it on a private X server (Xvfb) with Qt's xcb platform, where the
# desktop's own services (xdg-open for links) are in play. PRIVATE_NETWORK runs it with all it
# starts in a network namespace of its own, for a test that binds the runner's fixed port 8787
# (where no namespace can be made, such tests take turns on the machine's loopback).
# RESOURCE_LOCK names what the test holds for itself while it runs, so two that share it never run
# at once.
function(varrow_add_test name)
    cmake_parse_arguments(ARG "KEYRING;SESSION_BUS;DISPLAY;PRIVATE_NETWORK" ""
                          "SOURCES;LIBRARIES;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE varrow_warnings varrow_test_support Qt6::Test ${ARG_LIBRARIES})
    varrow_links_widgets(widgets ${name})
    if(widgets)
        varrow_precompiled_headers(${name} TEST_WIDGETS)
    else()
        varrow_precompiled_headers(${name} TEST)
    endif()
    set(wrapper ${PROJECT_SOURCE_DIR}/tests/support/run-isolated)
    if(ARG_KEYRING)
        set(mode keyring)
    elseif(ARG_SESSION_BUS)
        set(mode session)
    else()
        set(mode plain)
    endif()
    set(platform offscreen)
    set(display)
    if(ARG_DISPLAY)
        set(platform xcb)
        set(display xvfb-run -a -s "-screen 0 1280x1024x24")
    endif()
    set(network)
    if(ARG_PRIVATE_NETWORK)
        set(network --private-network)
    endif()
    add_test(NAME ${name}
             COMMAND ${wrapper} ${network} ${mode} ${display} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "TZ=UTC;LC_ALL=C.UTF-8;LANG=C.UTF-8;QT_QPA_PLATFORM=${platform};VARROW_SOURCE_DIR=${PROJECT_SOURCE_DIR};VARROW_BINARY_DIR=${PROJECT_BINARY_DIR}"
        TIMEOUT 300)
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
endfunction()

# Every tst_<name>.cpp in `folder` becomes test <prefix>_<name>. Tests listed in EXCLUDE are left
# to the folder's own CMakeLists.txt.
function(varrow_add_tests_in_folder_at folder prefix)
    cmake_parse_arguments(ARG "" "" "LIBRARIES;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/tst_*.cpp)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        string(REGEX REPLACE "^tst_" "" stem ${stem})
        if(NOT stem IN_LIST ARG_EXCLUDE)
            varrow_add_test(${prefix}_${stem} SOURCES ${source} LIBRARIES ${ARG_LIBRARIES})
        endif()
    endforeach()
endfunction()
