# The bundle: <build>/bundle/Varrow.app laid out like an installed bundle
# (Contents/MacOS/VarrowDesktop, Contents/Helpers/VarrowNubelHelper, Contents/Info.plist and, when
# given, the runner runtime in Contents/Resources/VarrowRuntime) and sealed with the build's
# signing key. Built by the target VarrowBundle (not part of "all"). Its identifier is the
# development one unless set: the release preset sets the product's, the only one the update
# helper accepts. With VARROW_SPLIT_DEBUG_INFO (the release preset) the two programs in it are
# stripped and their debug information kept in <build>/bundle/debug/<program>.debug, named by
# each program's debug link.
set(VARROW_DEVELOPMENT_BUNDLE_IDENTIFIER "com.brimfold.varrow.development" CACHE STRING
    "CFBundleIdentifier of the bundle the build lays out: the development bundle's own settings, vault and login item namespace (the release preset: the product's, com.brimfold.varrow)")
set(VARROW_SPLIT_DEBUG_INFO OFF CACHE BOOL
    "Strip the bundle's programs, keeping their debug information in <build>/bundle/debug/ as files the programs name by debug link")
set(VARROW_RUNTIME_DIRECTORY "" CACHE PATH
    "Folder copied into the development bundle as Contents/Resources/VarrowRuntime (the Node.js executable \"node\" and the runner checkout \"varrow\"); empty: no bundled runtime")

if(TARGET VarrowDesktop AND TARGET varrow-sign-bundle)
    set(varrow_bundle ${CMAKE_BINARY_DIR}/bundle/Varrow.app)
    set(VARROW_BUNDLE_PLIST_IDENTIFIER ${VARROW_DEVELOPMENT_BUNDLE_IDENTIFIER})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/Info.plist.in
                   ${CMAKE_CURRENT_BINARY_DIR}/Info.plist @ONLY)

    set(varrow_bundle_commands
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${varrow_bundle}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${varrow_bundle}/Contents/MacOS
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:VarrowDesktop>
                ${varrow_bundle}/Contents/MacOS/VarrowDesktop
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/Info.plist
                ${varrow_bundle}/Contents/Info.plist)
    set(varrow_bundle_depends VarrowDesktop varrow-sign-bundle)
    if(TARGET VarrowNubelHelper)
        varrow_nubel_helper_layout_commands(varrow_helper_commands ${varrow_bundle})
        list(APPEND varrow_bundle_commands ${varrow_helper_commands})
        list(APPEND varrow_bundle_depends VarrowNubelHelper)
    endif()
    if(VARROW_RUNTIME_DIRECTORY)
        list(APPEND varrow_bundle_commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${varrow_bundle}/Contents/Resources
            COMMAND ${CMAKE_COMMAND} -E copy_directory ${VARROW_RUNTIME_DIRECTORY}
                    ${varrow_bundle}/Contents/Resources/VarrowRuntime)
    endif()
    if(VARROW_SPLIT_DEBUG_INFO)
        # Before the seal: the seal covers the programs as they are shipped.
        set(varrow_bundle_debug ${CMAKE_BINARY_DIR}/bundle/debug)
        set(varrow_bundle_programs MacOS/VarrowDesktop)
        if(TARGET VarrowNubelHelper)
            list(APPEND varrow_bundle_programs Helpers/VarrowNubelHelper)
        endif()
        list(APPEND varrow_bundle_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${varrow_bundle_debug})
        foreach(program IN LISTS varrow_bundle_programs)
            get_filename_component(program_name ${program} NAME)
            list(APPEND varrow_bundle_commands
                COMMAND ${CMAKE_COMMAND} -DPROGRAM=${varrow_bundle}/Contents/${program}
                        -DDEBUG_FILE=${varrow_bundle_debug}/${program_name}.debug
                        -DOBJCOPY=${CMAKE_OBJCOPY} -DSTRIP=${CMAKE_STRIP}
                        -P ${CMAKE_CURRENT_SOURCE_DIR}/split-debug.cmake)
        endforeach()
    endif()
    varrow_bundle_signing_command(varrow_bundle_sign ${varrow_bundle})

    add_custom_target(VarrowBundle
        ${varrow_bundle_commands}
        COMMAND ${varrow_bundle_sign}
        DEPENDS ${varrow_bundle_depends}
        COMMENT "Laying out and sealing ${varrow_bundle}"
        VERBATIM)
endif()
