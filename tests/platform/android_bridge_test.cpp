// The Android bridge stand-in: registered classes, missing classes and methods, messages.
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/android/AndroidBridge.h"
#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"

namespace {

class AndroidBridgeTest : public testing_support::EngineFixture {
 protected:
  // Registered classes are held by the bridge itself, not by the fixture, so they would carry over
  // into the next test if they were not cleared here.
  void TearDown() override {
    android::Bridge::ClearClasses();
    EngineFixture::TearDown();
  }
};

TEST_F(AndroidBridgeTest, UnknownClassAndMethodFail) {
  EXPECT_THROW(android::Bridge::NewObject("com.missing.Class", {}), android::JavaException);
  EXPECT_THROW(android::Bridge::CallStatic("com.missing.Class", "x", {}), android::JavaException);
  // An empty definition has neither a constructor nor static methods. The class is now known, yet
  // both calls must fail with the same exception type as for an unknown class.
  android::Bridge::RegisterClass("com.a.B", {});
  EXPECT_THROW(android::Bridge::NewObject("com.a.B", {}), android::JavaException);
  EXPECT_THROW(android::Bridge::CallStatic("com.a.B", "nope", {}), android::JavaException);
}

TEST_F(AndroidBridgeTest, ObjectsAndStaticCalls) {
  android::ClassDefinition def;
  // NewObject gets its object from this function. The scripted object answers just the methods in
  // its map, which is why "other" throws below.
  def.construct = [](const android::Args&) {
    return std::make_shared<android::ScriptedObject>(
        "com.a.B", std::map<std::string, android::ScriptedObject::Method>{
                       {"getId", [](const android::Args&) { return android::Value(std::string("id-1")); }}});
  };
  // Returns the number of arguments as text, so the call with {1, "x"} yields "2" and shows that
  // both arguments arrived.
  def.staticMethods["make"] = [](const android::Args& args) { return android::Value(std::to_string(args.size())); };
  android::Bridge::RegisterClass("com.a.B", def);
  auto obj = android::Bridge::NewObject("com.a.B", {});
  EXPECT_EQ(android::AsString(obj->Call("getId", {})), "id-1");
  EXPECT_THROW(obj->Call("other", {}), android::JavaException);
  EXPECT_EQ(android::AsString(android::Bridge::CallStatic("com.a.B", "make", {1, std::string("x")})), "2");
  // An empty value holds no object, and the conversion reports that as a Java exception instead of
  // handing back a null pointer.
  EXPECT_THROW(android::AsObject(android::Value{}), android::JavaException);
}

TEST_F(AndroidBridgeTest, ActivityOnlyOnAndroid) {
  EXPECT_THROW(android::Bridge::CurrentActivity(), android::JavaException);
  engine::Application::SetPlatform(engine::RuntimePlatform::Android);
  EXPECT_NE(android::Bridge::CurrentActivity(), nullptr);
  // The platform is global state, so it is put back for whatever runs next. The check above is
  // non-fatal, so a null activity still reaches this line.
  engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
}

TEST_F(AndroidBridgeTest, SendMessageFromAnotherThreadArrivesNextFrame) {
  struct Sink : engine::Component {
    std::vector<std::string> got;
    bool OnMessage(const std::string& m, const std::string& arg) override {
      got.push_back(m + ":" + arg);
      return true;
    }
  };
  auto* sink = engine::GameObject::Create("Console")->AddComponent<Sink>();
  // Joining first means the send has finished before got is read, so the empty list shows that the
  // message was queued and not merely late. It also keeps the two threads from touching got at the
  // same time.
  std::thread([] { android::Bridge::SendMessage("Console", "OnMessage", "line 1"); }).join();
  EXPECT_TRUE(sink->got.empty());
  Step();
  EXPECT_EQ(sink->got, (std::vector<std::string>{"OnMessage:line 1"}));
  android::Bridge::SendMessage("Console", "OnMessage", "line 2");  // main thread: at once
  EXPECT_EQ(sink->got.size(), 2u);
  // A name that no object has is not an error for the sender; it is reported in the log by that
  // name.
  android::Bridge::SendMessage("Nobody", "OnMessage", "x");
  EXPECT_TRUE(logs->Contains("Nobody"));
}

TEST_F(AndroidBridgeTest, AReceiverThatThrowsIsLoggedAndNeverReachesTheSender) {
  struct Thrower : engine::Component {
    int calls = 0;
    bool standard = true;
    bool OnMessage(const std::string&, const std::string& arg) override {
      ++calls;
      if (standard) throw std::runtime_error("receiver failed on " + arg);
      // An int is not a std::exception, so a handler for that type alone would let it through.
      throw 7;
    }
  };
  auto* thrower = engine::GameObject::Create("Receiver")->AddComponent<Thrower>();
  struct Case {
    const char* name;
    bool standard;
    bool fromMainThread;
    // For a std::exception the log holds the type name and the what() text, with the argument "a"
    // at its end. Anything else gets a fixed text.
    std::string logged;
  };
  const Case cases[] = {
      {"std::exception, main thread", true, true, "std::runtime_error: receiver failed on a"},
      {"not a std::exception, main thread", false, true, "unknown exception in a message receiver"},
      {"std::exception, another thread", true, false, "std::runtime_error: receiver failed on a"},
      {"not a std::exception, another thread", false, false, "unknown exception in a message receiver"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Cases share their expected texts, so without clearing, the third would also count the first
    // one's entry and find 2 instead of 1.
    logs->Clear();
    thrower->calls = 0;
    thrower->standard = tc.standard;
    if (tc.fromMainThread) {
      EXPECT_NO_THROW(android::Bridge::SendMessage("Receiver", "OnMessage", "a"));
    } else {
      // An exception that leaves a thread's function ends the whole process, so reaching the join
      // already shows that the sender saw none. The receiver runs, and throws, only in the Step
      // that follows.
      std::thread([] { android::Bridge::SendMessage("Receiver", "OnMessage", "a"); }).join();
      EXPECT_NO_THROW(Step());
    }
    EXPECT_EQ(thrower->calls, 1);
    // Counted before "b" is sent: for the int the logged text does not depend on the argument, so
    // the second message would add an identical entry.
    EXPECT_EQ(logs->Count(tc.logged), 1) << tc.logged;
    EXPECT_TRUE(logs->Contains(engine::LogType::Exception, tc.logged));
    // The bridge goes on: the next message is delivered too.
    EXPECT_NO_THROW(android::Bridge::SendMessage("Receiver", "OnMessage", "b"));
    // "b" goes out from the main thread in all four cases, so it arrives at once and needs no
    // Step.
    EXPECT_EQ(thrower->calls, 2);
  }
}

// A receiver that throws does not keep the message from the object's other receivers.
TEST_F(AndroidBridgeTest, TheOtherReceiversOfAnObjectStillGetTheMessage) {
  struct Thrower : engine::Component {
    bool OnMessage(const std::string&, const std::string&) override { throw std::runtime_error("first failed"); }
  };
  struct Listener : engine::Component {
    std::vector<std::string> got;
    bool OnMessage(const std::string& method, const std::string& arg) override {
      got.push_back(method + ":" + arg);
      return true;
    }
  };
  auto* object = engine::GameObject::Create("Receivers");
  // The throwing component is added before the listener, so a delivery that follows the order of
  // adding meets the exception first and has to carry on past it.
  object->AddComponent<Thrower>();
  auto* listener = object->AddComponent<Listener>();
  // "OnPaid" is not a C++ method of either component. The name is handed to OnMessage as text,
  // which is how the listener comes to record "OnPaid:order-1".
  EXPECT_NO_THROW(android::Bridge::SendMessage("Receivers", "OnPaid", "order-1"));
  EXPECT_EQ(listener->got, std::vector<std::string>{"OnPaid:order-1"});
  EXPECT_TRUE(logs->Contains(engine::LogType::Exception, "std::runtime_error: first failed"));
}

}  // namespace
