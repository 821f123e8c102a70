# The chip image: firmware.elf, .bin, .hex, a map file and a size report.
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/board/zantro.ld)

add_executable(firmware.elf ${FIRMWARE_SOURCES} ${APP_SOURCES} ${CMAKE_SOURCE_DIR}/board/startup.cpp)
# The reset code's copy and clear loops run before RAM is set up: the
# compiler must keep them as loops, not turn them into library calls.
set_source_files_properties(${CMAKE_SOURCE_DIR}/board/startup.cpp PROPERTIES COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns")
target_include_directories(firmware.elf PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(firmware.elf PRIVATE ${ZEB_WARNINGS} -Os -g)
target_link_options(firmware.elf PRIVATE -T${LINKER_SCRIPT} -Wl,-Map=${CMAKE_BINARY_DIR}/firmware.map
                    -Wl,--print-memory-usage)
set_target_properties(firmware.elf PROPERTIES LINK_DEPENDS ${LINKER_SCRIPT})

add_custom_command(TARGET firmware.elf POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary firmware.elf firmware.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex firmware.elf firmware.hex
    COMMAND ${CMAKE_COMMAND} -DELF=firmware.elf -DSIZE=${CMAKE_SIZE} -P ${CMAKE_SOURCE_DIR}/cmake/size_report.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    BYPRODUCTS firmware.bin firmware.hex
    COMMENT "firmware.bin, firmware.hex and the size report")
