// The two text readers on mutated input: they never throw, and whatever they accept writes back
// to a text that reads as the same value.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/DateTime.h"
#include "timevalues/TimeSpan.h"

using timevalues::DateTime;
using timevalues::TimeSpan;

namespace {

// Replaces, inserts or deletes a few characters, drawing from characters the grammars use.
std::string Mutate(std::string text, std::mt19937& rng) {
  // Besides grammar characters the set holds a control byte and 0xff, which is negative where char
  // is signed and so tests the character classification.
  static const std::string alphabet = "0123456789-+:./TZz \t\x01\xff";
  std::uniform_int_distribution<int> edits(1, 3);
  for (int n = edits(rng); n > 0; --n) {
    // An empty text needs its own branch, because size() - 1 would wrap round to a huge index.
    const size_t at = text.empty() ? 0 : std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
    const char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
      case 0:
        if (!text.empty()) text[at] = c;
        break;
      // Insertion also works on an empty text, at position 0. Otherwise it goes before an existing
      // character, so nothing is ever appended at the end.
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default:
        if (!text.empty()) text.erase(at, 1);
        break;
    }
  }
  return text;
}

TEST(ReadersTest, MutatedSpanTextNeverThrowsAndAcceptedTextRoundTrips) {
  const std::vector<std::string> seeds = {"1.02:03:04.5000000", "-00:00:01", "10675199.02:48:05.4775807", "10", "1:2"};
  // A fixed seed repeats the same sequence on each run with the same standard library, so a
  // failing text can be reproduced.
  std::mt19937 rng(12345);
  for (int i = 0; i < 20'000; ++i) {
    const std::string text = Mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
    TimeSpan value;
    bool ok = false;
    ASSERT_NO_THROW(ok = TimeSpan::TryParse(text, value)) << text;
    // Rejection is a valid outcome for mutated text; only accepted values go on to the second
    // check.
    if (!ok) continue;
    TimeSpan back;
    // The value's own text is read back, not the mutated input, which may be a looser spelling of
    // the same span.
    ASSERT_TRUE(TimeSpan::TryParse(value.ToString(), back)) << text;
    ASSERT_EQ(back, value) << text;
  }
}

TEST(ReadersTest, MutatedDateTextNeverThrowsAndAcceptedTextRoundTrips) {
  timevalues_test::ScopedTimeZone zone(timevalues_test::kCentralEurope);
  // Two seeds sit at the ends of the calendar, where a small edit can move the instant outside it.
  const std::vector<std::string> seeds = {"2024-07-01T12:34:56.1234567Z", "9999-12-31T23:59:59.9999999",
                                          "0001-01-01T00:00:00+01:00", "07/01/2024 12:34:56",
                                          "2024-10-27T02:30:00-05:00"};
  std::mt19937 rng(54321);
  for (int i = 0; i < 20'000; ++i) {
    const std::string text = Mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
    DateTime value;
    bool ok = false;
    ASSERT_NO_THROW(ok = DateTime::TryParse(text, value)) << text;
    if (!ok || value.Kind() == timevalues::DateTimeKind::Local) continue;  // local wall times may repeat
    DateTime back;
    ASSERT_TRUE(DateTime::TryParse(value.ToRoundTripString(), back)) << text;
    // Ticks and kind are compared separately because equality of DateTime ignores the kind, so a
    // lost Z would go unnoticed.
    ASSERT_EQ(back.Ticks(), value.Ticks()) << text;
    ASSERT_EQ(back.Kind(), value.Kind()) << text;
  }
}

}  // namespace
