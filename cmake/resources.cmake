# The Windows executable's resources (manifest and icons), compiled by windres
# into an object linked into Tavrine.exe. A custom command rather than CMake's
# RC language: the project's C++ warning flags must not reach windres, and the
# object must be rebuilt when the manifest or the icon file changes.
set(TAVRINE_RESOURCES)
if(WIN32)
    set(rc_dir ${CMAKE_SOURCE_DIR}/resources)
    set(rc_object ${CMAKE_BINARY_DIR}/resources/Tavrine.rc.o)
    add_custom_command(
        OUTPUT ${rc_object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
        COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
                -I ${rc_dir} -i ${rc_dir}/Tavrine.rc -o ${rc_object}
        DEPENDS ${rc_dir}/Tavrine.rc ${rc_dir}/app.manifest ${rc_dir}/Tavrine.ico
        COMMENT "Compiling the executable's resources"
        VERBATIM)
    set_source_files_properties(${rc_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    set(TAVRINE_RESOURCES ${rc_object})
endif()
