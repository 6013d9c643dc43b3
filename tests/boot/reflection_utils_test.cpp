// ReflectionUtils: named accessors by member kind, visibility, runtime type and value type.
#include "boot/ReflectionUtils.h"

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Location {
 public:
  virtual ~Location() = default;
};

class HashLocation : public Location {
 public:
  std::string publicName = "public field";
  static HashLocation* s_Main;
  static int s_PublicCount;

  static void RegisterReflection() {
    ReflectionUtils::Register<HashLocation>("HashLocation")
        .PrivateField("m_Name", &HashLocation::m_Name)
        .PrivateField("m_InternalId", &HashLocation::m_InternalId)
        .PrivateField("m_Count", &HashLocation::m_Count)
        .PublicField("publicName", &HashLocation::publicName)
        .PrivateProperty("Secret", [](const HashLocation& h) { return h.m_Name + "!"; })
        .PublicProperty("InternalId", [](const HashLocation& h) { return h.m_InternalId; })
        .PrivateStaticField("s_Main", &HashLocation::s_Main)
        .PrivateStaticField("s_Total", &HashLocation::s_Total)
        .PublicStaticField("s_PublicCount", &HashLocation::s_PublicCount);
  }
  const std::string& name() const { return m_Name; }

 private:
  std::string m_Name = "MainCatalogRemoteHash";
  std::string m_InternalId = "http://127.0.0.1:8080/Zentra21/Android/catalog_Zentra21.hash";
  int m_Count = 3;
  static int s_Total;
};
HashLocation* HashLocation::s_Main = nullptr;
int HashLocation::s_PublicCount = 5;
int HashLocation::s_Total = 11;

class LocatorInfo {
 public:
  explicit LocatorInfo(std::shared_ptr<HashLocation> h) : hash_(std::move(h)) {}
  static void RegisterReflection() {
    ReflectionUtils::Register<LocatorInfo>("LocatorInfo")
        .PublicProperty("HashLocation", [](const LocatorInfo& i) { return i.hash_; })
        .PrivateField("hash_", &LocatorInfo::hash_);
  }

 private:
  std::shared_ptr<HashLocation> hash_;
};

class Unrelated {
 public:
  virtual ~Unrelated() = default;
};

// Not registered at all.
class Plain {};

// Base-pointer fields, written with pointers to derived classes and null.
class LocationHolder {
 public:
  static void RegisterReflection() {
    ReflectionUtils::Register<LocationHolder>("LocationHolder")
        .PrivateField("m_Location", &LocationHolder::m_Location)
        .PrivateField("m_Const", &LocationHolder::m_Const)
        .PrivateField("m_Shared", &LocationHolder::m_Shared);
  }
  Location* location() const { return m_Location; }
  const Location* constLocation() const { return m_Const; }
  const std::shared_ptr<Location>& shared() const { return m_Shared; }

 private:
  Location* m_Location = nullptr;
  const Location* m_Const = nullptr;
  std::shared_ptr<Location> m_Shared;
};

class ReflectionUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HashLocation::RegisterReflection();
    LocatorInfo::RegisterReflection();
    LocationHolder::RegisterReflection();
  }
  HashLocation loc;
};

TEST_F(ReflectionUtilsTest, PrivateFieldsAreReadByNameAndType) {
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(&loc, "m_Name"), "MainCatalogRemoteHash");
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<int>(&loc, "m_Count"), 3);
  // Text asked of a field that holds a number, and the other way round.
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(&loc, "m_Count"), std::nullopt);
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<int>(&loc, "m_Name"), std::nullopt);
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<long>(&loc, "m_Count"), std::nullopt);
}

TEST_F(ReflectionUtilsTest, LookupIsByKindVisibilityAndExactName) {
  struct Case {
    const char* name;
    bool asField, asProperty;
  };
  const Case cases[] = {
      {"m_Name", true, false},                                  // private field
      {"m_name", false, false},                                 // case matters
      {"publicName", false, false},                             // public field: not a non-public field, not a property
      {"Secret", false, false},                                 // private property
      {"InternalId", false, true},                              // public property
      {"missing", false, false},    {"s_Total", false, false},  // static: not an instance member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(&loc, c.name).has_value() ||
                  ReflectionUtils::GetPrivateFieldValue<int>(&loc, c.name).has_value(),
              c.asField);
    EXPECT_EQ(ReflectionUtils::GetPublicPropertyValue<std::string>(&loc, c.name).has_value(), c.asProperty);
  }
  EXPECT_EQ(ReflectionUtils::GetPublicPropertyValue<std::string>(&loc, "InternalId"),
            "http://127.0.0.1:8080/Zentra21/Android/catalog_Zentra21.hash");
}

TEST_F(ReflectionUtilsTest, LookupUsesTheRuntimeTypeOfTheSubject) {
  const Location* base = &loc;
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(base, "m_Name"), "MainCatalogRemoteHash");
  Plain plain;
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(&plain, "m_Name"), std::nullopt);
  Unrelated other;
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(&other, "m_Name"), std::nullopt);
}

TEST_F(ReflectionUtilsTest, StaticFields) {
  HashLocation::s_Main = &loc;
  EXPECT_EQ(ReflectionUtils::GetStaticValue<int>(typeid(HashLocation), "s_Total"), 11);
  EXPECT_EQ(ReflectionUtils::GetStaticValue<std::string>(typeid(HashLocation), "s_Total"), std::nullopt);
  EXPECT_EQ(ReflectionUtils::GetStaticValue<HashLocation*>(typeid(HashLocation), "s_Main"), &loc);
  // Public statics and instance members are not found; nor is anything on an unregistered type.
  EXPECT_EQ(ReflectionUtils::GetStaticValue<int>(typeid(HashLocation), "s_PublicCount"), std::nullopt);
  EXPECT_EQ(ReflectionUtils::GetStaticValue<int>(typeid(HashLocation), "m_Count"), std::nullopt);
  EXPECT_EQ(ReflectionUtils::GetStaticValue<int>(typeid(Plain), "s_Total"), std::nullopt);

  std::any any = ReflectionUtils::GetStaticValue(typeid(HashLocation), "s_Total");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(std::any_cast<int>(any), 11);
  EXPECT_FALSE(ReflectionUtils::GetStaticValue(typeid(HashLocation), "s_Missing").has_value());
  EXPECT_EQ(ReflectionUtils::FindType("HashLocation"), std::type_index(typeid(HashLocation)));
  EXPECT_EQ(ReflectionUtils::FindType("NoSuchType"), std::nullopt);
  HashLocation::s_Main = nullptr;
}

TEST_F(ReflectionUtilsTest, PointerValuesAreTakenAsPointersToABase) {
  HashLocation::s_Main = &loc;
  EXPECT_EQ(ReflectionUtils::GetStaticValue<Location*>(typeid(HashLocation), "s_Main"), static_cast<Location*>(&loc));
  EXPECT_EQ(ReflectionUtils::GetStaticValue<const Location*>(typeid(HashLocation), "s_Main"),
            static_cast<const Location*>(&loc));
  EXPECT_EQ(ReflectionUtils::GetStaticValue<Unrelated*>(typeid(HashLocation), "s_Main"), std::nullopt);
  HashLocation::s_Main = nullptr;

  auto hash = std::make_shared<HashLocation>();
  LocatorInfo info(hash);
  auto asBase = ReflectionUtils::GetPublicPropertyValue<std::shared_ptr<Location>>(&info, "HashLocation");
  ASSERT_TRUE(asBase.has_value());
  EXPECT_EQ(asBase->get(), static_cast<Location*>(hash.get()));
  EXPECT_EQ(hash.use_count(), 3);  // hash, info, and the answer share ownership
  EXPECT_EQ(ReflectionUtils::GetPublicPropertyValue<std::shared_ptr<HashLocation>>(&info, "HashLocation"), hash);
  EXPECT_EQ(ReflectionUtils::GetPublicPropertyValue<std::shared_ptr<Unrelated>>(&info, "HashLocation"), std::nullopt);
  // A shared pointer is not a raw pointer.
  EXPECT_EQ(ReflectionUtils::GetPublicPropertyValue<HashLocation*>(&info, "HashLocation"), std::nullopt);

  // The remote-location walk: property, then the location's private fields.
  auto location = ReflectionUtils::GetPublicPropertyValue<std::shared_ptr<Location>>(&info, "HashLocation");
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::string>(location->get(), "m_InternalId"),
            "http://127.0.0.1:8080/Zentra21/Android/catalog_Zentra21.hash");
}

TEST_F(ReflectionUtilsTest, SetPrivateFieldValue) {
  ReflectionUtils::SetPrivateFieldValue(&loc, "m_Name", std::string("renamed"));
  EXPECT_EQ(loc.name(), "renamed");
  ReflectionUtils::SetPrivateFieldValue(&loc, "m_Count", 9);
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<int>(&loc, "m_Count"), 9);

  // Missing and public fields: nothing happens.
  ReflectionUtils::SetPrivateFieldValue(&loc, "m_Missing", 1);
  ReflectionUtils::SetPrivateFieldValue(&loc, "publicName", std::string("changed"));
  EXPECT_EQ(loc.publicName, "public field");

  // A value of another type: an error, and the field keeps its value.
  struct Bad {
    const char* name;
    std::any value;
    const char* message;
  };
  const Bad bad[] = {
      {"m_Name", std::any(static_cast<const char*>("text")), "field 'm_Name' of 'HashLocation' holds std::"},
      {"m_Count", std::any(9L), "field 'm_Count' of 'HashLocation' holds int, not long"},
      {"m_Count", std::any(), "field 'm_Count' of 'HashLocation' holds int, not an empty value"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    try {
      ReflectionUtils::SetPrivateFieldValue(&loc, b.name, b.value);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(loc.name(), "renamed");
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<int>(&loc, "m_Count"), 9);
}

// The setter takes what the getters give back: the field's type or a type derived from it, and null.
TEST_F(ReflectionUtilsTest, SetPrivateFieldValueTakesDerivedPointersAndNull) {
  auto shared = std::make_shared<HashLocation>();
  HashLocation other;
  LocationHolder holder;
  auto raw = [&] { return holder.location(); };
  auto constRaw = [&] { return holder.constLocation(); };
  auto sharedGet = [&] { return holder.shared().get(); };
  struct Case {
    const char* what;
    std::function<void()> write;
    std::function<const Location*()> read;
    const Location* expected;
  };
  const Case cases[] = {
      {"base pointer",
       [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", static_cast<Location*>(&loc)); }, raw, &loc},
      {"derived pointer", [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", &other); }, raw, &other},
      {"nullptr", [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", nullptr); }, raw, nullptr},
      {"derived into const base",
       [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Const", static_cast<const HashLocation*>(&loc)); },
       constRaw, &loc},
      {"null derived pointer",
       [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Const", static_cast<HashLocation*>(nullptr)); },
       constRaw, nullptr},
      {"derived shared pointer", [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", shared); }, sharedGet,
       shared.get()},
      {"nullptr into a shared pointer", [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", nullptr); },
       sharedGet, nullptr},
      {"null derived shared pointer",
       [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", std::shared_ptr<HashLocation>()); }, sharedGet,
       nullptr},
      {"nullptr wrapped in a std::any",
       [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", std::any(nullptr)); }, raw, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", &loc);
    ReflectionUtils::SetPrivateFieldValue(&holder, "m_Const", static_cast<const Location*>(&loc));
    ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", std::make_shared<HashLocation>());
    ASSERT_NO_THROW(c.write());
    EXPECT_EQ(c.read(), c.expected);
  }
  // The written shared pointer shares ownership, and reads back through the getter.
  ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", shared);
  EXPECT_EQ(shared.use_count(), 2);
  EXPECT_EQ(ReflectionUtils::GetPrivateFieldValue<std::shared_ptr<Location>>(&holder, "m_Shared"), shared);

  // Unrelated classes, a const pointer into a non-const field and a raw pointer into a shared
  // pointer are refused; the field keeps its value.
  ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", &loc);
  Unrelated unrelated;
  const std::function<void()> refused[] = {
      [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", &unrelated); },
      [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", static_cast<const HashLocation*>(&other)); },
      [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", &other); },
      [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Shared", std::make_shared<Unrelated>()); },
      [&] { ReflectionUtils::SetPrivateFieldValue(&holder, "m_Location", 0); },
  };
  for (const auto& write : refused) EXPECT_THROW(write(), std::invalid_argument);
  EXPECT_EQ(holder.location(), &loc);
  EXPECT_EQ(holder.shared().get(), shared.get());
}

TEST_F(ReflectionUtilsTest, AbsentSubjectIsAnError) {
  const HashLocation* none = nullptr;
  EXPECT_THROW(ReflectionUtils::GetPrivateFieldValue<int>(none, "m_Count"), std::invalid_argument);
  EXPECT_THROW(ReflectionUtils::GetPublicPropertyValue<std::string>(none, "InternalId"), std::invalid_argument);
  try {
    ReflectionUtils::SetPrivateFieldValue(static_cast<HashLocation*>(nullptr), "m_Count", 1);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ReflectionUtils::SetPrivateFieldValue: the subject is absent");
  }
}

}  // namespace
