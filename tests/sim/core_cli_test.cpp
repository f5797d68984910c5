// The front end as a user runs it: exit codes, console, keys, traces, pacing, a
// terminal's keys, and the escapes of its text arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "front_end_run.h"
#include "sim_images.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using qn48sim::testing::Exit;
using qn48sim::testing::FrontEndTest;
using qn48sim::testing::front_end;
using qn48sim::testing::slurp;
namespace fs = std::filesystem;

class FrontEnd : public FrontEndTest {
 protected:
  // An empty `out` leaves standard output to be captured in Exit::out; a path, such as /dev/full
  // in WriteFailuresAreReported, sends it there instead.
  Exit run(const std::string& args, std::string out = "") { return run_front_end(args, std::move(out)); }
};

std::string console_image() { return testing::image_path("simcore-console"); }

struct Usage {
  const char* args;
  const char* error;
};

// WithParamInterface rather than TestWithParam: FrontEnd already brings in ::testing::Test, and
// TestWithParam would add it as a second base.
class UsageError : public FrontEnd, public ::testing::WithParamInterface<Usage> {};

TEST_P(UsageError, OneLineAndStatus2) {
  std::string args = GetParam().args;
  // The first IMAGE alone becomes a real path. In the row "IMAGE IMAGE" the second stays a literal
  // word, which is enough to count as another image; rows without the word run as they stand.
  auto at = args.find("IMAGE");
  if (at != std::string::npos) args.replace(at, 5, console_image());
  Exit r = run(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
  // The first newline is also the last character, so the message is one finished line. With empty
  // text both sides would be npos, so it is the check above that demands a message.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The rows reach different stages: /nonexistent.elf fails to open, /tmp opens but is a directory,
// and /proc/self/exe is a readable host executable that fails at the format check. The --usb-pcap
// row mixes the "--option value" and "--option=value" spellings, which count as the same option
// given twice.
INSTANTIATE_TEST_SUITE_P(Cli, UsageError,
                         ::testing::Values(Usage{"", "no image given"},
                                           Usage{"IMAGE --bogus", "unknown option '--bogus'"},
                                           Usage{"--time", "--time needs SECONDS"},
                                           Usage{"IMAGE --time soon", "not a number of seconds"},
                                           Usage{"IMAGE --layout rom", "unknown layout 'rom'"},
                                           Usage{"IMAGE --until 'a\\q'", "unknown escape \\q"},
                                           Usage{"IMAGE --keys @1x", "needs a colon"},
                                           Usage{"/nonexistent.elf", "/nonexistent.elf: cannot open"},
                                           Usage{"/proc/self/exe", "not a 32-bit little-endian ELF file"},
                                           Usage{"IMAGE IMAGE", "more than one image"},
                                           Usage{"/tmp", "/tmp: is a directory"},
                                           Usage{"IMAGE --leds --leds", "--leds given twice"},
                                           Usage{"IMAGE --usb-pcap a --usb-pcap=b", "--usb-pcap given twice"},
                                           Usage{"IMAGE --time 1 --time 2", "--time given twice"},
                                           Usage{"IMAGE --realtime --fast", "exclude each other"},
                                           Usage{"IMAGE --usb-host mouse", "unknown USB host scenario 'mouse'"},
                                           Usage{"IMAGE --usb-keyboard-leds 8@1", "is not MASK@T"},
                                           Usage{"IMAGE --usb-keyboard-leds 1", "is not MASK@T"},
                                           Usage{"IMAGE --usb-keyboard-leds 1@soon", "is not MASK@T"},
                                           Usage{"IMAGE --usb-serial-send @1x", "needs a colon"},
                                           Usage{"IMAGE --usb-serial-out /nonexistent/dir/f", "cannot create"},
                                           Usage{"IMAGE --usart0-flow xon", "neither 'rtscts' nor 'none'"},
                                           Usage{"IMAGE --usart0-baud 10", "is not a rate"},
                                           Usage{"IMAGE --usart0-rts-lag 1.5", "is not a character count"}));

TEST_F(FrontEnd, UntilTextIsMet) {
  Exit r = run("--until 'lazy dog 0123456789\\n\\r' " + console_image() + " --time 1");
  EXPECT_EQ(r.status, 0) << r.err;
  // Equality, not a search: the run has to end on the last character of the --until text, before
  // anything of a following line comes out.
  EXPECT_EQ(r.out, "The quick brown fox jumps over the lazy dog 0123456789\n\r");
}

TEST_F(FrontEnd, TimeRunsOutBeforeTheText) {
  Exit r = run(console_image() + " --time 0.02 --until never");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("time ran out"), std::string::npos) << r.err;
}

TEST_F(FrontEnd, TimeAloneEndsWell) {
  Exit r = run(console_image() + " --time=0.02 --console " + (dir / "console").string());
  EXPECT_EQ(r.status, 0) << r.err;
  // A line is 54 characters plus \n\r, 56 in all, so 0.02 s of simulated time shows exactly three
  // whole lines, 168 characters.
  EXPECT_EQ(r.out.size(), 3 * 56u);
  EXPECT_EQ(slurp(dir / "console"), r.out);
}

TEST_F(FrontEnd, KeysAreTypedAndEchoed) {
  // The first --keys waits for 0.05 s and the second, with no time of its own, follows it. \x21 is
  // '!' and \e is 0x1B, so the echo ends in the four characters checked below, where --until stops
  // the run.
  Exit r = run(console_image() + " --keys '@0.05:hi' --keys '\\x21\\e' --until 'hi!\\e' --time 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "hi!\x1B");
}

TEST_F(FrontEnd, TraceListsRegisterAccesses) {
  Exit r = run(console_image() + " --time 0.001 --trace " + (dir / "trace").string());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string trace = slurp(dir / "trace");
  // The program counter is part of the expected text, so a change to the image that moves this
  // DBGU_CR write means changing the number here. The IVR check below leaves the pc and the value
  // open.
  EXPECT_NE(trace.find("pc=0x20000034 W " + hex32(qn48vx220_dev::dbgu.base) + " 0x0000000C DBGU DBGU_CR"), std::string::npos)
      << trace.substr(0, 400);
  EXPECT_NE(trace.find(" R " + hex32(qn48vx220_dev::aic.base + Aic::IVR) + " "), std::string::npos);
}

TEST_F(FrontEnd, FaultIsReportedWithStatus4) {
  Exit r = run(testing::image_path("simcore-fault") + " --time 1");
  EXPECT_EQ(r.status, 4);
  // The report gives the register's address, then the pc both as a number and as symbol plus
  // offset: 0x00200004 is the second ARM instruction after entry.
  EXPECT_NE(r.err.find("AIC: read of unmodelled register " + hex32(qn48vx220_dev::aic.base + 0x1F0) + ", at pc 0x00200004 (entry+0x4)"),
            std::string::npos)
      << r.err;
}

TEST_F(FrontEnd, RealtimeKeepsToHostTimeAndChangesNoCharacter) {
  auto start = std::chrono::steady_clock::now();
  Exit paced = run(console_image() + " --realtime --time 0.3");
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(paced.status, 0) << paced.err;
  // There is a lower bound only, since a busy host may take longer. The unpaced run below must
  // give the same characters, so pacing may not change what the firmware does.
  EXPECT_GE(took.count(), 0.3);
  EXPECT_EQ(paced.out, run(console_image() + " --time 0.3").out);
}

class Skeleton : public FrontEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(Skeleton, BannerInEveryLayout) {
  std::string image = testing::image_path(std::string("skeleton-") + GetParam());
  Exit until = run(image + " --until '-- Skeleton 1.4 --' --time 1");
  EXPECT_EQ(until.status, 0) << until.err;
  // Stopping at the text leaves out the \n\r that ends the banner line; the second run, stopped by
  // time, shows it.
  EXPECT_EQ(until.out, "-- Skeleton 1.4 --") << "the run ends as the text is shown";
  Exit whole = run(image + " --time 1");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, "-- Skeleton 1.4 --\n\r");
}

INSTANTIATE_TEST_SUITE_P(Cli, Skeleton, ::testing::ValuesIn(testing::layouts("skeleton")));

TEST_F(FrontEnd, Help) {
  Exit r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--layout", "--time", "--until", "--keys", "--console", "--trace"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_NE(r.out.find("not marked repeatable may be given once only"), std::string::npos) << r.out;
}

// With USART0 as the console, --keys types at it as the terminal's keys would:
// flowserial counts them.
TEST_F(FrontEnd, KeysGoToUsart0WhenItIsTheConsole) {
  // The five keys of "hello" go in from 0.2 s, which leaves about a second of simulated time for
  // the total of 5 to be shown.
  Exit r = run(testing::image_path("flowserial-sram") + " --usart0-console --keys '@0.2:hello' --time 1.2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Tot:      5"), std::string::npos) << r.out;
}

// A file that fills up, or standard output on a full disk: reported, status 5.
TEST_F(FrontEnd, WriteFailuresAreReported) {
  struct Case {
    std::string args, out, named;
  };
  const std::string console = console_image() + " --time 0.02";
  // On Linux /dev/full opens normally and fails each write with "no space left", so these cases
  // get past creating the file and fail on writing it. The last one needs a USB host scenario so
  // that there is traffic to capture.
  for (const Case& c : {Case{console + " --console /dev/full", "", "/dev/full: write failed"},
                        Case{console + " --trace /dev/full", "", "/dev/full: write failed"},
                        Case{console, "/dev/full", "standard output: write failed"},
                        Case{testing::image_path("usbenum-sdram") + " --usb-host enumerate --usb-pcap /dev/full --time 0.3",
                             "", "/dev/full: write failed"}}) {
    Exit r = run(c.args, c.out);
    EXPECT_EQ(r.status, 5) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << "\n" << r.err;
  }
}

// USART0's CTS held beyond the range of simulated time stays held.
TEST_F(FrontEnd, CtsHeldBeyondTheEndOfTimeStaysHeld) {
  // A hold time that wrapped round to an early one when converted would release CTS and let text
  // out, so empty output after 0.5 s shows that the line is still held.
  for (const char* until : {"1e7", "1e8", "1e300"}) {
    Exit r = run(testing::image_path("flowserial-sram") + " --usart0-console --usart0-cts-off-until " + until +
                 " --time 0.5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << until;
  }
}

// skeleton returns from main and parks: with no --time the run ends at once, with the
// place it stopped.
TEST_F(FrontEnd, StoppedFirmwareEndsTheRunAtOnce) {
  auto start = std::chrono::steady_clock::now();
  Exit waiting = run(testing::image_path("skeleton-sram") + " --until never");
  Exit plain = run(testing::image_path("skeleton-sram"));
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Ten seconds of host time for both runs together is a loose bound: neither has --time, so what
  // ends them is the front end noticing that the firmware has stopped.
  EXPECT_LT(took.count(), 10);
  // An unmet --until gives 3, as when time runs out; without a condition to miss, the same stop
  // gives 0.
  EXPECT_EQ(waiting.status, 3);
  EXPECT_NE(waiting.err.find("the firmware stopped for good at pc 0x"), std::string::npos) << waiting.err;
  EXPECT_NE(waiting.err.find("before the console showed the --until text"), std::string::npos) << waiting.err;
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "-- Skeleton 1.4 --\n\r");
}

// The front end started with its output to `out`, then `signal` once the console shows.
struct Signalled {
  // The signal that killed the child, or -1 if it exited by itself, so a front end that catches
  // the signal and then exits normally fails the test.
  int signal;
  std::string console, trace;
};

class FrontEndSignal : public FrontEnd, public ::testing::WithParamInterface<int> {
 protected:
  // Ends a ledblink run with `signal` (or, for SIGPIPE, by closing the pipe on its output).
  Signalled end_by(int signal) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    std::string image = testing::image_path("ledblink-sram"), console = (dir / "console").string(),
                trace = (dir / "trace").string();
    pid_t child = fork();
    if (child == 0) {
      dup2(pipe_fds[1], 1);
      // The child must not keep a read end: while it held one, the pipe would still have a reader
      // after the parent closed its own, and no SIGPIPE would come.
      close(pipe_fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      std::string exe = front_end().string();
      execl(exe.c_str(), exe.c_str(), image.c_str(), "--console", console.c_str(), "--trace", trace.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test process.
      _exit(127);
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early,
    // instead of blocking for ever.
    close(pipe_fds[1]);
    char buffer[64];
    EXPECT_GT(read(pipe_fds[0], buffer, sizeof buffer), 0);  // the banner has come
    // For SIGPIPE the child dies at its next write to the pipe. For the other signals the read end
    // stays open until the child has been waited for, so that a SIGPIPE cannot end it first.
    if (signal == SIGPIPE) close(pipe_fds[0]);
    else kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    if (signal != SIGPIPE) close(pipe_fds[0]);
    // The files are read after waitpid, when the child can write nothing more.
    return {WIFSIGNALED(status) ? WTERMSIG(status) : -1, slurp(console), slurp(trace)};
  }
};

// Whatever ends the run, the console copy and the trace are written whole.
TEST_P(FrontEndSignal, OutputsAreWrittenWhole) {
  Signalled s = end_by(GetParam());
  EXPECT_EQ(s.signal, GetParam());
  const std::string banner = "-- Ledblink 1.4 --";
  ASSERT_FALSE(s.console.empty());
  // The signal may arrive partway through the banner, so the shorter length counts: a console of
  // "-- Led" is compared with the banner's first 6 characters, a longer one with all 18.
  EXPECT_EQ(s.console.substr(0, banner.size()), banner.substr(0, s.console.size())) << s.console;
  ASSERT_FALSE(s.trace.empty());
  // A trace that ends in a newline has no line cut short.
  EXPECT_EQ(s.trace.back(), '\n');
}

// sigabbrev_np, from glibc, gives TERM, INT and PIPE, which suit test names: those may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, FrontEndSignal, ::testing::Values(SIGTERM, SIGINT, SIGPIPE),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// make run's last step names the images there are when asked for one that is not.
TEST_F(FrontEnd, RunOfAnUnknownProgramNamesThePrograms) {
  std::string cmd = std::string("cd ") + QN48_SOURCE_DIR + " && QN48_IMAGES=" + QN48_IMAGE_DIR +
                    " tools/run nosuch sram >/dev/null 2>" + (dir / "err").string();
  int status = std::system(cmd.c_str());
  std::string err = slurp(dir / "err");
  // std::system returns a wait status, from which the exit code has to be unpacked.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(err.find("no image nosuch-sram"), std::string::npos) << err;
  for (const char* image : {"ledblink-sram", "usbenum-sdram", "timekeeper-norflash"})
    EXPECT_NE(err.find(image), std::string::npos) << image << " in " << err;
  EXPECT_EQ(err.find("startup-sram"), std::string::npos) << "test images are not programs: " << err;
}

// The front end on a pseudo-terminal, as a user at a terminal runs it.
class AtTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // A skip here keeps the test body from running, but TearDown still runs and relies on master
    // being negative to leave at once.
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave_name = ptsname(master);
    slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);  // keeps its settings past the child
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    if (master < 0) return;
    // A result of 0 means the child is still running. If the test has already waited for it,
    // waitpid gives -1 and nothing is killed, as the pid may by then belong to another process.
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(slave);
    close(master);
  }

  // The front end with the terminal as its controlling terminal and standard streams.
  void start(const std::vector<std::string>& args) {
    std::vector<std::string> words{front_end().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, so `words` must not change from here until execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // TIOCSCTTY needs a session leader without a controlling terminal, which setsid makes of the
      // child. Without it a typed Ctrl-C would not reach the front end as SIGINT.
      setsid();
      int tty = open(slave_name.c_str(), O_RDWR);
      ioctl(tty, TIOCSCTTY, 0);
      for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // Reads the terminal until `text` appears in what it shows from now on.
  bool shows(const std::string& text, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Each call starts empty, and whatever a read brings after the match is dropped, so the next
    // call must wait for text still to come.
    std::string seen;
    while (seen.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{master, POLLIN, 0};
      // The time left is checked before poll, for which a negative timeout means waiting without
      // limit. As the fixture holds the slave open, a front end that has died shows up as this
      // timeout, not as a read error.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // ASSERT returns from this helper only; the test goes on after a failed write, with the failure
  // recorded.
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  int master = -1, slave = -1;
  std::string slave_name;
  termios before{};
  pid_t child = -1;
};

TEST_F(AtTerminal, KeysAsTypedEnterAsReturnAndCtrlCRestoresTheTerminal) {
  // The terminal has to start with echo and line editing on, or finding them off later would prove
  // nothing about the front end.
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_lflag & ICANON);
  start({testing::image_path("timekeeper-sram")});
  ASSERT_TRUE(shows("Choice? "));
  termios during{};
  // Terminal settings belong to the device, so the test's own descriptor sees what the child has
  // set.
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
  // With ISIG left on, the terminal itself turns the 0x03 typed below into SIGINT.
  EXPECT_TRUE(during.c_lflag & ISIG);
  type("s");
  EXPECT_TRUE(shows("Enter alarm time: "));
  type("7");
  // The whole prompt must appear again with the digit; an echoed 7 alone would not match.
  EXPECT_TRUE(shows("Enter alarm time: 7"));
  type("\r");  // leaves the entry only as a carriage return
  EXPECT_TRUE(shows("Choice? "));
  type("\x03");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child has to die of SIGINT, not exit with a status, and still have put the settings back
  // by then.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // VMIN sets how many characters a read waits for when line editing is off, so it is compared
  // separately from the flags.
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(Escapes, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Doubled backslashes reach unescape as single ones. In the second case "\be" is a backspace
  // followed by the letter e.
  for (Case c : {Case{"plain", "plain"}, Case{"a\\nb\\rc\\td\\be", "a\nb\rc\td\be"}, Case{"\\e[0m", "\x1B[0m"},
                 Case{"\\x41\\x7e\\\\", "A~\\"}}) {
    std::string error;
    EXPECT_EQ(unescape(c.in, error), c.out) << c.in;
  }
  // In turn: one hex digit where \x takes two, two characters that are not hex, a backslash with
  // nothing after it, and an unknown letter. Each must give no result and also fill in `error`.
  for (const char* bad : {"\\x4", "\\xZZ", "end\\", "\\q"}) {
    std::string error;
    EXPECT_FALSE(unescape(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace qn48sim
