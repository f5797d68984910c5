# The USB port bench: the simulator's port and power-manager models behind the fake register
# blocks, for the native tests and the fuzz target of the USB device core. Both compile these
# sources themselves (the fuzz target with clang, so it cannot link the simulator library): a
# simulator source the two models come to need goes into this list.
set(USB_PORT_BENCH_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(USB_PORT_BENCH_SOURCES "${CMAKE_CURRENT_LIST_DIR}/usb_port_bench.cpp"
    "${CMAKE_SOURCE_DIR}/sim/chip/udp.cpp" "${CMAKE_SOURCE_DIR}/sim/chip/pmc.cpp"
    "${CMAKE_SOURCE_DIR}/sim/core/model.cpp" "${CMAKE_SOURCE_DIR}/sim/core/scheduler.cpp"
    "${CMAKE_SOURCE_DIR}/sim/core/text.cpp")
# The fake register blocks first, so that they stand in for the chip's.
set(USB_PORT_BENCH_INCLUDES "${CMAKE_CURRENT_LIST_DIR}" "${CMAKE_SOURCE_DIR}/sim"
    "${CMAKE_SOURCE_DIR}/tests/sim")
