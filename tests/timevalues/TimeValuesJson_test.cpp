// JSON round trips of the three value classes through their serializer hooks, and bad input.
#include "timevalues/TimeValuesJson.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/timevalues/TestSupport.h"

using nlohmann::json;
using timevalues::DateTime;
using timevalues::DateTimeKind;
using timevalues::ReadJson;
using timevalues::TimeSpan;
using timevalues::UDateTime;
using timevalues::UTimeSpan;
using timevalues::UTimeSpanRange;
using timevalues::WriteJson;

namespace {

// Sends date, span and range wrappers through WriteJson, text, json::parse and ReadJson, and
// compares the values that come out. The wrapped value travels as a string member named after the
// field, and a range nests two such objects. Targets of a read start with a value that differs
// from the expected one, so a read that does nothing fails. Malformed input must not throw; it
// leaves the minimum date or a zero span.
TEST(TimeValuesJsonTest, DateTimeRoundTrip) {
  // A local value is written with the machine's offset, so the zone is pinned for the whole test,
  // reading included.
  timevalues_test::ScopedTimeZone zone(timevalues_test::kPlus0530);
  UDateTime fresh;
  EXPECT_EQ(WriteJson(fresh).dump(), R"({"_DateTime":"1970-01-01T00:00:00.0000000Z"})");

  // The three kinds have different endings in the text, Z, none and an offset, and the kind must
  // be recovered from that. The first value also uses all seven fraction digits.
  for (DateTime value :
       {DateTime(DateTime(2024, 7, 1, 9, 8, 7).Ticks() + 1'234'567, DateTimeKind::Utc), DateTime(2024, 7, 1, 9, 8, 7),
        DateTime(2024, 7, 1, 9, 8, 7, DateTimeKind::Local), DateTime::MaxValue(), DateTime::MinValue()}) {
    UDateTime out(value);
    const std::string text = WriteJson(out).dump();
    EXPECT_EQ(json::parse(text).at("_DateTime"), value.ToRoundTripString());
    UDateTime in(DateTime(1));
    ReadJson(json::parse(text), in);
    EXPECT_EQ(in.DateTime().Ticks(), value.Ticks()) << text;
    EXPECT_EQ(in.DateTime().Kind(), value.Kind()) << text;
    EXPECT_EQ(in._DateTime, out._DateTime);
  }
}

TEST(TimeValuesJsonTest, TimeSpanRoundTrip) {
  UTimeSpan span(1, 2, 3, 4, 500);
  EXPECT_EQ(WriteJson(span).dump(), R"({"_TimeSpan":"1.02:03:04.5000000"})");
  for (TimeSpan value : {TimeSpan(), TimeSpan(0, 0, -1), TimeSpan(1), TimeSpan::MaxValue(), TimeSpan::MinValue()}) {
    UTimeSpan out(value);
    UTimeSpan in(TimeSpan(99));
    ReadJson(json::parse(WriteJson(out).dump()), in);
    EXPECT_EQ(in.TimeSpan(), value);
  }
}

TEST(TimeValuesJsonTest, RangeRoundTripWithAndWithoutEnds) {
  UTimeSpanRange full(TimeSpan(0, 0, 5), TimeSpan(0, 0, 10));
  // The JSON library keeps object keys sorted, so _End precedes _Start whatever the order of
  // writing.
  EXPECT_EQ(WriteJson(full).dump(), R"({"_End":{"_TimeSpan":"00:00:10"},"_Start":{"_TimeSpan":"00:00:05"}})");
  UTimeSpanRange in;
  ReadJson(json::parse(WriteJson(full).dump()), in);
  // These are pointers because an end may be absent; checking them first separates an end that was
  // read from one that merely reports zero.
  ASSERT_NE(in._Start, nullptr);
  ASSERT_NE(in._End, nullptr);
  EXPECT_EQ(in.Start(), TimeSpan(0, 0, 5));
  EXPECT_EQ(in.End(), TimeSpan(0, 0, 10));

  UTimeSpanRange empty;
  EXPECT_EQ(WriteJson(empty).dump(), R"({"_End":null,"_Start":null})");
  // Both ends are set beforehand, so a JSON null has to clear an existing end.
  UTimeSpanRange back(TimeSpan(1), TimeSpan(2));
  ReadJson(json::parse(WriteJson(empty).dump()), back);
  EXPECT_EQ(back._Start, nullptr);
  EXPECT_EQ(back._End, nullptr);

  UTimeSpanRange half;
  half.End(TimeSpan(0, 1, 0));
  UTimeSpanRange halfBack;
  ReadJson(json::parse(WriteJson(half).dump()), halfBack);
  EXPECT_EQ(halfBack._Start, nullptr);
  EXPECT_EQ(halfBack.End(), TimeSpan(0, 1, 0));
}

TEST(TimeValuesJsonTest, BadInputFallsBackWithoutThrowing) {
  // Each input goes to all three types, so a member with a bad value for one type is also a
  // missing member for the others.
  const std::vector<json> inputs = {
      json(nullptr),
      json(5),
      json("text"),
      json::array({1, 2}),
      json::object(),
      json{{"_DateTime", 5}},
      json{{"_DateTime", "garbage"}},
      json{{"_TimeSpan", json::object()}},
      json{{"_TimeSpan", "garbage"}},
      json{{"_Start", 3}, {"_End", "x"}},
      json{{"_Start", json::object()}},
  };
  for (const json& input : inputs) {
    UDateTime date;
    UTimeSpan span(TimeSpan(99));
    UTimeSpanRange range(TimeSpan(1), TimeSpan(2));
    EXPECT_NO_THROW(ReadJson(input, date)) << input.dump();
    EXPECT_NO_THROW(ReadJson(input, span)) << input.dump();
    EXPECT_NO_THROW(ReadJson(input, range)) << input.dump();
    // The fallback is tick 0, not the Unix epoch of a new UDateTime, so unreadable input can be
    // told from a default.
    EXPECT_EQ(date.DateTime().Ticks(), 0) << input.dump();
    EXPECT_EQ(span.TimeSpan(), TimeSpan::Zero()) << input.dump();
    EXPECT_EQ(range.Start(), TimeSpan::Zero()) << input.dump();
    EXPECT_EQ(range.End(), TimeSpan::Zero()) << input.dump();
  }
  // A start that is an object without a text member reads as a present zero span.
  UTimeSpanRange range;
  // Start() returns zero for an absent end too, so the pointer has to be checked to see that an
  // object was created.
  ReadJson(json{{"_Start", json::object()}}, range);
  ASSERT_NE(range._Start, nullptr);
  EXPECT_EQ(range.Start(), TimeSpan::Zero());
}

}  // namespace
