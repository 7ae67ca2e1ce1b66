# varrow_header_check: compiles every header under src/ on its own, without precompiled headers, so
# a header that leans on what its includers happened to include first fails here. Not part of the
# default build: `cmake --build --preset test --target varrow_header_check`.
file(GLOB_RECURSE checked_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h)
set(check_sources)
foreach(header IN LISTS checked_headers)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${header})
    string(MAKE_C_IDENTIFIER ${relative} stem)
    set(source ${PROJECT_BINARY_DIR}/header_check/${stem}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${relative}\"\n")
    list(APPEND check_sources ${source})
endforeach()
add_library(varrow_header_check OBJECT EXCLUDE_FROM_ALL ${check_sources})
set_target_properties(varrow_header_check PROPERTIES AUTOMOC OFF)
# Only whether it compiles matters: no code generation worth instrumenting or describing.
target_compile_options(varrow_header_check PRIVATE -g0 -fno-sanitize=all)
target_link_libraries(varrow_header_check PRIVATE varrow_warnings VarrowDesktopCore)
if(TARGET VarrowDesktopUi)
    target_link_libraries(varrow_header_check PRIVATE VarrowDesktopUi)
endif()
