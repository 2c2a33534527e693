#pragma once

#include "platform/StringTables.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvo::test {

// Each case starts from the compiled-in tables and an empty in-memory standard store, so no
// language pick or override carries over from another case.
class StringBundleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::setStandard(std::make_shared<UserDefaults>());
        StringTables::resetForTesting();
    }
    void TearDown() override
    {
        StringTables::resetForTesting();
        UserDefaults::setStandard(nullptr);
    }
};

} // namespace orvo::test
