#include "view_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Natural order: numbers by their value, then as bytes.
TEST(ViewOrder, NaturalOrderTakesNumbersByTheirValue) {
  struct Case {
    const char* before;
    const char* after;
  };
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

}  // namespace
