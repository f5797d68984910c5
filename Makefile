# One entry for both build trees: firmware images (build/fw) and host side (build/host).
JOBS    ?= $(shell nproc)
PROGRAM ?= $(if $(wildcard projects/ledblink),ledblink,skeleton)
LAYOUT  ?= sram
# What a user wants to see of each program without a board.
SIMARGS_ledblink   = --leds
SIMARGS_flowserial = --usart0-console --usart0-send forever
SIMARGS_usbenum    = --usb-host enumerate
SIMARGS_keyhid     = --usb-host keyboard --press 1@1 --press 2@2
SIMARGS_vcom       = --usb-host serial --usart0-flow none --usart0-console --usb-serial-send "@1:hello from the host\r\n"
SIMARGS_diskgadget = --usb-host disk
SIMARGS_cardreader = --usb-host ccid --ccid-apdu 0084000008 --ccid-apdu 0020000002
SIMARGS_pagestore  = --spi-flash PG61QA
SIMARGS_spistore   = --spi-flash M25P05
SIMARGS_pingecho   = --phy-aneg-delay 0.2 --eth-pcap build/pingecho.pcap
SIMARGS_lightweb   = --phy-aneg-delay 0.2 --eth-pcap build/lightweb.pcap
SIMARGS_microweb   = --phy-aneg-delay 0.2 --eth-pcap build/microweb.pcap
SIMARGS_smartcard  = --keys 123q --until "Quitting ..."
SIMARGS ?= $(SIMARGS_$(PROGRAM))

# Only the first configuration takes the toolchain; CMake warns of it on later ones.
FW_TOOLCHAIN = $(if $(wildcard build/fw/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake)

.PHONY: all bootstrap firmware host run test bench clean

all: firmware host

bootstrap:
	@tools/bootstrap

firmware: bootstrap
	@cmake -S . -B build/fw $(FW_TOOLCHAIN) >/dev/null
	@cmake --build build/fw -j $(JOBS)

host: bootstrap
	@cmake -S . -B build/host >/dev/null
	@cmake --build build/host -j $(JOBS)

run: all
	@tools/run $(PROGRAM) $(LAYOUT) $(SIMARGS)

test: all
	cd build/host && ctest -LE bench -j $(JOBS) --output-on-failure

bench: all
	cd build/host && ctest -L bench --output-on-failure -V

clean:
	rm -rf build
