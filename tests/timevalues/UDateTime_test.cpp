// UDateTime and UTimeSpan: defaults, conversions, comparison and equality with absent and foreign
// objects, hashes, and the serializer hooks with their fallbacks.
#include "timevalues/UDateTime.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/Errors.h"
#include "timevalues/UTimeSpan.h"

using timevalues::DateTime;
using timevalues::DateTimeKind;
using timevalues::SerializableObject;
using timevalues::StreamingContext;
using timevalues::TimeSpan;
using timevalues::UDateTime;
using timevalues::UTimeSpan;

namespace {

// Checks the date and span wrappers, which hold a value next to a public text member that a
// serializer stores. The before hooks write the value into the text and the after hooks read it
// back; between those calls the two may differ. Tests imitate a serializer by copying the text
// alone into an object with another value and then calling the hook. The derived classes add no
// behavior: they supply objects with equal ticks but another concrete type for the equality tests.
class DerivedDateTime : public UDateTime {
 public:
  using UDateTime::UDateTime;
};
class DerivedTimeSpan : public UTimeSpan {
 public:
  using UTimeSpan::UTimeSpan;
};

// Checked at compile time: the wrappers carry the serializable mark, while the bare DateTime does
// not.
static_assert(timevalues::IsSerializableV<UDateTime>);
static_assert(timevalues::IsSerializableV<UTimeSpan>);
static_assert(!timevalues::IsSerializableV<DateTime>);

TEST(UDateTimeTest, DefaultIsTheUnixEpochInUtc) {
  UDateTime value;
  EXPECT_EQ(value.DateTime().Ticks(), DateTime::UnixEpochTicks);
  EXPECT_EQ(value.DateTime().Kind(), DateTimeKind::Utc);
  // The display text shows neither kind nor fraction, so it cannot stand in for the serialized
  // form on the next lines.
  EXPECT_EQ(value.ToString(), "01/01/1970 00:00:00");
  value.OnBeforeSerialize();
  EXPECT_EQ(value._DateTime, "1970-01-01T00:00:00.0000000Z");
  // The setter changes the value but not the text, so the hook brings the epoch back from the text
  // written above.
  value.DateTime(DateTime(5));
  value.OnAfterDeserialize();
  EXPECT_EQ(value.DateTime().Ticks(), DateTime::UnixEpochTicks);
  EXPECT_EQ(value.DateTime().Kind(), DateTimeKind::Utc);
}

// Both conversions are implicit and keep the kind as well as the ticks.
TEST(UDateTimeTest, ConversionsBothWays) {
  const DateTime d(2024, 7, 1, 8, 0, 0, DateTimeKind::Local);
  const UDateTime wrapped = d;
  const DateTime back = wrapped;
  EXPECT_EQ(back.Ticks(), d.Ticks());
  EXPECT_EQ(back.Kind(), DateTimeKind::Local);
  UDateTime u;
  u.DateTime(d);
  EXPECT_EQ(u.DateTime().Ticks(), d.Ticks());
}

// Order, equality and hash go by ticks alone. A UTC and an unspecified value with the same ticks
// are equal, and so must share a hash.
TEST(UDateTimeTest, CompareAndEquals) {
  const int64_t ticks = DateTime(2024, 7, 1).Ticks();
  const UDateTime utc(DateTime(ticks, DateTimeKind::Utc));
  const UDateTime plain(DateTime(ticks, DateTimeKind::Unspecified));
  const UDateTime later(DateTime(ticks + 1, DateTimeKind::Utc));

  EXPECT_EQ(utc.CompareTo(&plain), 0);
  EXPECT_TRUE(utc.Equals(&plain));
  EXPECT_EQ(utc.GetHashCode(), plain.GetHashCode());
  EXPECT_EQ(utc.CompareTo(&later), -1);
  EXPECT_EQ(later.CompareTo(&utc), 1);
  EXPECT_EQ(utc.CompareTo(&utc), 0);
  // An absent object sorts before any value. The cast selects the typed pointer overload.
  EXPECT_EQ(utc.CompareTo(static_cast<const UDateTime*>(nullptr)), 1);
  EXPECT_EQ(utc.CompareTo(DateTime(ticks + 1)), -1);
  EXPECT_FALSE(utc.Equals(nullptr));
  EXPECT_FALSE(utc.Equals(static_cast<const UDateTime*>(nullptr)));
  EXPECT_FALSE(utc.Equals(&later));

  // With any object: same object, other concrete type, absent.
  const SerializableObject* asObject = &plain;
  EXPECT_TRUE(utc.Equals(asObject));
  EXPECT_TRUE(utc.Equals(static_cast<const SerializableObject*>(&utc)));
  EXPECT_FALSE(utc.Equals(static_cast<const SerializableObject*>(nullptr)));
  // With a base pointer the concrete types must match exactly, in both directions; otherwise
  // a.Equals(b) and b.Equals(a) could disagree.
  const DerivedDateTime derived(DateTime(ticks, DateTimeKind::Utc));
  EXPECT_FALSE(utc.Equals(static_cast<const SerializableObject*>(&derived)));
  EXPECT_FALSE(derived.Equals(static_cast<const SerializableObject*>(&utc)));
  EXPECT_TRUE(utc.Equals(static_cast<const UDateTime*>(&derived)));  // the typed overload compares ticks
  // The same tick count in the other wrapper class must not count as equal.
  const UTimeSpan span{TimeSpan(ticks)};
  EXPECT_FALSE(utc.Equals(static_cast<const SerializableObject*>(&span)));
  // The signed hash passes through uint32_t, so a negative one is not sign-extended into a 64-bit
  // size_t.
  EXPECT_EQ(std::hash<UDateTime>()(utc), static_cast<uint32_t>(DateTime(ticks).GetHashCode()));
}

TEST(UDateTimeTest, HooksWriteTheRoundTripFormAndReadItBack) {
  // July falls under daylight time in this zone, which is why the local case is written with
  // +02:00; on another machine zone that text would differ.
  timevalues_test::ScopedTimeZone zone(timevalues_test::kCentralEurope);
  const StreamingContext context;
  struct Case {
    DateTime value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {DateTime(DateTime(2024, 7, 1, 9, 8, 7).Ticks() + 1'234'567, DateTimeKind::Utc), "2024-07-01T09:08:07.1234567Z"},
      {DateTime(2024, 7, 1, 9, 8, 7), "2024-07-01T09:08:07.0000000"},
      {DateTime(2024, 7, 1, 9, 8, 7, DateTimeKind::Local), "2024-07-01T09:08:07.0000000+02:00"},
      {DateTime::MaxValue(), "9999-12-31T23:59:59.9999999"},
  };
  for (const Case& c : cases) {
    UDateTime value(c.value);
    value.OnSerializing(context);
    EXPECT_EQ(value._DateTime, c.text);
    UDateTime read(DateTime(1));
    // Copying just the text mimics deserialization, so the ticks and kind checked below can come
    // from nowhere else.
    read._DateTime = value._DateTime;
    read.OnDeserialized(context);
    EXPECT_EQ(read.DateTime().Ticks(), c.value.Ticks()) << c.text;
    EXPECT_EQ(read.DateTime().Kind(), c.value.Kind()) << c.text;
  }
}

// Unreadable text does not throw and does not keep the old value: the epoch of the new object
// becomes tick 0 with an unspecified kind. 2023 is not a leap year, so February 29 fails although
// its format is right, and one trailing character spoils an otherwise valid text.
TEST(UDateTimeTest, TextThatDoesNotReadGivesTheMinimum) {
  for (const char* text : {"", "not a date", "2023-02-29T00:00:00Z", "1970-01-01T00:00:00.0000000Zx"}) {
    UDateTime value;
    value._DateTime = text;
    value.OnAfterDeserialize();
    EXPECT_EQ(value.DateTime().Ticks(), 0) << text;
    EXPECT_EQ(value.DateTime().Kind(), DateTimeKind::Unspecified) << text;
  }
}

// A serializer that knows nothing but the base class must reach the overrides. The text is changed
// between the two calls, so the second check proves that the value came from the text.
TEST(UDateTimeTest, HooksThroughTheBasePointer) {
  UDateTime value(DateTime(2024, 1, 2, 3, 4, 5, DateTimeKind::Utc));
  SerializableObject& object = value;
  object.OnBeforeSerialize();
  EXPECT_EQ(value._DateTime, "2024-01-02T03:04:05.0000000Z");
  value._DateTime = "2025-06-07T00:00:00.0000000Z";
  object.OnAfterDeserialize();
  EXPECT_EQ(value.DateTime().Ticks(), DateTime(2025, 6, 7).Ticks());
}

TEST(UTimeSpanTest, ConstructorsAndConversions) {
  EXPECT_EQ(UTimeSpan().TimeSpan().Ticks(), 0);
  // An int64_t argument is a tick count, whereas three or more integers are components, starting
  // with hours for three and with days for four or five.
  EXPECT_EQ(UTimeSpan(int64_t{42}).TimeSpan().Ticks(), 42);
  EXPECT_EQ(UTimeSpan(1, 2, 3).TimeSpan(), TimeSpan(1, 2, 3));
  EXPECT_EQ(UTimeSpan(1, 2, 3, 4).TimeSpan(), TimeSpan(1, 2, 3, 4));
  EXPECT_EQ(UTimeSpan(1, 2, 3, 4, 500).TimeSpan(), TimeSpan(1, 2, 3, 4, 500));
  const UTimeSpan wrapped = TimeSpan(7);
  const TimeSpan back = wrapped;
  EXPECT_EQ(back.Ticks(), 7);
  // ValueOf turns an absent object into a zero span, which spares callers a null check.
  EXPECT_EQ(UTimeSpan::ValueOf(nullptr), TimeSpan::Zero());
  EXPECT_EQ(UTimeSpan::ValueOf(&wrapped).Ticks(), 7);
  UTimeSpan changed;
  changed.TimeSpan(TimeSpan(9));
  EXPECT_EQ(changed.TimeSpan().Ticks(), 9);

  constexpr const char* kTooLong = "TimeSpan overflowed because the duration is too long.";
  // The wrapper has the same limits as TimeSpan, and its errors pass through unchanged: each case
  // is one second, about a day or one millisecond too long.
  EXPECT_THROW_MSG(UTimeSpan(256'204'778, 48, 6), timevalues::ArgumentOutOfRangeException, kTooLong);
  EXPECT_THROW_MSG(UTimeSpan(10'675'200, 0, 0, 0), timevalues::ArgumentOutOfRangeException, kTooLong);
  EXPECT_THROW_MSG(UTimeSpan(10'675'199, 2, 48, 5, 478), timevalues::ArgumentOutOfRangeException, kTooLong);
}

// Follows the rules of UDateTime: an absent object sorts first, the typed overload compares ticks,
// and the base pointer overload also requires the same concrete type.
TEST(UTimeSpanTest, CompareEqualsAndHash) {
  const UTimeSpan a(TimeSpan(5)), same(TimeSpan(5)), b(TimeSpan(6));
  EXPECT_EQ(a.CompareTo(&same), 0);
  EXPECT_EQ(a.CompareTo(&b), -1);
  EXPECT_EQ(b.CompareTo(&a), 1);
  EXPECT_EQ(a.CompareTo(&a), 0);
  EXPECT_EQ(a.CompareTo(static_cast<const UTimeSpan*>(nullptr)), 1);
  EXPECT_EQ(a.CompareTo(TimeSpan(4)), 1);
  EXPECT_TRUE(a.Equals(&same));
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
  EXPECT_TRUE(a.Equals(static_cast<const SerializableObject*>(&same)));
  EXPECT_TRUE(a.Equals(static_cast<const SerializableObject*>(&a)));
  const DerivedTimeSpan derived(TimeSpan(5));
  EXPECT_FALSE(a.Equals(static_cast<const SerializableObject*>(&derived)));
  // Five ticks again, but in a date wrapper, so the type decides and not the number.
  const UDateTime date(DateTime(5));
  EXPECT_FALSE(a.Equals(static_cast<const SerializableObject*>(&date)));
  // Low 32 bits XOR high 32 bits.
  EXPECT_EQ(UTimeSpan(int64_t{0x0000'0001'0000'0002}).GetHashCode(), 3);
  EXPECT_EQ(UTimeSpan(int64_t{-1}).GetHashCode(), 0);
  // A set of the two hashes has one element exactly when they are equal.
  std::unordered_set<int32_t> hashes = {a.GetHashCode(), same.GetHashCode()};
  EXPECT_EQ(hashes.size(), 1u);
}

// The text written by the first hook is handed to a second object and read there by the other
// hook. Both range ends and a single tick must come back exactly.
TEST(UTimeSpanTest, HooksWriteTheConstantFormAndReadItBack) {
  const StreamingContext context;
  struct Case {
    TimeSpan value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {TimeSpan(), "00:00:00"},
      {TimeSpan(1, 2, 3, 4, 500), "1.02:03:04.5000000"},
      {TimeSpan(0, 0, -1), "-00:00:01"},
      {TimeSpan::MaxValue(), "10675199.02:48:05.4775807"},
      {TimeSpan::MinValue(), "-10675199.02:48:05.4775808"},
      {TimeSpan(1), "00:00:00.0000001"},
  };
  for (const Case& c : cases) {
    UTimeSpan value(c.value);
    value.OnSerializingMethod(context);
    EXPECT_EQ(value._TimeSpan, c.text);
    // 99 ticks matches no case, so a hook that leaves the value alone is noticed even for the zero
    // span.
    UTimeSpan read(TimeSpan(99));
    read._TimeSpan = value._TimeSpan;
    read.OnDeserializedMethod(context);
    EXPECT_EQ(read.TimeSpan(), c.value) << c.text;
  }
}

// The old 99 ticks must be replaced by zero, not kept. 25 is past the hour limit of 23, and
// 99,999,999 days is well formed but far beyond the 10,675,199 whole days a span can hold.
TEST(UTimeSpanTest, TextThatDoesNotReadGivesZero) {
  for (const char* text : {"", "not a span", "25:00:00", "1.02:03:04.5000000x", "99999999.00:00:00"}) {
    UTimeSpan value(TimeSpan(99));
    value._TimeSpan = text;
    static_cast<SerializableObject&>(value).OnAfterDeserialize();
    EXPECT_EQ(value.TimeSpan(), TimeSpan::Zero()) << text;
  }
}

}  // namespace
