# Prints a firmware's flash and RAM use (avr-size) and fails beyond the
# budget. Flash is code plus initial data; RAM is data plus bss (the stack
# comes on top, from the rest of the 2 KiB).
execute_process(COMMAND ${AVR_SIZE} ${ELF} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "avr-size ${ELF} falló")
endif()
string(REGEX MATCH "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" row "${table}")
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
get_filename_component(name ${ELF} NAME)
message("${name}: flash ${flash} of ${FLASH_BUDGET} bytes, RAM ${ram} of ${RAM_BUDGET} bytes")
if(flash GREATER FLASH_BUDGET OR ram GREATER RAM_BUDGET)
    message(FATAL_ERROR "${name} pasa del presupuesto (flash ${FLASH_BUDGET}, RAM ${RAM_BUDGET} bytes): "
        "reduzca el programa o revise el presupuesto en firmware/CMakeLists.txt")
endif()
