// Progress figures and texts, and the equality of states and outcomes.
#include "VornixCore/transfer/TossletRecords.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vornix::transfer;

namespace {

// Sets the byte counts only; the remaining fields, speed among them, keep their defaults.
TossletProgress progress(std::int64_t done, std::int64_t total, std::int64_t overallDone, std::int64_t overallTotal)
{
    TossletProgress p;
    p.bytesSent = done;
    p.bytesTotal = total;
    p.overallBytesSent = overallDone;
    p.overallBytesTotal = overallTotal;
    return p;
}

TEST(TossletRecords, PercentagesAreUnroundedAndZeroForEmptyTotals)
{
    // With both totals at zero a plain division would be 0/0, so the expected result is 0 and not
    // NaN.
    EXPECT_EQ(progress(0, 0, 0, 0).overallPercent(), 0.0);
    // 1023 of 1024 is 99.90234375 percent, which rounding to a whole percent would turn into 100.
    EXPECT_DOUBLE_EQ(progress(0, 0, 1023, 1024).overallPercent(), 1023.0 / 1024.0 * 100.0);
    EXPECT_EQ(progress(0, 0, 512, 1024).overallPercent(), 50.0);
}

TEST(TossletRecords, SpeedTextUsesBinaryUnitsRoundedToNearest)
{
    // The unit is picked from the speed before rounding. 1023.6 is below 1024, so it stays in
    // bytes and prints as 1024 B/s; 1048575 / 1024 is 1023.999, which prints as 1024 KB/s. Only
    // the MB figures carry a decimal.
    const struct {
        double speed;
        const char* text;
    } cases[] = {
        {0, "0 B/s"},           {1023.4, "1023 B/s"},  {1023.6, "1024 B/s"},    {1024, "1 KB/s"},
        {1048575, "1024 KB/s"}, {1048576, "1.0 MB/s"}, {31457280, "30.0 MB/s"},
    };
    for (const auto& c : cases) {
        TossletProgress p;
        p.speedBytesPerSec = c.speed;
        EXPECT_EQ(p.speedFormatted(), QString(c.text)) << c.speed;
    }
}

TEST(TossletRecords, FailedStatesAndOutcomesAreEqualOnlyWithEqualReasons)
{
    EXPECT_NE(TossletTransferState::failed("a"), TossletTransferState::failed("b"));
    EXPECT_EQ(TossletTransferState::failed("a"), TossletTransferState::failed("a"));
    EXPECT_NE(TossletTransferState::cancelled(), TossletTransferState::declined());
    EXPECT_EQ(outcomeFor(TossletTransferState::failed("Connection lost")),
              (TossletTransferRecord::Outcome{TossletTransferRecord::Outcome::Kind::failed, "Connection lost"}));
    EXPECT_NE(outcomeFor(TossletTransferState::failed("x")), outcomeFor(TossletTransferState::failed("y")));
    // A transfer still running has no outcome, so the result is an empty optional.
    EXPECT_FALSE(outcomeFor(TossletTransferState::transferring()).has_value());
    EXPECT_FALSE(TossletTransferState::incomingRequest().isTerminal());
    EXPECT_TRUE(TossletTransferState::declined().isTerminal());
}

} // namespace
