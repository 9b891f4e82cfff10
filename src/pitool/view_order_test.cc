/*
 * Checks the list order on literal names and on real files with set times and sizes. The name
 * cases need no file, as natural_less and the two name orders look at the text alone. The time and
 * size cases write three files to a scratch folder and add a path that is not created there.
 */
#include "view_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// Natural order: numbers by their value, then as bytes.
TEST(ViewOrder, NaturalOrderTakesNumbersByTheirValue) {
  struct Case {
    const char* before;
    const char* after;
  };
  // "P.PI" against "P0.PI" is settled by bytes, '.' (0x2E) before '0' (0x30), as only one side has
  // a digit there. The last pair is 2^64 and 2^64 + 1, more than a 64-bit integer holds.
  const Case cases[] = {
      {"P2.PI", "P10.PI"},
      {"P9.PI", "P10.PI"},
      {"a/P2.PI", "a/P10.PI"},
      {"P1.PI", "P01.PI"},
      {"P01.PI", "P2.PI"},
      {"IMG2x9a.PI", "IMG2x10.PI"},
      {"P.PI", "P0.PI"},
      {"A10.PI", "B2.PI"},
      {"P00000000000000000000001.PI", "P2.PI"},
      {"P18446744073709551616.PI", "P18446744073709551617.PI"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(natural_less(c.before, c.after)) << c.before << " before " << c.after;
    // Asked the other way round too: a comparison that is true for everything would pass the first
    // check.
    EXPECT_FALSE(natural_less(c.after, c.before)) << c.after << " after " << c.before;
  }
  EXPECT_FALSE(natural_less("P2.PI", "P2.PI"));
}

TEST(ViewOrder, SortsByNameNaturallyAndReversed) {
  const std::vector<std::string> names = {"P10.PI", "P2.PI", "P1.PI", "p3.PI"};
  struct Case {
    ViewOrder order;
    bool reverse;
    std::vector<std::string> want;
  };
  // p3.PI ends both forward lists because 'p' (0x70) is above 'P' (0x50). By name P10.PI precedes
  // P2.PI, as '1' is below '2'.
  const Case cases[] = {
      {ViewOrder::Natural, false, {"P1.PI", "P2.PI", "P10.PI", "p3.PI"}},
      {ViewOrder::Natural, true, {"p3.PI", "P10.PI", "P2.PI", "P1.PI"}},
      {ViewOrder::Name, false, {"P1.PI", "P10.PI", "P2.PI", "p3.PI"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sorted = names;
    sort_view_list(&sorted, c.order, c.reverse);
    EXPECT_EQ(sorted, c.want);
  }
  ViewOrder order;
  EXPECT_TRUE(parse_view_order("mtime", &order));
  EXPECT_EQ(order, ViewOrder::Mtime);
  EXPECT_FALSE(parse_view_order("date", &order));
}

// By the time each file's bytes last changed (not its record's), and by
// size; a file that cannot be asked counts as the oldest and the smallest.
TEST(ViewOrder, SortsByTimeAndSizeAFileThatCannotBeAskedFirst) {
  namespace fs = std::filesystem;
  test_support::ScratchDir scratch("view_order");
  const auto now = fs::file_time_type::clock::now();
  // The newest file is the smallest and the oldest the largest, so sorting by the wrong one of the
  // two keys gives a different list.
  const struct {
    const char* name;
    int hours_ago;
    size_t size;
  } files[] = {{"NEW.PI", 1, 10}, {"OLD.PI", 48, 30}, {"MID.PI", 5, 20}};
  for (const auto& file : files) {
    // The temporary stream closes at the end of this statement, so its write cannot disturb the
    // time set next.
    std::ofstream(scratch.file(file.name), std::ios::binary) << std::string(file.size, 'x');
    fs::last_write_time(scratch.file(file.name), now - std::chrono::hours(file.hours_ago));
  }
  const std::vector<std::string> paths = {scratch.file("NEW.PI"), scratch.file("GONE.PI"),
                                          scratch.file("OLD.PI"), scratch.file("MID.PI")};
  // Sorts a copy, so each call starts from the same unsorted list, then cuts the paths to file
  // names to match the expected lists.
  auto names = [&](ViewOrder order, bool reverse) {
    std::vector<std::string> sorted = paths;
    sort_view_list(&sorted, order, reverse);
    for (std::string& path : sorted) path = fs::path(path).filename().string();
    return sorted;
  };
  const std::vector<std::string> oldest_first = {"GONE.PI", "OLD.PI", "MID.PI", "NEW.PI"};
  EXPECT_EQ(names(ViewOrder::Mtime, false), oldest_first);
  EXPECT_EQ(names(ViewOrder::Mtime, true),
            std::vector<std::string>(oldest_first.rbegin(), oldest_first.rend()));
  EXPECT_EQ(names(ViewOrder::Size, false),
            (std::vector<std::string>{"GONE.PI", "NEW.PI", "MID.PI", "OLD.PI"}));
}

}  // namespace
