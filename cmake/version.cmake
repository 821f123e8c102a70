# Writes OUT (a header) with the commit the tree was built from, rewriting it
# only when that changed, so that a build after a commit relinks vboard and
# nothing else. Run at every build by the vboard_version target.
execute_process(COMMAND git describe --always --dirty --abbrev=10
                WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR commit STREQUAL "")
    set(commit "unknown (not built from a git clone)")
endif()
set(text "// Made by cmake/version.cmake at build time.\n#define ZEB_VBOARD_COMMIT \"${commit}\"\n")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
