/*
 * Takes a HEX file and a serial device from the command line, writes the image to the target and
 * turns the outcome into a process exit status. RunFlasher does the work in a fixed order: parse,
 * load and check the image, open the port, run the update, drain and close the port, report. The
 * update itself runs in firmware::IspProcedure, which talks to the port through SerialIspLink;
 * handlers hung on the link and the port bring progress, log lines, interrupts and the loss of the
 * port back here. They share two flags, portLost and interrupted, which together with the
 * procedure's result decide the exit status.
 */
#include "tools/flasher/flasher.h"

#include <algorithm>
#include <cinttypes>
#include <memory>

#include "firmware/firmware_image.h"
#include "firmware/isp.h"
#include "platform/clock.h"
#include "platform/polled_serial.h"
#include "tools/flasher/serial_isp_link.h"
#include "tools/console_text.h"

namespace flasher {

namespace {

// Filled by ParseArgs. After a successful parse without help, both texts have been taken from the
// command line; with help set, either may still be empty.
struct Options {
  bool help = false, quiet = false, verbose = false;
  std::string hexFile, device;
};

// Words for a failed load. RunFlasher asks only when the code is not kHexOk, so success has no
// case of its own and would read as an unknown error.
const char* LoadFailure(int code) {
  switch (code) {
    case firmware::kHexNoEndRecord:
      return "it has no end-of-file record (the file is cut short or is not an Intel HEX file)";
    case firmware::kHexBeyondImage:
      return "a data record lies beyond the 2 MiB image";
    case firmware::kHexBadExtAddress:
      return "an extended linear address above 0x0801: the file is not built for this device's flash";
    case firmware::kHexOpenFailed:
      return "the file cannot be opened";
    default:
      return "unknown load error";
  }
}

// Options and positional arguments may be mixed, so "fw.hex -q COM3" parses like "-q fw.hex COM3".
// A lone "-" counts as positional. On failure *error holds the reason and *o may be partly filled.
// An unknown option fails the parse even beside --help.
bool ParseArgs(const std::vector<std::string>& args, Options* o, std::string* error) {
  bool options = true;
  std::size_t positional = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      // Only the first "--" is swallowed. What follows is positional, even a file name that starts
      // with a dash or a second "--".
      options = false;
    } else if (options && (a == "-h" || a == "--help")) {
      o->help = true;
    } else if (options && (a == "-q" || a == "--quiet")) {
      o->quiet = true;
    } else if (options && (a == "-v" || a == "--verbose")) {
      o->verbose = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      error->assign("unknown option ").append(a);
      return false;
    } else {
      // The HEX file, then the serial device.
      if (positional == 0) o->hexFile = a;
      if (positional == 1) o->device = a;
      // Counts past two without storing the text, so that a third argument is reported below as
      // one too many.
      ++positional;
    }
  }
  // Comes before the count, so that --help works without a file and a device.
  if (o->help) return true;
  if (positional != 2) {
    error->assign(positional < 2 ? "a HEX file and a serial device are needed" : "too many arguments");
    return false;
  }
  return true;
}

// Progress shown while blocks go out: one redrawn line on a terminal,
// otherwise a line at every tenth of the image.
class ProgressView {
 public:
  // Keeps a reference to io, which must therefore outlive the view.
  ProgressView(const FlasherIo& io, bool quiet) : io_(io), quiet_(quiet) {}
  void update(const firmware::IspProgress& p) {
    // An empty range would make span zero and the percentage a division by zero.
    if (quiet_ || p.imageEnd <= p.imageMin) return;
    // The last block may reach past ImageEnd when the image does not start on
    // a block boundary.
    const uint64_t span = p.imageEnd - p.imageMin;
    // Counts on offset not lying below imageMin, as the subtraction is unsigned. Example: an image
    // at 0x4000..0x4190 has a span of 400; at offset 0x4180 done is 384, which gives 96 % and, of
    // 30 places, 28 filled. At 0x4200 done is held at 400, so the bar ends at 100 %.
    const uint64_t done = std::min<uint64_t>(p.offset - p.imageMin, span);
    const unsigned pct = static_cast<unsigned>(done * 100 / span);
    if (io_.progressBar) {
      constexpr int kWidth = 30;
      char bar[kWidth + 1];
      const int fill = static_cast<int>(pct * kWidth / 100);
      for (int i = 0; i < kWidth; ++i) bar[i] = i < fill ? '#' : '.';
      bar[kWidth] = 0;
      tools::Printf(io_.err, "\r[%s] %3u%%  %" PRIu32 "/%" PRIu32 " blocks verified, %" PRIu32 " retries, %" PRIu32
                            " given up ",
                   bar, pct, p.blocksVerified, p.blocksTotal, p.retries, p.blocksGivenUp);
      (void)std::fflush(io_.err);
      // The line has no newline yet; other output has to go through breakLine() first.
      open_ = true;
    } else if (pct / 10 > lastTenth_) {
      // Nothing is shown below 10 %. A jump over several tenths, say from 8 % to 31 %, gives one
      // line, not three.
      lastTenth_ = pct / 10;
      tools::Printf(io_.err, "progress: %3u%% (%" PRIu32 "/%" PRIu32 " blocks verified, %" PRIu32 " retries)\n", pct,
                   p.blocksVerified, p.blocksTotal, p.retries);
    }
  }
  // Ends the redrawn line before other output.
  void breakLine() {
    // Does nothing when no bar is open, so callers may call it before any output without leaving
    // blank lines.
    if (open_) tools::Write(io_.err, "\n");
    open_ = false;
  }

 private:
  const FlasherIo& io_;
  bool quiet_;
  bool open_ = false;
  unsigned lastTenth_ = 0;
};

}  // namespace

// The statuses are repeated here by hand; a change to what RunFlasher returns needs a change here
// too.
std::string UsageText() {
  return "Usage: qor-flash [options] FIRMWARE.hex DEVICE\n"
         "\n"
         "Writes the device's firmware from an Intel HEX file over the serial port DEVICE\n"
#ifdef _WIN32
         "(e.g. COM3) at 19200 baud 8N2: brings the boot loader into ISP mode,\n"
#else
         "(e.g. /dev/ttyUSB0) at 19200 baud 8N2: brings the boot loader into ISP mode,\n"
#endif
         "erases, writes every 128-byte block and reads it back to verify it, then starts\n"
         "the new application.\n"
         "\n"
         "Options:\n"
         "  -q, --quiet     no progress output; only the summary and errors\n"
         "  -v, --verbose   also show the update's own progress lines and retries\n"
         "  -h, --help      show this text\n"
         "\n"
         "Ctrl-C stops the update between two blocks; the target then stays in ISP\n"
         "mode with a partly written image (run qor-flash again).\n"
         "\n"
         "Exit status:\n"
         "  0  every block was written and verified, and the run command was sent\n"
         "  2  wrong command line\n"
         "  3  the HEX file cannot be read or is not a usable Intel HEX file\n"
         "  4  the file is not a firmware image of this device (header signatures);\n"
         "     an image that does not start at offset 0x4000 only gives a warning\n"
         "  5  the target did not enter ISP mode (no answer within 10 seconds)\n"
#ifdef _WIN32
         "  6  cancelled by Ctrl-C, Ctrl-Break or the closing of the console window\n"
#else
         "  6  cancelled by Ctrl-C, SIGTERM or SIGHUP\n"
#endif
         "  7  some blocks could not be verified after their retries (the run command\n"
         "     was sent anyway, as the device's own update does; the boot loader starts\n"
         "     the application only if the image's length and checksum hold)\n"
         "  8  the serial port cannot be opened\n"
         "  9  the serial port went away during the update\n";
}

// Runs one whole update and returns the exit status. io.port and io.clock may be null, in which
// case the system's own are used; io.interrupt may be null as well. Results go to io.out, while
// progress, warnings and errors go to io.err.
int RunFlasher(const std::vector<std::string>& args, const FlasherIo& io) {
  Options o;
  std::string error;
  if (!ParseArgs(args, &o, &error)) {
    tools::Printf(io.err, "qor-flash: %s\nTry 'qor-flash --help' for more information.\n", error.c_str());
    return kExitUsage;
  }
  if (o.help) {
    tools::Write(io.out, UsageText());
    return kExitOk;
  }

  // The image: load, check, stamp.
  auto image = std::make_unique<firmware::FirmwareImage>();
  const int load = image->LoadHexFile(o.hexFile);
  // Called even after a failed load, with the load code passed along; prep is read only once the
  // load is known to have succeeded.
  const firmware::PrepareResult prep = firmware::PrepareLoadedImage(*image, load);
  if (load != firmware::kHexOk) {
    tools::Printf(io.err, "qor-flash: cannot use %s: %s (%s, load result %d)\n", o.hexFile.c_str(), LoadFailure(load),
                 firmware::kTextLoadHexError, load);
    return kExitBadFile;
  }
  if (prep.romAddressWarning)
    tools::Printf(io.err, "qor-flash: warning: the image starts at offset 0x%" PRIX32 ", not at 0x%" PRIX32
                         " (%s); going on\n",
                 image->ImageMin(), firmware::kExpectedImageMin, firmware::kTextRomAddressError);
  // Decided before the port is opened, so a file for something else ends the run with the target
  // untouched.
  if (!prep.signaturesOk) {
    tools::Printf(io.err, "qor-flash: %s is not a firmware image of this device: the header signatures are missing (%s)\n",
                 o.hexFile.c_str(), firmware::kTextInvalidFirmware);
    return kExitBadImage;
  }
  if (prep.checksumFieldNotZero)
    tools::Printf(io.err, "qor-flash: warning: the header's checksum field (image bytes 32..35) holds 0x%08" PRIX32
                         " in %s, not 0; the checksum is stamped over it as it is, and a boot loader that sums the "
                         "header with that field as 0 (as qor-gauge-sim's does) will refuse to start the image; "
                         "going on\n",
                 prep.fileChecksumField, o.hexFile.c_str());
  // ImageEnd is exclusive: 0x4000..0x4190 makes 400 bytes.
  const uint32_t length = image->ImageEnd() - image->ImageMin();
  if (!o.quiet)
    tools::Printf(io.err, "image: %s, offsets 0x%" PRIX32 "..0x%" PRIX32 ", %" PRIu32 " bytes, checksum 0x%08" PRIX32 "\n",
                 o.hexFile.c_str(), image->ImageMin(), image->ImageEnd(), length,
                 image->word(image->ImageMin() + firmware::kHeaderChecksumOffset));

  // The port.
  std::unique_ptr<platform::PolledSerialPort> systemPort;
  // systemPort only owns the port made here; a port from io stays the caller's. The code below
  // uses the reference in both cases.
  if (!io.port) systemPort = platform::NewSystemSerialPort();
  platform::PolledSerialPort& port = io.port ? *io.port : *systemPort;
  if (!port.start(o.device, &error)) {
    tools::Printf(io.err, "qor-flash: %s\n", error.c_str());
    return kExitPortOpen;
  }

  platform::SystemClock systemClock;
  platform::Clock& clock = io.clock ? *io.clock : systemClock;
  SerialIspLink link(port, clock);
  firmware::IspProcedure isp(link);
  ProgressView view(io, o.quiet);
  bool portLost = false, interrupted = false;

  // The flag outranks the procedure's result further down; the cancel makes the procedure stop.
  port.onGone = [&] {
    portLost = true;
    isp.CancelButtonClick();
  };
  link.onEvents = [&] {
    // After the port is gone an interrupt no longer counts, so the run is told as a lost port.
    if (io.interrupt && io.interrupt->load() && !portLost) {
      if (!interrupted) {
        view.breakLine();
        tools::Printf(io.err, "qor-flash: interrupted; stopping after the current step\n");
      }
      // Keeps the message above to a single showing, though the cancel is repeated at each call.
      interrupted = true;
      isp.CancelButtonClick();  // again and again: the mode wait clears it when it starts
    }
  };
  link.onProgress = [&](const firmware::IspProgress& p) { view.update(p); };
  link.onLog = [&](const std::string& line) {
    // Tested before quiet, so with both -q and -v the log lines still appear. Without -v only two
    // known lines are reworded, found by comparing the whole text; the others are dropped.
    if (o.verbose) {
      view.breakLine();
      tools::Printf(io.err, "  %s\n", line.c_str());
      return;
    }
    if (o.quiet) return;
    if (line == firmware::kTextWaitIspMode)
      tools::Printf(io.err, "waiting for the target to enter ISP mode (up to 10 s)...\n");
    else if (line == firmware::kTextInIspMode)
      tools::Printf(io.err, "target is in ISP mode; erasing, writing and verifying\n");
  };
  link.onMessage = [&](const std::string& text) {
    // The bar's line is ended even when the message itself is not shown.
    view.breakLine();
    if (o.verbose) tools::Printf(io.err, "  [%s]\n", text.c_str());
  };

  const uint32_t t0 = clock.millis();
  firmware::IspReport rep;
  // An interrupt that came before this point, for instance while the port was being opened, ends
  // the run without IspUpdate being called.
  if (io.interrupt && io.interrupt->load()) {
    interrupted = true;
    rep.result = firmware::IspResult::Cancelled;
  } else {
    if (!o.quiet) tools::Printf(io.err, "probing the target on %s\n", o.device.c_str());
    rep = isp.IspUpdate(*image);
  }
  // Taken before the drain below, so the time in the summary covers the update alone.
  const double seconds = (clock.millis() - t0) / 1000.0;
  view.breakLine();
  // The last commands (the run command) leave before the port closes; the
  // port then waits for the device's own buffer too (Windows: FlushFileBuffers).
  constexpr uint32_t kDrainMs = 2000;
  // The wait ends when the output is empty, the port closes or the time is up; only output still
  // pending on an open port gives the warning. Should onGone run during these polls, portLost wins
  // even over a Done result.
  const uint32_t drainStart = clock.millis();
  while (port.isOpen() && port.pendingOutput() > 0 && clock.millis() - drainStart < kDrainMs) port.poll(10);
  if (port.isOpen() && port.pendingOutput() > 0)
    tools::Printf(io.err,
                  "qor-flash: warning: %zu bytes had not left the serial port after %.0f s; the last commands "
                  "(the run command) may not have reached the target\n",
                  port.pendingOutput(), kDrainMs / 1000.0);
  // Only a warning: line errors leave the exit status as it is, since the blocks were judged by
  // their verification.
  if (const platform::LineErrors e = port.lineErrors(); e.total() > 0)
    tools::Printf(io.err, "qor-flash: errors on the line (%s): bytes were lost or garbled; check the cable\n",
                  platform::DescribeLineErrors(e).c_str());
  port.stop();

  const firmware::IspProgress& p = rep.progress;
  // Written even with --quiet. It is left out only when the target never entered ISP mode and
  // nobody interrupted, as there are no blocks to tell of.
  auto summary = [&] {
    tools::Printf(io.out,
                 "blocks: %" PRIu32 " of %" PRIu32 " verified, %" PRIu32 " retries, %" PRIu32
                 " given up; %" PRIu32 " bytes in %.1f s\n",
                 p.blocksVerified, p.blocksTotal, p.retries, p.blocksGivenUp, length, seconds);
  };

  // Comes before the switch because the cancel sent by onGone would otherwise make a lost port
  // look like a user's cancel.
  if (portLost) {
    summary();
    tools::Printf(io.err, "qor-flash: the serial port %s went away during the update; the target holds a partly "
                         "written image\n", o.device.c_str());
    return kExitPortLost;
  }
  switch (rep.result) {
    case firmware::IspResult::NotInIspMode:
      // An interrupt during the wait for ISP mode can end with this result too; it is then
      // reported as cancelled, not as a silent target.
      if (interrupted) break;
      tools::Printf(io.err, "qor-flash: the target did not enter ISP mode (%s): no answer to the probe, nor to "
                           "10 seconds of probes; nothing was erased\n", firmware::kTextNotInIspMode);
      return kExitNoIspMode;
    case firmware::IspResult::Done:
      summary();
      // Done means that the procedure ran to its end, not that every block holds. An interrupt
      // that came too late to stop it is not looked at here.
      if (p.blocksGivenUp > 0) {
        tools::Printf(io.err, "qor-flash: %" PRIu32 " block%s could not be verified after their retries; the run "
                             "command was sent anyway, but the boot loader may refuse the image or the application "
                             "may not work: run qor-flash again\n",
                     p.blocksGivenUp, p.blocksGivenUp == 1 ? "" : "s");
        // Lists at most the first eight offsets, as in "0x4080, 0x4200"; a ninth or later one
        // shows only as ", ...".
        std::string where;
        for (std::size_t i = 0; i < rep.unverifiedBlocks.size() && i < 8; ++i) {
          // The longest piece, ", 0x" with eight digits and the terminator, takes 13 bytes.
          char b[16];
          std::snprintf(b, sizeof b, "%s0x%" PRIX32, i ? ", " : "", rep.unverifiedBlocks[i]);
          where += b;
        }
        if (rep.unverifiedBlocks.size() > 8) where += ", ...";
        if (!where.empty()) tools::Printf(io.err, "qor-flash: unverified blocks at image offsets %s\n", where.c_str());
        return kExitGivenUp;
      }
      tools::Printf(io.out, "update complete: every block verified; the run command was sent\n");
      return kExitOk;
    // These three, and an interrupted NotInIspMode, share the cancelled ending below.
    case firmware::IspResult::Cancelled:
    case firmware::IspResult::Busy:
    case firmware::IspResult::NotReady:
      break;
  }
  summary();
  tools::Printf(io.err, "qor-flash: cancelled%s\n",
               p.blocksVerified ? "; the target stays in ISP mode with a partly written image" : "");
  return kExitCancelled;
}

}  // namespace flasher
