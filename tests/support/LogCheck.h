/*
 * Wraps the capture's substring search in gtest results for use inside EXPECT_TRUE or ASSERT_TRUE.
 */
#pragma once
// Checks of log lines through a per-test capture: the failure message lists what was logged.
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace vornix::test {

inline ::testing::AssertionResult logged(const platform::LogCapture& capture, const QString& fragment)
{
    if (capture.contains(fragment)) {
        return ::testing::AssertionSuccess();
    }
    // The dump locks anew after the search, so it can list a line that arrived in between.
    return ::testing::AssertionFailure() << "no line contains \"" << fragment.toStdString() << "\"; logged:\n"
                                         << capture.dump().toStdString();
}

// Covers only lines captured up to this call; for work on another thread, first wait for something
// logged after it.
inline ::testing::AssertionResult notLogged(const platform::LogCapture& capture, const QString& fragment)
{
    if (!capture.contains(fragment)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "a line contains \"" << fragment.toStdString() << "\"; logged:\n"
                                         << capture.dump().toStdString();
}

} // namespace vornix::test
