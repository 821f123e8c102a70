# The virtual board: the firmware built for this machine, linked with the
# peripheral models of sim/.
option(ZEB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZEB_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

add_library(firmware STATIC ${FIRMWARE_SOURCES})
# The storage section and its bounds, as on the chip. The store is reached
# only through _bin_start_, so nothing would pull it out of the library.
add_link_options(-Wl,-T,${CMAKE_SOURCE_DIR}/sim/host_storage.ld -Wl,--undefined=imgs_arr)
target_include_directories(firmware PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(firmware PRIVATE ${ZEB_WARNINGS})

# The virtual board: every model in sim/ (the runner's main apart).
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(REMOVE_ITEM SIM_SOURCES ${CMAKE_SOURCE_DIR}/sim/vboard_main.cpp)
add_library(sim STATIC ${SIM_SOURCES})
target_include_directories(sim PUBLIC ${CMAKE_SOURCE_DIR})
# The accelerator's arithmetic is the virtual board's hot loop.
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/cnn_net.cpp PROPERTIES COMPILE_OPTIONS "-O3")
target_compile_options(sim PRIVATE ${ZEB_WARNINGS})
# The camera sensor model decodes photos with Debian's stb_image (libstb-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(sim PRIVATE PkgConfig::STB)
# The firmware's register accesses end in the models, and the board's start-up
# calls the firmware: the two libraries need each other.
target_link_libraries(firmware PUBLIC sim)
target_link_libraries(sim PUBLIC firmware)

add_library(app OBJECT ${APP_SOURCES})
target_compile_definitions(app PRIVATE main=zeb_app_main)
target_link_libraries(app PUBLIC firmware)

add_executable(vboard sim/vboard_main.cpp)
target_link_libraries(vboard PRIVATE app firmware sim)

enable_testing()
add_subdirectory(tests)
add_subdirectory(bench)
