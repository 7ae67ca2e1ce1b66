# Moves a program's debug information into a file of its own, which the stripped program names by
# debug link (the file's name and CRC), so that a crash of the shipped program can still be read.
#
#   cmake -DPROGRAM=<program> -DDEBUG_FILE=<file> -DOBJCOPY=<objcopy> -DSTRIP=<strip>
#         -P split-debug.cmake
#
# The program is changed in place; the debug file's folder is made if needed.
foreach(variable PROGRAM DEBUG_FILE OBJCOPY STRIP)
    if(NOT ${variable})
        message(FATAL_ERROR "split-debug.cmake: ${variable} is not set")
    endif()
endforeach()

get_filename_component(debug_folder "${DEBUG_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_folder}")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${PROGRAM}" "${DEBUG_FILE}"
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${DEBUG_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND "${STRIP}" --strip-unneeded "${PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" "--add-gnu-debuglink=${DEBUG_FILE}" "${PROGRAM}"
                COMMAND_ERROR_IS_FATAL ANY)
