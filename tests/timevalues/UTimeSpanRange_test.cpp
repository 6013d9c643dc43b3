// UTimeSpanRange: constructors, absent ends, Duration, IsInRange and the change handlers.
#include "timevalues/UTimeSpanRange.h"

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"
#include "timevalues/Errors.h"

using timevalues::TimeSpan;
using timevalues::UTimeSpan;
using timevalues::UTimeSpanRange;

namespace {

// Covers a range whose two ends are separately held objects, either of which may be null. A null
// end reads as zero but stays null, a setter installs a new object for its end, and neither
// constructors nor setters put the ends in order. Ordering is left to the change handlers, which
// the caller runs explicitly: each keeps the end it is named after and moves the opposite one,
// creating it if it was absent.
const TimeSpan k5s(0, 0, 5);
const TimeSpan k10s(0, 0, 10);

static_assert(timevalues::IsSerializableV<UTimeSpanRange>);

TEST(UTimeSpanRangeTest, ConstructorWithoutArgumentsReadsZero) {
  UTimeSpanRange range;
  EXPECT_EQ(range._Start, nullptr);
  EXPECT_EQ(range._End, nullptr);
  EXPECT_EQ(range.Start(), TimeSpan::Zero());
  EXPECT_EQ(range.End(), TimeSpan::Zero());
  EXPECT_EQ(range.Duration(), TimeSpan::Zero());
  // Both absent ends read zero and both ends belong to the range, so zero is inside and
  // TimeSpan(1) is already outside.
  EXPECT_TRUE(range.IsInRange(TimeSpan::Zero()));
  EXPECT_FALSE(range.IsInRange(TimeSpan(1)));
}

TEST(UTimeSpanRangeTest, ConstructorsMakeOwnEnds) {
  UTimeSpanRange one(k5s);
  ASSERT_NE(one._Start, nullptr);
  ASSERT_NE(one._End, nullptr);
  // The single value is given to two distinct objects; with one shared object, moving one end
  // would move the other.
  EXPECT_NE(one._Start.get(), one._End.get());
  EXPECT_EQ(one.Start(), k5s);
  EXPECT_EQ(one.End(), k5s);
  UTimeSpanRange two(k5s, k10s);
  EXPECT_EQ(two.Start(), k5s);
  EXPECT_EQ(two.End(), k10s);
  EXPECT_EQ(two.Duration(), k5s);

  // Copies do not share ends.
  UTimeSpanRange copy = two;
  copy._End->TimeSpan(TimeSpan(1));
  EXPECT_EQ(two.End(), k10s);
  UTimeSpanRange empty;
  // Assignment carries absence over too: the copy's existing end objects give way to null.
  copy = empty;
  EXPECT_EQ(copy._Start, nullptr);
}

TEST(UTimeSpanRangeTest, SettersReplaceTheEnds) {
  UTimeSpanRange range(k5s, k10s);
  const UTimeSpan* oldEnd = range._End.get();
  range.End(TimeSpan(0, 0, 20));
  EXPECT_NE(range._End.get(), oldEnd);
  EXPECT_EQ(range.End(), TimeSpan(0, 0, 20));
  range.Start(TimeSpan(0, 0, 1));
  EXPECT_EQ(range.Start(), TimeSpan(0, 0, 1));
  EXPECT_EQ(range.Duration(), TimeSpan(0, 0, 19));

  UTimeSpanRange onlyStart;
  onlyStart.Start(k5s);
  EXPECT_EQ(onlyStart.End(), TimeSpan::Zero());
  // The absent end counts as zero, so the duration is 0 s - 5 s = -5 s; the setter does not pull
  // the end up.
  EXPECT_EQ(onlyStart.Duration(), -k5s);
}

TEST(UTimeSpanRangeTest, IsInRangeIncludesBothEnds) {
  UTimeSpanRange range(k5s, k10s);
  EXPECT_TRUE(range.IsInRange(k5s));
  EXPECT_TRUE(range.IsInRange(k10s));
  EXPECT_TRUE(range.IsInRange(TimeSpan(0, 0, 7)));
  EXPECT_FALSE(range.IsInRange(k10s + TimeSpan(1)));
  EXPECT_FALSE(range.IsInRange(k5s - TimeSpan(1)));
}

TEST(UTimeSpanRangeTest, ReversedRangeUntilAChangeHandlerRuns) {
  UTimeSpanRange reversed(k10s, k5s);
  EXPECT_EQ(reversed.Duration(), -k5s);
  // No time is both at least 10 s and at most 5 s. Even 7 s, which lies between the two values, is
  // refused, so the test does not swap the ends.
  for (TimeSpan t : {TimeSpan(), k5s, TimeSpan(0, 0, 7), k10s, TimeSpan(0, 0, 11)}) EXPECT_FALSE(reversed.IsInRange(t));

  UTimeSpanRange byStart = reversed;
  const UTimeSpan* end = byStart._End.get();
  // The start of 10 s is past the end of 5 s, so the end is raised to 10 s.
  byStart.OnStartChanged();
  EXPECT_EQ(byStart._End.get(), end);  // changed in place
  EXPECT_EQ(byStart.End(), k10s);
  EXPECT_EQ(byStart.Start(), k10s);

  UTimeSpanRange byEnd = reversed;
  const UTimeSpan* start = byEnd._Start.get();
  byEnd.OnEndChanged();
  EXPECT_EQ(byEnd._Start.get(), start);
  EXPECT_EQ(byEnd.Start(), k5s);
  EXPECT_EQ(byEnd.End(), k5s);
}

TEST(UTimeSpanRangeTest, ChangeHandlersLeaveAnOrderedRangeAlone) {
  UTimeSpanRange range(k5s, k10s);
  range.OnStartChanged();
  range.OnEndChanged();
  EXPECT_EQ(range.Start(), k5s);
  EXPECT_EQ(range.End(), k10s);
}

TEST(UTimeSpanRangeTest, ChangeHandlersTreatAbsentEndsAsZero) {
  UTimeSpanRange empty;
  empty.OnStartChanged();
  empty.OnEndChanged();
  EXPECT_EQ(empty._Start, nullptr);
  EXPECT_EQ(empty._End, nullptr);

  UTimeSpanRange onlyStart;
  onlyStart.Start(k5s);
  onlyStart.OnStartChanged();
  // 5 s is past the zero that an absent end stands for, so the handler has to create an end to
  // hold the new value.
  ASSERT_NE(onlyStart._End, nullptr);
  EXPECT_EQ(onlyStart.End(), k5s);

  UTimeSpanRange onlyEnd;
  onlyEnd.End(-k5s);
  onlyEnd.OnEndChanged();
  ASSERT_NE(onlyEnd._Start, nullptr);
  EXPECT_EQ(onlyEnd.Start(), -k5s);

  UTimeSpanRange negativeStart;
  negativeStart.Start(-k5s);
  negativeStart.OnStartChanged();  // -5 s lies before the zero end: nothing to do
  EXPECT_EQ(negativeStart._End, nullptr);
}

TEST(UTimeSpanRangeTest, DurationOverflowPassesThrough) {
  // The span from smallest to largest value does not fit in a TimeSpan, and Duration lets the
  // subtraction's error reach the caller.
  UTimeSpanRange range(TimeSpan::MinValue(), TimeSpan::MaxValue());
  EXPECT_THROW_MSG(range.Duration(), timevalues::OverflowException,
                   "TimeSpan overflowed because the duration is too long.");
}

}  // namespace
