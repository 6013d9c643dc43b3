// DateTime rules: the proleptic Gregorian calendar over ticks, the machine time zone, text forms.
//
// [SECTION] Calendar
// [SECTION] Machine time zone
// [SECTION] Construction and arithmetic
// [SECTION] Text forms
#include "timevalues/DateTime.h"

#include <time.h>

#include <array>

#include <fmt/format.h>

#include "timevalues/Errors.h"
#include "timevalues/TextScan.h"

namespace timevalues {
namespace {

//-----------------------------------------------------------------------------
// [SECTION] Calendar
//-----------------------------------------------------------------------------

constexpr int32_t kDaysPer400Years = 146'097;
// 100 * 365 plus 24 leap days, since the hundredth year is normally not a leap year. Four such
// spans plus the one leap day of year 400 give 146,097.
constexpr int32_t kDaysPer100Years = 36'524;
constexpr int32_t kDaysPer4Years = 1'461;
constexpr int32_t kDaysPerYear = 365;

// Days before each month, normal and leap years.
constexpr std::array<int32_t, 13> kDaysToMonth365 = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Entry m - 1 holds the days before month m and entry m the days up to its end, so a month's
// length is the difference of two neighbours. The thirteenth entry makes this work for December.
constexpr std::array<int32_t, 13> kDaysToMonth366 = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

constexpr const char* kBadDate = "Year, Month, and Day parameters describe an un-representable DateTime.";
constexpr const char* kBadTime = "Hour, Minute, and Second parameters describe an un-representable DateTime.";
constexpr const char* kBadArithmetic = "The added or subtracted value results in an un-representable DateTime.";

bool Leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Ticks of midnight of a date, or -1 when the date does not exist in years 1..9999.
int64_t TryDateToTicks(int64_t year, int64_t month, int64_t day) {
  // The month must be checked before it indexes the tables below.
  if (year < 1 || year > 9999 || month < 1 || month > 12) return -1;
  const auto& days = Leap(year) ? kDaysToMonth366 : kDaysToMonth365;
  if (day < 1 || day > days[month] - days[month - 1]) return -1;
  const int64_t y = year - 1;
  // Whole years before this one, their leap days, then the days within the year. For 1970-01-01, y
  // is 1969: 718,685 + 492 - 19 + 4 = 719,162 days, which times the ticks of a day is
  // UnixEpochTicks.
  const int64_t n = y * kDaysPerYear + y / 4 - y / 100 + y / 400 + days[month - 1] + day - 1;
  return n * TimeSpan::TicksPerDay;
}

// Ticks of a time of day, or -1 outside 00:00:00..23:59:59.
int64_t TryTimeToTicks(int64_t hour, int64_t minute, int64_t second) {
  // A second of 60 is refused, so leap seconds cannot be expressed.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return -1;
  return (hour * 3600 + minute * 60 + second) * TimeSpan::TicksPerSecond;
}

int64_t DateToTicks(int32_t year, int32_t month, int32_t day) {
  const int64_t ticks = TryDateToTicks(year, month, day);
  // Real dates give zero or more ticks, so a negative value can only be the failure mark.
  if (ticks < 0) throw ArgumentOutOfRangeException("", kBadDate);
  return ticks;
}

int64_t TimeToTicks(int32_t hour, int32_t minute, int32_t second) {
  const int64_t ticks = TryTimeToTicks(hour, minute, second);
  if (ticks < 0) throw ArgumentOutOfRangeException("", kBadTime);
  return ticks;
}

void CheckKind(DateTimeKind kind) {
  // The enum has a fixed int32_t base, so a cast can put any 32-bit number into it; this check
  // keeps such values out of a DateTime.
  const auto k = static_cast<int32_t>(kind);
  if (k < 0 || k > 2) throw ArgumentException("Invalid DateTimeKind value.", "kind");
}

int64_t Clamp(int64_t ticks) {
  if (ticks < DateTime::MinTicks) return DateTime::MinTicks;
  if (ticks > DateTime::MaxTicks) return DateTime::MaxTicks;
  return ticks;
}

//-----------------------------------------------------------------------------
// [SECTION] Machine time zone
//-----------------------------------------------------------------------------

struct ZoneOffset {
  // Signed distance from UTC, positive to the east: local time is UTC plus this.
  int64_t ticks = 0;
  bool daylight = false;
};

// Division rounded towards minus infinity. One tick before 1970 must fall in second -1; plain
// division would round it to second 0 and could pick the wrong side of a zone change.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The zone in force at a UTC instant. tzset() picks up a changed TZ environment variable.
ZoneOffset OffsetAtUtc(int64_t utcTicks) {
  tzset();
  const time_t seconds = static_cast<time_t>(FloorDiv(utcTicks - DateTime::UnixEpochTicks, TimeSpan::TicksPerSecond));
  struct tm parts {};
  // When the system cannot convert the instant, it counts as UTC: offset zero, no daylight time.
  if (localtime_r(&seconds, &parts) == nullptr) return {};
  return {static_cast<int64_t>(parts.tm_gmtoff) * TimeSpan::TicksPerSecond, parts.tm_isdst > 0};
}

// The offset of a local wall time. A wall time that occurs twice (clocks turned back) or never
// (clocks turned forward) takes the standard offset.
int64_t OffsetAtLocal(int64_t localTicks) {
  // The true UTC instant is the wall time minus its offset, so for offsets of up to 14 hours
  // either way it lies between the two samples. The wall time is passed as if it were UTC, which
  // is close enough for sampling.
  constexpr int64_t kWindow = 14 * TimeSpan::TicksPerHour;
  const ZoneOffset before = OffsetAtUtc(localTicks - kWindow);
  const ZoneOffset after = OffsetAtUtc(localTicks + kWindow);
  if (before.ticks == after.ticks) return before.ticks;
  // An offset fits when the UTC instant it yields really has that offset. Say clocks go from +1 to
  // +2 at 01:00 UTC: for 02:30 local, +1 leads to 01:30 UTC, where +2 holds, and +2 leads to 00:30
  // UTC, where +1 holds, so neither fits. When clocks go back from +2 to +1 at that instant, both
  // fit.
  const bool beforeFits = OffsetAtUtc(localTicks - before.ticks).ticks == before.ticks;
  const bool afterFits = OffsetAtUtc(localTicks - after.ticks).ticks == after.ticks;
  // Exactly one fit means the wall time occurs once, near a change but not inside the gap or
  // overlap.
  if (beforeFits != afterFits) return beforeFits ? before.ticks : after.ticks;
  if (before.daylight != after.daylight) return before.daylight ? after.ticks : before.ticks;
  // Both samples have the same daylight flag, as when a zone changes its standard offset; the
  // smaller offset is taken so that the result is definite.
  return before.ticks < after.ticks ? before.ticks : after.ticks;
}

}  // namespace

const char* NameOf(DateTimeKind kind) {
  switch (kind) {
    case DateTimeKind::Unspecified: return "Unspecified";
    case DateTimeKind::Utc: return "Utc";
    case DateTimeKind::Local: return "Local";
  }
  return "Unknown";
}

const char* NameOf(DayOfWeek day) {
  switch (day) {
    case DayOfWeek::Sunday: return "Sunday";
    case DayOfWeek::Monday: return "Monday";
    case DayOfWeek::Tuesday: return "Tuesday";
    case DayOfWeek::Wednesday: return "Wednesday";
    case DayOfWeek::Thursday: return "Thursday";
    case DayOfWeek::Friday: return "Friday";
    case DayOfWeek::Saturday: return "Saturday";
  }
  return "Unknown";
}

//-----------------------------------------------------------------------------
// [SECTION] Construction and arithmetic
//-----------------------------------------------------------------------------

DateTime::DateTime(int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
  // Every constructor that takes ticks or components ends up within these limits, which lets the
  // calendar code divide ticks_ without handling negative values.
  if (ticks < MinTicks || ticks > MaxTicks)
    throw ArgumentOutOfRangeException("ticks",
                                      "Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.");
  CheckKind(kind);
}

DateTime::DateTime(int32_t year, int32_t month, int32_t day, DateTimeKind kind)
    : ticks_(DateToTicks(year, month, day)), kind_(kind) {
  CheckKind(kind);
}

DateTime::DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                   DateTimeKind kind)
    : ticks_(DateToTicks(year, month, day) + TimeToTicks(hour, minute, second)), kind_(kind) {
  CheckKind(kind);
}

DateTime::DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                   int32_t millisecond, DateTimeKind kind)
    : kind_(kind) {
  // Checked before the date and time, so a bad millisecond is the error reported when several
  // arguments are wrong.
  if (millisecond < 0 || millisecond > 999)
    throw ArgumentOutOfRangeException("millisecond", "Valid values are between 0 and 999, inclusive.",
                                      std::to_string(millisecond));
  ticks_ = DateToTicks(year, month, day) + TimeToTicks(hour, minute, second) +
           int64_t{millisecond} * TimeSpan::TicksPerMillisecond;
  CheckKind(kind);
}

bool DateTime::IsLeapYear(int32_t year) {
  if (year < 1 || year > 9999)
    throw ArgumentOutOfRangeException("year", "Year must be between 1 and 9999.", std::to_string(year));
  return Leap(year);
}

int32_t DateTime::DaysInMonth(int32_t year, int32_t month) {
  // Guards the table index below; a bad year is thrown by IsLeapYear.
  if (month < 1 || month > 12)
    throw ArgumentOutOfRangeException("month", "Month must be between one and twelve.", std::to_string(month));
  const auto& days = IsLeapYear(year) ? kDaysToMonth366 : kDaysToMonth365;
  return days[month] - days[month - 1];
}

// Peels whole 400, 100, 4 and 1 year cycles off the day number, the reverse of TryDateToTicks. Day
// 719,162 gives 4 cycles of 400 (134,774 left), 3 of 100 (25,202 left), 17 of 4 (365 left) and 1
// year (0 left): 1600 + 300 + 68 + 1 + 1 = 1970, January 1.
DateTime::Civil DateTime::ToCivil() const {
  int32_t n = static_cast<int32_t>(ticks_ / TimeSpan::TicksPerDay);
  const int32_t y400 = n / kDaysPer400Years;
  n -= y400 * kDaysPer400Years;
  int32_t y100 = n / kDaysPer100Years;
  // Day 146,096 divides by 36,524 exactly four times, because the last century of the cycle is one
  // day longer. Without the cap December 31 of year 400 would come out as January 1 of year 401.
  if (y100 == 4) y100 = 3;  // last day of a 400-year cycle
  n -= y100 * kDaysPer100Years;
  const int32_t y4 = n / kDaysPer4Years;
  n -= y4 * kDaysPer4Years;
  int32_t y1 = n / kDaysPerYear;
  // The same at the four-year level: day 1,460 divided by 365 gives 4, yet it is day 366 of the
  // fourth year.
  if (y1 == 4) y1 = 3;  // last day of a leap year
  n -= y1 * kDaysPerYear;
  const int32_t year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
  const auto& days = Leap(year) ? kDaysToMonth366 : kDaysToMonth365;
  // n stays below the year's length, the last table entry, so the search ends at month 12 at the
  // latest.
  int32_t month = 1;
  while (n >= days[month]) ++month;
  return {year, month, n - days[month - 1] + 1, n + 1};
}

int32_t DateTime::Year() const { return ToCivil().year; }
int32_t DateTime::Month() const { return ToCivil().month; }
int32_t DateTime::Day() const { return ToCivil().day; }
int32_t DateTime::DayOfYear() const { return ToCivil().dayOfYear; }

// Day 0 has to map to Monday, which is 1, hence the added one. For 1970-01-01, 719,163 % 7 is 4, a
// Thursday.
timevalues::DayOfWeek DateTime::DayOfWeek() const {
  // 0001-01-01 was a Monday.
  return static_cast<timevalues::DayOfWeek>((ticks_ / TimeSpan::TicksPerDay + 1) % 7);
}

DateTime DateTime::AddTicks(int64_t value) const {
  // ticks_ is at most 2^62, so a value outside +-MaxTicks cannot give a valid result and the sum
  // of the two cannot overflow once that is ruled out.
  if (value > MaxTicks || value < -MaxTicks) throw ArgumentOutOfRangeException("value", kBadArithmetic);
  const int64_t sum = ticks_ + value;
  if (sum < MinTicks || sum > MaxTicks) throw ArgumentOutOfRangeException("value", kBadArithmetic);
  return DateTime(sum, kind_);
}

DateTime DateTime::Subtract(TimeSpan value) const {
  const int64_t v = value.Ticks();
  // The bound comes before the subtraction so that it cannot overflow, even for the smallest
  // int64, which has no positive counterpart.
  if (v > MaxTicks || v < -MaxTicks) throw ArgumentOutOfRangeException("value", kBadArithmetic);
  const int64_t diff = ticks_ - v;
  if (diff < MinTicks || diff > MaxTicks) throw ArgumentOutOfRangeException("value", kBadArithmetic);
  return DateTime(diff, kind_);
}

DateTime DateTime::ToLocalTime() const {
  if (kind_ == DateTimeKind::Local) return *this;
  // Near the ends of the calendar the shift may leave the range, which the constructor would
  // refuse with an exception. A clamped value no longer converts back to the instant it came from.
  return DateTime(Clamp(ticks_ + OffsetAtUtc(ticks_).ticks), DateTimeKind::Local);
}

DateTime DateTime::ToUniversalTime() const {
  if (kind_ == DateTimeKind::Utc) return *this;
  // The offset has to be found from the wall time here, so a time that occurs twice always maps to
  // the instant under the offset OffsetAtLocal picks.
  return DateTime(Clamp(ticks_ - OffsetAtLocal(ticks_)), DateTimeKind::Utc);
}

TimeSpan DateTime::UtcOffset() const {
  return TimeSpan(kind_ == DateTimeKind::Utc ? OffsetAtUtc(ticks_).ticks : OffsetAtLocal(ticks_));
}

int32_t DateTime::GetHashCode() const {
  const auto bits = static_cast<uint64_t>(ticks_);
  return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
}

//-----------------------------------------------------------------------------
// [SECTION] Text forms
//-----------------------------------------------------------------------------

std::string DateTime::ToString() const {
  const Civil c = ToCivil();
  // The fraction and the kind are dropped, so reading this text back gives whole seconds and an
  // unspecified kind.
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", c.month, c.day, c.year, Hour(), Minute(), Second());
}

std::string DateTime::ToRoundTripString() const {
  const Civil c = ToCivil();
  // The remainder is already in units of 100 ns, so seven padded digits show it exactly: 5 ms is
  // 50,000 ticks, written "0050000".
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}", c.year, c.month, c.day, Hour(), Minute(),
                                Second(), ticks_ % TimeSpan::TicksPerSecond);
  if (kind_ == DateTimeKind::Utc) {
    out += 'Z';
  } else if (kind_ == DateTimeKind::Local) {
    const int64_t offset = OffsetAtLocal(ticks_);
    // The sign is written once and the magnitude split afterwards; dividing a negative offset
    // would put a sign on the minutes too. An offset of -3.5 hours gives "-03:30"; seconds in an
    // offset are cut off.
    const int64_t mag = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', mag / TimeSpan::TicksPerHour,
                       (mag % TimeSpan::TicksPerHour) / TimeSpan::TicksPerMinute);
  }
  return out;
}

// Scans the whole text first, then checks the numbers, and assigns result only just before
// returning true.
bool DateTime::TryParse(std::string_view text, DateTime& result) {
  TextScan scan(text);
  scan.SkipSpace();

  uint64_t year = 0, month = 0, day = 0;
  const size_t start = scan.Position();
  uint64_t first = 0;
  if (!scan.Number(first, 1, 4)) return false;
  const size_t firstDigits = scan.Position() - start;
  // The digit count and the separator together choose the form: four digits and "-" mean year
  // first, one or two digits and "/" mean month first. "2024/1/2" matches neither.
  if (firstDigits == 4 && scan.Accept('-')) {
    year = first;
    if (!scan.Number(month, 1, 2) || !scan.Accept('-') || !scan.Number(day, 1, 2)) return false;
  } else if (firstDigits <= 2 && scan.Accept('/')) {
    month = first;
    if (!scan.Number(day, 1, 2) || !scan.Accept('/')) return false;
    if (!scan.Number(year, 4, 4)) return false;
  } else {
    return false;
  }

  uint64_t hour = 0, minute = 0, second = 0, fraction = 0;
  bool hasTime = false;
  if (scan.Accept('T')) {
    hasTime = true;
  } else if (scan.SkipSpace() && !scan.AtEnd()) {
    hasTime = true;
  }
  enum class Zone { None, Utc, Offset } zone = Zone::None;
  int64_t offsetTicks = 0;
  if (hasTime) {
    if (!scan.Number(hour, 1, 2) || !scan.Accept(':') || !scan.Number(minute, 1, 2)) return false;
    if (scan.Accept(':')) {
      if (!scan.Number(second, 1, 2)) return false;
      if (scan.Accept('.') && !scan.Fraction(fraction, 7)) return false;
    }
    if (scan.Accept('Z') || scan.Accept('z')) {
      zone = Zone::Utc;
    } else if (scan.Peek() == '+' || scan.Peek() == '-') {
      const bool negative = scan.Peek() == '-';
      scan.Accept(scan.Peek());
      uint64_t offHours = 0, offMinutes = 0;
      const size_t offStart = scan.Position();
      if (!scan.Number(offHours, 2, 4)) return false;
      // The digit count tells the forms apart. "+0530" reads as 530 with four digits and splits
      // into 5 and 30; "+05" has two and may go on with ":30"; three digits are refused.
      const size_t offDigits = scan.Position() - offStart;
      if (offDigits == 4) {
        offMinutes = offHours % 100;
        offHours /= 100;
      } else if (offDigits != 2) {
        return false;
      } else if (scan.Accept(':') && !scan.Number(offMinutes, 2, 2)) {
        return false;
      }
      // Offsets end at 14:00, which is 840 minutes, so "+14:01" is refused.
      if (offMinutes > 59 || offHours * 60 + offMinutes > 14 * 60) return false;
      offsetTicks = static_cast<int64_t>(offHours * 60 + offMinutes) * TimeSpan::TicksPerMinute;
      if (negative) offsetTicks = -offsetTicks;
      zone = Zone::Offset;
    }
  }
  scan.SkipSpace();
  if (!scan.AtEnd()) return false;

  // The forms that return -1 are used because the throwing ones would break the promise never to
  // throw.
  const int64_t date =
      TryDateToTicks(static_cast<int64_t>(year), static_cast<int64_t>(month), static_cast<int64_t>(day));
  const int64_t time =
      TryTimeToTicks(static_cast<int64_t>(hour), static_cast<int64_t>(minute), static_cast<int64_t>(second));
  if (date < 0 || time < 0) return false;
  // The fraction is added as a count of ticks. With less than a second of it, the sum stays within
  // MaxTicks even on 9999-12-31.
  const int64_t wall = date + time + static_cast<int64_t>(fraction);

  switch (zone) {
    case Zone::None: result = DateTime(wall, DateTimeKind::Unspecified); return true;
    case Zone::Utc: result = DateTime(wall, DateTimeKind::Utc); return true;
    case Zone::Offset: break;
  }
  // Removes the offset written in the text before adding the machine's own: 12:00+02:00 is 10:00
  // UTC.
  const int64_t utc = wall - offsetTicks;
  // Values beyond the calendar are refused, not clamped as in ToLocalTime:
  // "0001-01-01T00:00+01:00" returns false. Both range checks must precede the constructor, which
  // would throw.
  if (utc < MinTicks || utc > MaxTicks) return false;
  const int64_t local = utc + OffsetAtUtc(utc).ticks;
  if (local < MinTicks || local > MaxTicks) return false;
  result = DateTime(local, DateTimeKind::Local);
  return true;
}

}  // namespace timevalues
