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

# The virtual board, one library per layer; each links only the layers
# below it (tests/layers_check.sh also holds the includes to that order).
function(zeb_sim_layer name dir)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/${dir}/*.cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${ZEB_WARNINGS})
endfunction()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
zeb_sim_layer(sim_engine engine)
zeb_sim_layer(sim_models models)
target_link_libraries(sim_models PUBLIC sim_engine)
# The accelerator's arithmetic is the virtual board's hot loop.
# One file per instruction set; cnn_net.cpp runs the widest the CPU has.
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net.cpp PROPERTIES COMPILE_OPTIONS "-O3")
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net_avx2.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx2")
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net_avxvnni.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx2;-mavxvnni")
set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/models/cnn_net_avx512.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx512f;-mavx512vnni")
zeb_sim_layer(sim_parts parts)
target_link_libraries(sim_parts PUBLIC sim_models)
# The panel model writes its PNGs with Debian's stb_image_write (libstb-dev);
# photos are decoded with Debian's libjpeg-turbo (libjpeg-dev) and libpng
# (libpng-dev, with zlib's CRC), in sim/parts/photo.cpp.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(PHOTO_CODECS REQUIRED IMPORTED_TARGET libjpeg libpng zlib)
target_link_libraries(sim_parts PRIVATE PkgConfig::STB PkgConfig::PHOTO_CODECS)
zeb_sim_layer(sim_machine machine)
target_link_libraries(sim_machine PUBLIC sim_parts)
# The chip image runs on Debian's Unicorn engine (libunicorn-dev): its
# headers at build time, the library opened when an emulator is made
# (sim/emulator/unicorn_api.h).
zeb_sim_layer(sim_emulator emulator)
pkg_check_modules(UNICORN REQUIRED unicorn)
target_include_directories(sim_emulator PUBLIC ${UNICORN_INCLUDE_DIRS})
# Its line table for coverage is read with elfutils' libdw (libdw-dev).
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
target_link_libraries(sim_emulator PUBLIC sim_machine PRIVATE PkgConfig::LIBDW ${CMAKE_DL_LIBS})

# The port between the host-built firmware and the machine: its objects go
# into every program that runs the firmware, ahead of the firmware's library
# (the two call each other; the firmware links nothing of the virtual board).
file(GLOB SIM_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/host/*.cpp)
add_library(sim_host OBJECT ${SIM_HOST_SOURCES})
target_compile_options(sim_host PRIVATE ${ZEB_WARNINGS})
target_link_libraries(sim_host PUBLIC firmware sim_machine)

add_library(app OBJECT ${APP_SOURCES})
target_compile_definitions(app PRIVATE main=zeb_app_main)
target_link_libraries(app PUBLIC firmware)

# The tool: scripts, classify, real-time runs, the pty console, and the
# window (Debian's libsdl2-dev: its headers at build time, the library opened
# with the window, sim/vboard/sdl_api.h); main apart.
file(GLOB SIM_VBOARD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/vboard/*.cpp)
list(REMOVE_ITEM SIM_VBOARD_SOURCES ${CMAKE_SOURCE_DIR}/sim/vboard/main.cpp)
add_library(sim_vboard STATIC ${SIM_VBOARD_SOURCES})
target_compile_options(sim_vboard PRIVATE ${ZEB_WARNINGS})
pkg_check_modules(SDL2 REQUIRED sdl2)
target_include_directories(sim_vboard PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${SDL2_INCLUDE_DIRS})
target_compile_options(sim_vboard PRIVATE ${SDL2_CFLAGS_OTHER})
target_link_libraries(sim_vboard PUBLIC sim_emulator PRIVATE PkgConfig::STB Threads::Threads ${CMAKE_DL_LIBS})

add_executable(vboard sim/vboard/main.cpp)
target_link_libraries(vboard PRIVATE app sim_host sim_vboard)
# --version: the commit the tree was built from.
add_custom_target(vboard_version
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}/generated/vboard_version.h
            -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
    BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/vboard_version.h)
add_dependencies(vboard vboard_version)
target_include_directories(vboard PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The chip image that the emulator's test and benchmark run (the target
# preset's output).
set(ZEB_CHIP_IMAGE ${CMAKE_SOURCE_DIR}/build/target/firmware.elf CACHE FILEPATH "The chip image the emulator tests run")

enable_testing()
add_subdirectory(tests)
add_subdirectory(bench)
