/*
 * Turns the command line into a Settings value, driven by one static table of options. parse()
 * finds the table entry for an option word and calls its apply function at once. That function
 * stores a plain value in Settings or, for things that need a board, can queue a step in
 * Settings::setup to run later with the Simulation. usage() prints the same table, so the help and
 * the accepted options cannot drift apart. A handler that returns false ends the parse, and the
 * half-filled Settings is dropped.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/board_options.h"
#include "cli/ccid_options.h"
#include "cli/card_options.h"
#include "cli/eth_options.h"
#include "cli/nand_options.h"
#include "cli/sd_options.h"
#include "cli/nor_options.h"
#include "cli/serial_options.h"
#include "cli/spi_options.h"
#include "cli/twi_options.h"
#include "cli/usb_options.h"
#include "core/text.h"

namespace qn48sim::cli {

namespace {

// Accepts a word that strtod consumes to its last character: "1.5" gives 1.5, while "1.5s" stops
// at the s and is refused. The empty string needs its own test, because there the end pointer also
// rests on the terminator. "inf" and "nan" parse without an error, so isfinite() has to turn them
// away. `out` is overwritten even when the result is false.
bool seconds(const std::string& text, double& out, std::string& error) {
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so a value left by an earlier call
  // would make a good number look bad.
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || errno || !std::isfinite(out) || out < 0) {
    error = "'" + text + "' is not a number of seconds";
    return false;
  }
  return true;
}

// Writes `out` after a successful decode; on a bad escape it keeps what the caller had there.
bool text(const std::string& argument, std::string& out, std::string& error) {
  auto t = unescape(argument, error);
  if (t) out = *t;
  return t.has_value();
}

// --keys [@T:]TEXT
bool keys(Settings& s, const std::string& argument, std::string& error) {
  double at = 0;
  std::string typed;
  if (!timed_text(argument, "--keys", at, typed, error)) return false;
  // Repeated --keys add entries in command-line order. They are not sorted by time here, so
  // "--keys @5:b --keys @1:a" leaves the later time first.
  s.keys.push_back({typed, at});
  return true;
}

// --realtime and --fast
bool pace(Settings& s, bool realtime, std::string& error) {
  // The optional tells "not chosen" from either choice. parse() catches the same flag given twice,
  // but --realtime and --fast are two table entries, so their conflict has to be found here: with
  // --realtime first, the stored true differs from the false of --fast.
  if (s.realtime && *s.realtime != realtime) {
    error = "--realtime and --fast exclude each other";
    return false;
  }
  s.realtime = realtime;
  return true;
}

}  // namespace

bool timed_text(const std::string& argument, const char* option, double& at, std::string& out,
                std::string& error) {
  at = 0;
  std::string body = argument;
  // A leading @ always announces a time, so text that itself begins with @ has to carry one:
  // "@0:@x" yields "@x" at time 0.
  if (!argument.empty() && argument[0] == '@') {
    // The first colon ends the time; later ones belong to the text, as in "@2:a:b", which gives
    // "a:b".
    auto colon = argument.find(':');
    if (colon == std::string::npos) {
      error = std::string(option) + " @T:TEXT needs a colon after the time";
      return false;
    }
    // For "@2.5:ls" the colon is at index 4, so three characters from index 1 give "2.5" and the
    // body starts at index 5. "@:ls" hands over an empty time, which seconds() refuses.
    if (!seconds(argument.substr(1, colon - 1), at, error)) return false;
    body = argument.substr(colon + 1);
  }
  // Escapes are decoded after the split, so a colon or @ that an escape produces is never taken
  // for the time syntax.
  return text(body, out, error);
}

// Every option of the front end. A new one is one entry here; what it attaches to the
// board goes into Settings::setup.
const std::vector<Option>& options() {
  // Built on the first call and kept for the life of the program, so the addresses of its entries
  // stay fixed; parse() relies on that when it compares entries by pointer. Fields are name,
  // argument, help, handler and the repeatable mark, which is false when left out. An empty
  // argument field is what makes an option a flag.
  static const std::vector<Option> table = {
      {"--layout", "sram|sdram|norflash", "memory layout of the image (default: from its entry address)",
       [](Settings& s, const std::string& a, std::string& error) {
         // An unknown name leaves the optional empty, and that same state becomes the return
         // value. An earlier layout cannot be lost this way, since a second --layout is refused
         // before the handler runs.
         s.layout = layout_named(a);
         if (!s.layout) error = "unknown layout '" + a + "'";
         return s.layout.has_value();
       }},
      {"--time", "SECONDS", "stop after this much simulated time",
       [](Settings& s, const std::string& a, std::string& error) {
         // Parsed into a local because seconds() writes its output even on failure; s.time stays
         // unset until the number is known to be good.
         double t = 0;
         if (!seconds(a, t, error)) return false;
         s.time = t;
         return true;
       }},
      {"--until", "TEXT", "stop as soon as the console has shown TEXT (C escapes allowed)",
       [](Settings& s, const std::string& a, std::string& error) {
         std::string t;
         if (!text(a, t, error)) return false;
         s.until = t;
         return true;
       }},
      {"--keys", "[@T:]TEXT", "type TEXT at the console from simulated time T, each key once the firmware "
                              "has read the one before; a key that a receiver reset drops is typed again "
                              "(repeatable; C escapes allowed)",
       keys, true},
      {"--realtime", "", "keep simulated time from running ahead of host time (the default when the "
                         "console's keys come from a terminal)",
       [](Settings& s, const std::string&, std::string& error) { return pace(s, true, error); }},
      {"--fast", "", "run as fast as the host can, also with keys from a terminal",
       [](Settings& s, const std::string&, std::string& error) { return pace(s, false, error); }},
      {"--press", "N@T[+HOLD]", "push button N (1 or 2) at simulated time T for HOLD seconds (default 0.1; "
                                "repeatable)", press, true},
      {"--leds", "", "show each LED change with its simulated time on standard error", leds},
      {"--console", "FILE", "also write the console to FILE",
       [](Settings& s, const std::string& a, std::string&) {
         // The path is just noted. Nothing is opened during the parse, so a file that cannot be
         // written does not show up as a usage error here.
         s.console_file = a;
         return true;
       }},
      {"--trace", "FILE", "write every register access to FILE (time, pc, direction, address, value)",
       [](Settings& s, const std::string& a, std::string&) {
         s.trace_file = a;
         return true;
       }},
      {"--usart0-console", "", "USART0 is the console (flowserial): its output on the terminal, the "
                               "terminal's keys to it",
       usart0_console},
      {"--usart0-send", "N|forever", "the serial peer sends N bytes to USART0, or without end, at 115200 baud "
                                     "while RTS is active",
       usart0_send},
      {"--usart0-cts-off-until", "SECONDS", "hold USART0's CTS inactive from the start until this simulated time",
       usart0_cts_off_until},
      {"--usart0-flow", "rtscts|none", "the serial peer's flow control: with none it sends whatever RTS shows "
                                       "(default rtscts)", usart0_flow},
      {"--usart0-rts-lag", "N", "the serial peer sends up to N more characters after RTS drops, as a sender "
                                "with a FIFO does (default 0)", usart0_rts_lag},
      {"--usart0-baud", "RATE", "the serial peer's rate (default 115200); the firmware at another rate reads "
                                "framing errors", usart0_baud},
      {"--usb-host", "enumerate|disk|keyboard|serial|ccid", "plug the simulated USB host in; it enumerates the "
                                                            "device and lists its descriptors on standard error "
                                                            "(disk: and attaches it as a USB disk; keyboard: a HID "
                                                            "keyboard client shows each input report with its keys "
                                                            "there; serial: a virtual serial port client shows each "
                                                            "packet it reads; ccid: a smart-card reader client powers "
                                                            "the card on and shows its ATR and slot changes)",
       usb_host},
      {"--ccid-apdu", "HEX", "with --usb-host ccid: send the TPDU HEX (4 to 260 bytes, such as 0084000008) to the "
                             "card after the power-on and show its answer (repeatable)", ccid_apdu, true},
      {"--usb-disk-write", "FILE@LBA", "with --usb-host disk: write FILE to the disk from block LBA (repeatable)",
       usb_disk_write, true},
      {"--usb-disk-read", "LBA+COUNT:FILE", "with --usb-host disk: read COUNT blocks from block LBA into FILE "
                                            "(repeatable)", usb_disk_read, true},
      {"--usb-keyboard-leds", "MASK@T", "the keyboard client sends the LED report MASK (bit 0 Num, 1 Caps, 2 Scroll "
                                        "Lock) at simulated time T (repeatable)", usb_keyboard_leds, true},
      {"--usb-serial-send", "[@T:]TEXT", "the serial client writes TEXT (C escapes allowed) to the device from "
                                         "simulated time T (repeatable)", usb_serial_send, true},
      {"--usb-serial-out", "FILE", "write what the serial client read from the device to FILE", usb_serial_out},
      {"--usb-root-reset", "", "the USB host resets the device for 50 ms, as a root port does (default 10 ms)",
       usb_root_reset},
      {"--usb-pcap", "FILE", "capture the USB host's transfers in FILE (usbmon pcap format)", usb_pcap},
      {"--tap", "IFNAME", "the board's Ethernet cable on TAP interface IFNAME; simulated time never runs "
                          "ahead of the wall clock", eth_tap},
      {"--eth-pcap", "FILE", "capture the board's Ethernet frames, both directions, in FILE (pcap)", eth_pcap},
      {"--eth-partner", "LIST|none", "the link partner's abilities, from 100FD,100HD,10FD,10HD "
                                     "(default all), or no partner", eth_partner},
      {"--eth-cable-out", "T", "pull the Ethernet cable at simulated time T", eth_cable_out},
      {"--eth-cable-in", "T", "plug the Ethernet cable in at simulated time T", eth_cable_in},
      {"--phy-address", "N", "the PHY's management address, 0-31 (default 31)", phy_address},
      {"--phy-aneg-delay", "SECONDS", "time the PHY's auto-negotiation takes (default 1.5)", phy_aneg_delay},
      {"--spi-flash", "TYPE[,image=FILE][,knob...]",
       "a serial flash on SPI 0 chip select 0: a PG61Q or JEDEC part name; its image file is read before and "
       "written back after the run; knobs: timing=datasheet, noerase=ADDR:VALUE, stuck=ADDR:BITS, busy=forever, "
       "density=CODE (PG61Q), error=ADDR, protect=BITS, lock[=fixed] (JEDEC)",
       spi_flash},
      {"--spi-log", "FILE", "write each SPI chip-select session to FILE (time, select, bytes both ways)", spi_log},
      {"--nand", "ID[,image=FILE][,KNOB...]", "the NAND flash: READ ID bytes (e.g. 516E0000, the default), "
                                              "contents and knobs (bad=B[:P[:M]], erase-fail=B[:always], "
                                              "program-fail=P[:always], flip=P:BYTE:BIT[@N], protect, stuck-busy, "
                                              "tr=, tprog=, tbers= in us)", nand},
      {"--nand-log", "FILE", "write every operation of the NAND flash to FILE, one line each", nand_log},
      {"--sd-card", "TYPE[,csize=N][,read_bl_len=N][,c_size_mult=N][,image=FILE][,KNOB...]|none",
       "the card in slot B (default a 1 MiB high-capacity card): sdv1, sdv2, sdhc or mmc, its CSD fields, a raw "
       "image (written back after the run) and knobs bad-echo, never-ready, no-answer=K, response-crc=K, "
       "data-crc=B, no-data, lost-writes, busy=forever, out-of-range=B; none for an empty slot", sd_card},
      {"--sd-log", "FILE", "write every card command (argument, response) and data block to FILE, with the card "
                           "clock and bus width", sd_log},
      {"--nor", "SET,WIDTH,MAP[,KNOB...]|none",
       "the CFI NOR flash on chip select 0: amd or intel, 8, 16 or 32 data lines, erase regions such as "
       "8x8K+7x64K (the default amd,16,8x8K+7x64K); knobs image=FILE (read before, written back after the "
       "run), timing=datasheet|fast|instant, program-fail=OFFSET, erase-fail=B, lock=B, lock-fixed=B (intel), "
       "protect=B (amd), never-ready, no-cfi, command-set=N (blocks B or B-B); or none", nor},
      {"--nor-log", "FILE", "write every bus cycle that reaches the NOR flash to FILE (time, direction, "
                            "address, value, bus width, device mode)", nor_log},
      {"--card", "PRESET[,KNOB...]|none",
       "the smart card in the socket (default: the default card): default (ATR 3B F2 11 00 00 00 4F 4B), "
       "minimal, td2, long, t1 or mute, with knobs atr-clocks=N (400-40000), fmax=HZ (5e6), nulls=N and "
       "delay=SECONDS (up to 0.5) before each procedure byte, case2=data|6a82|xor, refuse=I[:N] and "
       "corrupt=I[:N] (characters received or sent); none for an empty socket", card},
      {"--card-out", "T", "take the smart card out of its socket at simulated time T (repeatable)", card_out, true},
      {"--card-in", "T", "put the smart card back at simulated time T (repeatable)", card_in, true},
      {"--eeprom", "SETTINGS|absent", "the EEPROM at two-wire address 0x50: size=,page=,cycle=MS,image=FILE and "
                                      "the knobs protect, flip=ADDRESS[:BIT], nack-data, hold-clock; or absent",
       eeprom},
      {"--twi-log", "FILE", "write every two-wire bus event to FILE (time, START, address, byte and "
                            "acknowledge, STOP)", twi_log},
      {"--help", "", "show this text",
       [](Settings& s, const std::string&, std::string&) {
         // The parse goes on after this, so a wrong option elsewhere on the line is still reported
         // instead of the help.
         s.help = true;
         return true;
       }},
  };
  return table;
}

// Lists the options in table order, one line for each entry, followed by the fixed notes.
std::string usage() {
  std::string out = "usage: qn48sim [options] IMAGE.elf\n\n";
  for (const Option& o : options()) {
    // The fields are string views, which have to become strings before they can be joined with +.
    std::string head = "  " + std::string(o.name) + (o.argument.empty() ? "" : " " + std::string(o.argument));
    // Help texts start at column 30: "  --time SECONDS" is 16 characters long and gets 14 spaces.
    // A head of 30 or more gets a single space; without that case the unsigned subtraction would
    // wrap round to a huge count.
    out += head + std::string(head.size() < 30 ? 30 - head.size() : 1, ' ') + std::string(o.help) + "\n";
  }
  // The repeatable rule is the one parse() enforces. The exit codes are plain text here, so a
  // change to them in the program has to be copied into this string by hand.
  out += "\nAn option not marked repeatable may be given once only.\n"
         "\nexit status: 0 done, 2 usage error, 3 time ran out before the --until text (or the\n"
         "firmware stopped for good), 4 the firmware faulted or stopped, 5 an output could not\n"
         "be written\n";
  return out;
}

std::optional<Settings> parse(const std::vector<std::string>& args, std::string& error) {
  Settings s;
  // Entries already used, as pointers into the static table, for the check on repeated options.
  std::vector<const Option*> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // rfind() with position 0 can match at the start alone, which makes it a prefix test. A word
    // with a single dash, such as "-x", therefore counts as the image name.
    if (arg.rfind("--", 0) != 0) {
      if (!s.image.empty()) {
        error = "more than one image: '" + s.image + "' and '" + arg + "'";
        return std::nullopt;
      }
      s.image = arg;
      continue;
    }
    auto eq = arg.find('=');
    // Without an = the position is npos and the name is the whole word. Otherwise the first =
    // splits it, so "--nor=amd,16,8x8K,image=f" has the name "--nor" and keeps "image=f" inside
    // its value.
    std::string name = arg.substr(0, eq);
    const Option* option = nullptr;
    // The name has to match in full: "--tim" is unknown and not short for "--time". Names in the
    // table are unique, so searching on after a match does no harm.
    for (const Option& o : options())
      if (o.name == name) option = &o;
    if (!option) {
      error = "unknown option '" + name + "'";
      return std::nullopt;
    }
    // Both spellings lead to the same entry, so "--time 1 --time=2" is caught. The check comes
    // before the handler, which can thus count on a first use unless its entry is repeatable.
    if (!option->repeatable && std::find(given.begin(), given.end(), option) != given.end()) {
      error = name + " given twice (it is not repeatable)";
      return std::nullopt;
    }
    given.push_back(option);
    std::string value;
    if (eq != std::string::npos) {
      // "--name=" passes an empty value on; whether that is acceptable is left to the option's
      // handler.
      value = arg.substr(eq + 1);
    } else if (!option->argument.empty()) {
      // Takes the next word whatever it looks like: in "--until --fast" the text to wait for is
      // "--fast". The index moves first, so an option in last place reaches args.size() and is
      // reported before args[i] could read past the end.
      if (++i == args.size()) {
        error = name + " needs " + std::string(option->argument);
        return std::nullopt;
      }
      value = args[i];
    }
    // A flag without = leaves the next word alone, so in "--leds a.elf" the second word is still
    // read as the image.
    if (option->argument.empty() && eq != std::string::npos) {
      error = name + " takes no value";
      return std::nullopt;
    }
    // Handlers run in command-line order, and so the steps they add to s.setup are queued in that
    // order too. The option's name is put in front of their message, as in "--time: 'x' is not a
    // number of seconds".
    if (!option->apply(s, value, error)) {
      error = name + ": " + error;
      return std::nullopt;
    }
  }
  // Tested after the loop because the image may stand anywhere among the options. With --help the
  // caller gets Settings whose image can be empty, so it has to look at help first.
  if (s.image.empty() && !s.help) {
    error = "no image given";
    return std::nullopt;
  }
  return s;
}

}  // namespace qn48sim::cli
