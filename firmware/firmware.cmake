# Included by the project's top CMakeLists.txt: builds the board's firmware
# with avr-g++ as a project of its own (its compiler and flags are not the
# host's) when Debian's gcc-avr and avr-libc are installed, and finds
# simavr for its tests. Sets:
#   LUM_FIRMWARE_DIR    where lumhouse*.elf are built
#   LUM_FIRMWARE_TESTS  ON when the firmware and simavr are both there
include(ExternalProject)
find_program(LUM_AVR_GXX avr-g++)
find_program(LUM_AVR_SIZE avr-size)
find_package(PkgConfig)
if(PkgConfig_FOUND)
    pkg_check_modules(SIMAVR IMPORTED_TARGET simavr)
endif()

set(LUM_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
set(LUM_FIRMWARE_TESTS OFF)
if(LUM_AVR_GXX AND LUM_AVR_SIZE AND EXISTS /usr/lib/avr/include/avr/io.h)
    ExternalProject_Add(lum_firmware
        SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
        BINARY_DIR ${LUM_FIRMWARE_DIR}
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/avr_toolchain.cmake
            -DCMAKE_BUILD_TYPE=MinSizeRel
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${LUM_FIRMWARE_DIR}/lumhouse.elf ${LUM_FIRMWARE_DIR}/lumhouse_active_low.elf
            ${LUM_FIRMWARE_DIR}/lumhouse_keep_lights.elf)
    if(SIMAVR_FOUND)
        set(LUM_FIRMWARE_TESTS ON)
    else()
        message(STATUS "simavr (libsimavr-dev, libelf-dev) not found: the firmware is built but not tested")
    endif()
else()
    message(STATUS "avr-g++ (gcc-avr, avr-libc) not found: no firmware for the house's board")
endif()
