// What quorvctl prints: texts from the probe, the user and the system reach
// the terminal with their control characters escaped, and the --json
// document's exit status is the one the process ends with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "cli/console.h"
#include "cli/interruption.h"
#include "cli/outcome_record.h"
#include "cli/port_listing.h"
#include "cli/report_file.h"
#include "cli/text_output.h"
#include "link/port_catalogue.h"
#include "tests/support/fake_tty_class.h"
#include "tests/support/in_child.h"

namespace quorv {
namespace {

TEST(PrintableTest, EscapesControlCharactersAndBrokenUtf8Only) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"12345678", "12345678"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
      {"line\nnext\r", "line\\x0Anext\\x0D"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tdel\x7f", "tab\\x09del\\x7F"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},  // a Windows port name reads as given
      {"/home/j\xc3\xbcrgen/\xe2\x82\xac", "/home/j\xc3\xbcrgen/\xe2\x82\xac"},  // UTF-8 stays
      {"csi\xc2\x9b"
       "2J",
       "csi\\xC2\\x9B2J"},  // a C1 control, as UTF-8
      {"\x9b"
       "2J",
       "\\x9B2J"},  // a C1 control, as a lone byte
      {"cut\xe2\x82", "cut\\xE2\\x82"},
      {"\xc0\xaf overlong", "\\xC0\\xAF overlong"},
      {"\xed\xa0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
      {"\xff\xfe", "\\xFF\\xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(cli::Printable(c.text), c.shown);
    // Once printable, a text stays as it is: escaping twice does no harm.
    EXPECT_EQ(cli::Printable(c.shown), c.shown);
  }
  EXPECT_EQ(cli::PrintableLines("port\x1b: ok\nserial \x1b[31m\n"),
            "port\\x1B: ok\nserial \\x1B[31m\n");
}

// `quorvctl ports` with two adapters of one kind and a built-in port: each
// adapter told by its serial number and its stable names, indented below it,
// so that the first word of every line is a name -p takes.
TEST(PortListingTest, TellsTwoAdaptersOfOneKindApart) {
  test::FakeTtyClass sys;
  sys.Tty("ttyS0", "platform/serial8250/port.0", "4\n");
  for (const char* n : {"0", "1"}) {
    const std::string usb = std::string("pci0/usb1/1-") + n;
    sys.UsbDevice(usb, "FT232R USB UART", "0403", "6001", std::string("A10K2XY") + n);
    sys.Tty(std::string("ttyUSB") + n, usb + "/1-" + n + ":1.0/ttyUSB" + n);
    sys.SerialLink("by-id", std::string("usb-FTDI_FT232R_USB_UART_A10K2XY") + n + "-if00-port0",
                   std::string("ttyUSB") + n);
    sys.SerialLink("by-path", std::string("pci-0000:00:14.0-usb-0:") + n + ":1.0-port0",
                   std::string("ttyUSB") + n);
  }
  const std::string dev = sys.devDir().string();
  std::string listing = cli::PortListing(ListSerialPortsIn(sys.classDir().string(), dev));
  // The made-up /dev is a longer path than the real one: shown as /dev, and
  // the columns' padding as one space.
  for (auto at = listing.find(dev); at != std::string::npos; at = listing.find(dev, at)) {
    listing.replace(at, dev.size(), "/dev");
  }
  listing = std::regex_replace(listing, std::regex("([^ \\n]) +"), "$1 ");
  EXPECT_EQ(listing,
            "/dev/ttyS0\n"
            "/dev/ttyUSB0 FT232R USB UART, USB 0403:6001, serial A10K2XY0\n"
            "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2XY0-if00-port0\n"
            "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:0:1.0-port0\n"
            "/dev/ttyUSB1 FT232R USB UART, USB 0403:6001, serial A10K2XY1\n"
            "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2XY1-if00-port0\n"
            "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n");
  if (const char* out = std::getenv("QUORV_PORTS_LISTING")) {
    std::FILE* file = std::fopen(out, "w");
    if (file != nullptr) {
      std::fputs(listing.c_str(), file);
      std::fclose(file);
    }
  }
}

// Every line on stderr passes the console, whoever made it up.
TEST(ConsoleTest, LinesRowsAndBarsReachTheTerminalEscaped) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    cli::Console console(file);
    console.Line("tcp://host\x1b[2J:4001: connect failed\nfake line");
    console.Row(0, "/dev/ttyQ\x1b]0;title\x07: erasing");
    console.EndRow(0, "/dev/ttyQ\r: done");
    console.Bar("serial \x1b[31m");
    console.EndBar();
  }
  std::rewind(file);
  std::string written;
  for (int c; (c = std::fgetc(file)) != EOF;) written += static_cast<char>(c);
  std::fclose(file);
  EXPECT_NE(written.find("tcp://host\\x1B[2J:4001: connect failed\\x0Afake line\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("/dev/ttyQ\\x0D: done\n"), std::string::npos) << written;
  EXPECT_NE(written.find("serial \\x1B[31m"), std::string::npos) << written;
  // The console's own control sequences aside, nothing from the texts acts on the terminal.
  EXPECT_EQ(written.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(written.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(written.find("\x1b[31m"), std::string::npos);
  EXPECT_EQ(written.find("\x07"), std::string::npos);
}

// The document's `exit` is the process's exit status, also when a signal
// stopped the run or a report line was lost.
TEST(OutcomeDocumentTest, ExitIsTheStatusTheProcessEndsWith) {
  struct Case {
    const char* what;
    int signal;       // taken while the ports were at work; 0: none
    int portExit;     // the port's own status
    bool reportLost;  // a report line could not be written
    int exit;
  };
  const Case cases[] = {
      {"all passed", 0, 0, false, 0},
      {"a port failed", 0, 4, false, 4},
      {"SIGINT after the port passed", SIGINT, 0, false, 130},
      {"SIGTERM that stopped the port", SIGTERM, 4, false, 143},
      {"SIGHUP", SIGHUP, 0, true, 129},
      {"a report line lost", 0, 0, true, 7},
      {"a report line lost and a port failed", 0, 4, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int child = test::InChild([&c] {
      std::freopen("/dev/null", "w", stdout);
      cli::InstallInterruptHandlers();
      std::vector<cli::PortOutcome> outcomes(1);
      outcomes[0].port = "/dev/ttyQ0";
      if (c.portExit != 0) outcomes[0].failure = cli::MakeFailure(c.portExit, "firmware update");
      {
        const cli::DeferredInterruption deferred;
        if (c.signal != 0) ::raise(c.signal);
        if (c.reportLost) {
          cli::ReportFile report;
          if (!report.Open("/dev/full").empty()) return 200;
          report.Append(cli::ReportLine("update", "station", outcomes[0]));
        }
      }
      const int status = cli::CombinedExit(outcomes);
      const nlohmann::json doc = cli::OutcomeDocument("update", outcomes);
      if (cli::RunExitStatus(status) != doc["exit"]) return 201;
      return doc["exit"].get<int>();
    });
    EXPECT_EQ(child, c.exit) << "200: no /dev/full, 201: the process would exit otherwise";
  }
}

}  // namespace
}  // namespace quorv
