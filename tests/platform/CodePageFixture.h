#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

namespace kestrel::test {

// Puts the ANSI code set back as it was before each test.
class CodePageTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = CodePage::AnsiCodeSet(); }
    void TearDown() override { CodePage::SetAnsiCodeSet(saved_); }
    std::string saved_;
};

}  // namespace kestrel::test
