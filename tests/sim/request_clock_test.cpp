// A request is charged its line time from its first byte, however the bytes
// were cut into pieces on their way to the simulated probe; a piece that comes
// after the line fell silent takes its own time from its arrival.
#include "sim/request_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorv {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Piece {
  milliseconds at;
  std::size_t bytes;
};

struct Case {
  const char* name;
  std::vector<Piece> pieces;
  std::uint32_t speed;
  microseconds expectedEnd;  // after the clock's origin
};

class RequestClockCases : public ::testing::TestWithParam<Case> {};

TEST_P(RequestClockCases, EndsOneLineTimeAfterTheFirstByte) {
  const Case& c = GetParam();
  const RequestClock::TimePoint origin{};
  RequestClock clock;
  for (const Piece& piece : c.pieces) clock.Arrived(origin + piece.at, piece.bytes, c.speed);
  EXPECT_EQ(clock.Complete() - origin, c.expectedEnd);
}

// 1,152 bytes at 115200 bit/s take 100 ms on the line.
INSTANTIATE_TEST_SUITE_P(
    Pieces, RequestClockCases,
    ::testing::Values(
        Case{"OnePiece", {{milliseconds(0), 1152}}, 115200, microseconds(100'000)},
        // A bridge forwards the request in two pieces 5 ms apart: still 100 ms from the first.
        Case{"TwoPiecesCloseTogether",
             {{milliseconds(0), 576}, {milliseconds(5), 576}},
             115200,
             microseconds(100'000)},
        Case{"ManySmallPieces",
             {{milliseconds(0), 288},
              {milliseconds(1), 288},
              {milliseconds(2), 288},
              {milliseconds(3), 288}},
             115200,
             microseconds(100'000)},
        // A bridge slower than the line: the last piece still takes its time.
        Case{"LastPieceLaterThanTheLineTime",
             {{milliseconds(0), 576}, {milliseconds(150), 576}},
             115200,
             microseconds(200'000)},
        // The sync pair, then 300 ms later the ping (9 bytes at 9600 bit/s: 9,375 us).
        Case{"PingAfterTheSyncBytes",
             {{milliseconds(0), 2}, {milliseconds(300), 9}},
             9600,
             microseconds(309'375)},
        // Input that drew no answer long ago is not part of this request.
        Case{"StaleInputForgotten",
             {{milliseconds(0), 1152}, {milliseconds(2000), 1152}},
             115200,
             microseconds(2'100'000)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RequestClock, StartsAfreshAfterEachRequest) {
  const RequestClock::TimePoint origin{};
  RequestClock clock;
  clock.Arrived(origin, 1152, 115200);
  (void)clock.Complete();
  clock.Arrived(origin + milliseconds(300), 96, 9600);
  EXPECT_EQ(clock.Complete() - origin, milliseconds(400));
}

}  // namespace
}  // namespace quorv
