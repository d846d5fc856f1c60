/*
 * Checks duration text across every unit, including fraction trimming and clamping, and that an
 * installed sink gets only records the max level allows, already formatted.
 */
#include "logging/log.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, PicksLargestUnitAndTrimsFraction) {
  struct Case {
    std::chrono::nanoseconds span;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "0ns"},          {800ns, "800ns"},         {1500ns, "1.5µs"},
      {12'034'000ns, "12.034ms"}, {1'500'000'000ns, "1.5s"}, {2s, "2s"},
      {1'000'000'001ns, "1.000000001s"}, {-5ns, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::format_duration(c.span), c.text) << c.span.count();
}

TEST(Logging, SinksReceiveEnabledRecordsOnly) {
  std::vector<std::string> seen;
  logging::set_sinks({[&](const logging::Record& r) { seen.push_back(std::string(r.target) + "|" + std::string(r.message)); }});
  logging::set_max_level(logging::Level::Info);
  logging::info("vostrane", "optimize {} with quality {}", "a.png", 85);
  logging::debug("vostrane", "hidden");
  // The sink holds `seen` by reference, so the default sink goes back before the assertions. An
  // early return from ASSERT_EQ then cannot leave the logger calling into a destroyed vector.
  logging::set_sinks({logging::write_to_stderr});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "vostrane|optimize a.png with quality 85");
}

}  // namespace
