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
add_link_options(-Wl,-T,${CMAKE_SOURCE_DIR}/sim/host/storage.ld -Wl,--undefined=imgs_arr)
target_include_directories(firmware PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(firmware PRIVATE ${ZEB_WARNINGS})

# The virtual board: every model in sim/ (the runner's main and its window apart).
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*/*.cpp)
set(SIM_WINDOW_SOURCES ${CMAKE_SOURCE_DIR}/sim/vboard/window.cpp ${CMAKE_SOURCE_DIR}/sim/vboard/interactive.cpp)
list(REMOVE_ITEM SIM_SOURCES ${CMAKE_SOURCE_DIR}/sim/vboard/main.cpp ${SIM_WINDOW_SOURCES})
add_library(sim STATIC ${SIM_SOURCES})
target_include_directories(sim PUBLIC ${CMAKE_SOURCE_DIR})
# The accelerator's arithmetic is the virtual board's hot loop.
# One file per instruction set; cnn_net.cpp runs the widest the CPU has.
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net.cpp PROPERTIES COMPILE_OPTIONS "-O3")
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net_avx2.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx2")
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net_avxvnni.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx2;-mavxvnni")
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net_avx512.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx512f;-mavx512vnni")
target_compile_options(sim PRIVATE ${ZEB_WARNINGS})
# The camera sensor model decodes photos with Debian's stb_image (libstb-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(sim PRIVATE PkgConfig::STB)
# The chip image runs on Debian's Unicorn engine (libunicorn-dev).
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
target_link_libraries(sim PUBLIC PkgConfig::UNICORN)
# The firmware's register accesses end in the models, and the board's start-up
# calls the firmware: the two libraries need each other.
target_link_libraries(firmware PUBLIC sim)
target_link_libraries(sim PUBLIC firmware)

add_library(app OBJECT ${APP_SOURCES})
target_compile_definitions(app PRIVATE main=zeb_app_main)
target_link_libraries(app PUBLIC firmware)

# The runner's window (Debian's libsdl2-dev) and interactive runs: only the
# runner links them, so the tests of the models need no display library.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
find_package(Threads REQUIRED)
add_library(sim_window STATIC ${SIM_WINDOW_SOURCES})
target_compile_options(sim_window PRIVATE ${ZEB_WARNINGS})
target_link_libraries(sim_window PUBLIC sim PRIVATE PkgConfig::SDL2 PkgConfig::STB Threads::Threads)

add_executable(vboard sim/vboard/main.cpp)
target_link_libraries(vboard PRIVATE app firmware sim sim_window)

# The chip image that the emulator's test and benchmark run (the target
# preset's output).
set(ZEB_CHIP_IMAGE ${CMAKE_SOURCE_DIR}/build/target/firmware.elf CACHE FILEPATH "The chip image the emulator tests run")

enable_testing()
add_subdirectory(tests)
add_subdirectory(bench)
