#pragma once
// Test helper for the JSON coding helpers' errors.
#include "VornixCore/json/JsonCoding.h"

#include <gtest/gtest.h>

namespace vornix::test {

// Runs fn and returns the CodingError it throws; fails the test when it throws none.
template <class F>
json::CodingError catchCodingError(F&& fn)
{
    try {
        fn();
    } catch (const json::CodingError& e) {
        return e;
    }
    ADD_FAILURE() << "no CodingError thrown";
    return json::CodingError(json::CodingError::Kind::typeMismatch, "", "");
}

} // namespace vornix::test
