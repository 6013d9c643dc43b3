// Helpers of the time value tests: exception text checks and a pinned machine time zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

// Runs `stmt`, expects it to throw `type` whose what() equals `text`.
#define EXPECT_THROW_MSG(stmt, type, text)                           \
  do {                                                               \
    bool thrown_ = false;                                            \
    try {                                                            \
      stmt;                                                          \
    } catch (const type& e_) {                                       \
      thrown_ = true;                                                \
      EXPECT_EQ(std::string(e_.what()), std::string(text)) << #stmt; \
    }                                                                \
    EXPECT_TRUE(thrown_) << #stmt << " did not throw " #type;        \
  } while (false)

namespace timevalues_test {

// Sets TZ for the lifetime of the object and restores the previous zone afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = std::string(old);
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Central European rules: +01:00, +02:00 from the last Sunday of March 01:00 UTC to the last
// Sunday of October 01:00 UTC.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// US Eastern rules: -05:00, -04:00 from the second Sunday of March to the first Sunday of November.
inline constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";
// A fixed +05:30 zone.
inline constexpr const char* kPlus0530 = "<+0530>-5:30";

}  // namespace timevalues_test
