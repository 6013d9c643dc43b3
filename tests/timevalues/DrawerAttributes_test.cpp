// The drawing attribute classes: defaults and what each constructor sets.
#include "timevalues/DrawerAttributes.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace timevalues;

namespace {

// Goes through the constructor forms one by one. Where an argument is left out, the matching unit
// must keep the value it has in the default object, Days at the top and Seconds at the bottom.
TEST(DrawerAttributesTest, TimeSpanDrawerSettings) {
  const TimeSpanDrawerSettingsAttribute defaults;
  EXPECT_EQ(defaults.HighestUnit, TimeUnit::Days);
  EXPECT_EQ(defaults.LowestUnit, TimeUnit::Seconds);
  const TimeSpanDrawerSettingsAttribute units(TimeUnit::Hours, TimeUnit::Minutes);
  EXPECT_EQ(units.HighestUnit, TimeUnit::Hours);
  EXPECT_EQ(units.LowestUnit, TimeUnit::Minutes);
  // The flag stands in for the lowest unit: true lowers it to Milliseconds, false gives Seconds.
  const TimeSpanDrawerSettingsAttribute withMs(TimeUnit::Minutes, true);
  EXPECT_EQ(withMs.HighestUnit, TimeUnit::Minutes);
  EXPECT_EQ(withMs.LowestUnit, TimeUnit::Milliseconds);
  const TimeSpanDrawerSettingsAttribute withoutMs(TimeUnit::Minutes, false);
  EXPECT_EQ(withoutMs.LowestUnit, TimeUnit::Seconds);
  // With the flag alone the highest unit is not touched and stays at Days.
  const TimeSpanDrawerSettingsAttribute onlyMs(true);
  EXPECT_EQ(onlyMs.HighestUnit, TimeUnit::Days);
  EXPECT_EQ(onlyMs.LowestUnit, TimeUnit::Milliseconds);
  EXPECT_EQ(TimeSpanDrawerSettingsAttribute(false).LowestUnit, TimeUnit::Seconds);
}

// The shorter form takes a single getter name and treats it as the maximum, leaving the minimum
// empty. DisableMinMaxIf is set by neither form and must start out empty.
TEST(DrawerAttributesTest, TimeSpanRange) {
  const TimeSpanRangeAttribute max("GetMax", true, TimeUnit::Minutes);
  EXPECT_EQ(max.MinGetter, "");
  EXPECT_EQ(max.MaxGetter, "GetMax");
  EXPECT_TRUE(max.Inline);
  EXPECT_EQ(max.SnappingUnit, TimeUnit::Minutes);
  EXPECT_EQ(max.DisableMinMaxIf, "");
  const TimeSpanRangeAttribute both("GetMin", "GetMax", false, TimeUnit::Seconds);
  EXPECT_EQ(both.MinGetter, "GetMin");
  EXPECT_EQ(both.MaxGetter, "GetMax");
  EXPECT_FALSE(both.Inline);
  EXPECT_EQ(both.SnappingUnit, TimeUnit::Seconds);
  EXPECT_EQ(both.DisableMinMaxIf, "");
}

// Limits come either as numbers or as getter names, and each form leaves the other group at its
// defaults: empty names or 0.0f. Exact float comparison is sound because the values are only
// stored, never calculated.
TEST(DrawerAttributesTest, LogRange) {
  const LogRangeAttribute numbers(1.0f, 10.0f, 100.0f);
  EXPECT_EQ(numbers.Min, 1.0f);
  EXPECT_EQ(numbers.Center, 10.0f);
  EXPECT_EQ(numbers.Max, 100.0f);
  EXPECT_EQ(numbers.MinGetter, "");
  const LogRangeAttribute getters("A", "B", "C");
  EXPECT_EQ(getters.MinGetter, "A");
  EXPECT_EQ(getters.CenterGetter, "B");
  EXPECT_EQ(getters.MaxGetter, "C");
  EXPECT_EQ(getters.Min, 0.0f);
}

// The two-argument form takes the mode first and the interval second. RepaintIf is not a
// constructor argument here, so it stays empty in both objects.
TEST(DrawerAttributesTest, KeepRepainting) {
  const KeepRepaintingAttribute defaults;
  EXPECT_EQ(defaults.RepaintInterval, 0.5f);
  EXPECT_EQ(defaults.RepaintEditorMode, EditorMode::Both);
  EXPECT_EQ(defaults.RepaintIf, "");
  const KeepRepaintingAttribute set(EditorMode::PlayMode, 2.0f);
  EXPECT_EQ(set.RepaintEditorMode, EditorMode::PlayMode);
  EXPECT_EQ(set.RepaintInterval, 2.0f);
  EXPECT_EQ(set.RepaintIf, "");
}

// Different attributes are kept and destroyed through base pointers, so the base needs a virtual
// destructor; the casts below also need it to be polymorphic.
TEST(DrawerAttributesTest, AttributesShareOneBase) {
  std::vector<std::unique_ptr<FieldAttribute>> field;
  field.push_back(std::make_unique<TimeSpanDrawerSettingsAttribute>(true));
  field.push_back(std::make_unique<KeepRepaintingAttribute>());
  ASSERT_NE(dynamic_cast<TimeSpanDrawerSettingsAttribute*>(field[0].get()), nullptr);
  // A cast to an unrelated attribute must give null, which shows that the concrete type is still
  // told apart behind the base pointer.
  EXPECT_EQ(dynamic_cast<LogRangeAttribute*>(field[1].get()), nullptr);
}

}  // namespace
