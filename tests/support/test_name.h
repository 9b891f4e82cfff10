// The running test's name, for the names of its own files and directories.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace test_support {

// "Name", or "Suite_Name" with the suite.
inline std::string running_test_name(bool with_suite = false) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "no_test";
  std::string name = info->name();
  return with_suite ? std::string(info->test_suite_name()) + "_" + name : name;
}

}  // namespace test_support
