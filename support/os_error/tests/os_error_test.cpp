/*
 * Checks the message-then-code format for a raw errno value and for a system error_code.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "support/os_error.hpp"

TEST(OsError, SystemMessageThenCode) {
  EXPECT_EQ(support::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(support::os_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}
