# The development bundle: <build>/bundle/Varrow.app laid out like an installed bundle
# (Contents/MacOS/VarrowDesktop, Contents/Helpers/VarrowNubelHelper, Contents/Info.plist and, when
# given, the runner runtime in Contents/Resources/VarrowRuntime) and sealed with the build's
# signing key. Built by the target VarrowBundle (not part of "all").
set(VARROW_DEVELOPMENT_BUNDLE_IDENTIFIER "com.brimfold.varrow.development" CACHE STRING
    "CFBundleIdentifier of the development bundle (its settings, vault and login item namespace)")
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
    varrow_bundle_signing_command(varrow_bundle_sign ${varrow_bundle})

    add_custom_target(VarrowBundle
        ${varrow_bundle_commands}
        COMMAND ${varrow_bundle_sign}
        DEPENDS ${varrow_bundle_depends}
        COMMENT "Laying out and sealing ${varrow_bundle}"
        VERBATIM)
endif()
