// What a page load owns: caps on its resources and listeners, everything released when the
// next document commits (on the thread that owns the load), and calls of a load that is gone
// answered without touching anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_fakes.h"
#include "shell/event_bus.h"
#include "shell/page_load.h"
#include "shell/resources.h"
#include "shell/services/core.h"

namespace {

using shell::CallOrigin;
using shell::CallScope;
using shell::EventBus;
using shell::Json;
using shell::PageLoad;
using shell::PageLoads;
using shell::Resource;
using shell::ResourceTable;
using testing_support::FakeContext;

// Records on which thread it was destroyed.
struct Probe : Resource {
  // Takes a share of the slot so the record survives the Probe and can be read after the Probe is
  // destroyed.
  explicit Probe(std::shared_ptr<std::optional<std::thread::id>> died) : died_(std::move(died)) {}
  // Writes the id of whichever thread drops the last share; that is how the tests tell on which
  // thread a release ran.
  ~Probe() override { *died_ = std::this_thread::get_id(); }
  std::shared_ptr<std::optional<std::thread::id>> died_;
};

struct Probed {
  // One slot per Probed: every object make() returns writes into it, so each test makes only one
  // object from each Probed.
  std::shared_ptr<std::optional<std::thread::id>> died = std::make_shared<std::optional<std::thread::id>>();
  std::shared_ptr<Resource> make() const { return std::make_shared<Probe>(died); }
  // True until some Probe of this Probed has been destroyed; an empty slot means none has.
  [[nodiscard]] bool alive() const { return !died->has_value(); }
};

// A release function as the application's: a share let go elsewhere than on the owning thread
// waits in a queue that the owning thread drains.
struct MainThread {
  // Taken when the MainThread is constructed, so it must be built on the thread that owns the
  // loads.
  std::thread::id id = std::this_thread::get_id();
  std::mutex lock;
  std::vector<std::shared_ptr<Resource>> queued;

  // The lambda captures this, so the MainThread must outlive every PageLoads it is given to. On
  // the owning thread it returns at once, and the parameter's share drops there. On any other
  // thread the share is moved into the queue under the lock, so the object cannot be destroyed on
  // that thread.
  ResourceTable::Release release() {
    return [this](std::shared_ptr<Resource> r) {
      if (std::this_thread::get_id() == id) return;
      std::lock_guard guard(lock);
      queued.push_back(std::move(r));
    };
  }
  // Clearing drops the queued shares on the calling thread. Calling this on the owning thread is
  // what finally destroys objects that workers let go.
  void drain() {
    std::lock_guard guard(lock);
    queued.clear();
  }
};

// Builds the core service list once and looks a service up by name. The result of find is
// dereferenced as it stands, so callers pass only names the list holds.
const shell::Service& core_service(std::string_view name) {
  static const std::vector<shell::Service> services = shell::core_services();
  return *std::ranges::find(services, name, &shell::Service::name);
}

// With a cap of 3 the fourth add fails with the cap's own text. The refused Probe dies at once,
// because the table kept no share of it, and the size stays at 3.
TEST(ResourceCap, RefusesBeyondTheCapWithItsTextAndReleasesTheRefusedObject) {
  ResourceTable table(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.add(std::make_shared<Resource>()).has_value());
  Probed refused;
  auto fourth = table.add(refused.make());
  ASSERT_FALSE(fourth.has_value());
  EXPECT_EQ(fourth.error(), shell::too_many_resources_text(3));
  EXPECT_FALSE(refused.alive());
  EXPECT_EQ(table.size(), 3u);
}

// A closed id cannot be closed twice. Closing it frees its slot for the next add, and the id is
// not handed out again. A new table's ids also avoid the first table's, and looking up the first
// table's id in it gives null.
TEST(ResourceCap, ClosingOneMakesRoomAndNumbersAreNeverReused) {
  ResourceTable table(2);
  auto a = table.add(std::make_shared<Resource>());
  auto b = table.add(std::make_shared<Resource>());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(table.close(*a));
  EXPECT_FALSE(table.close(*a));
  auto c = table.add(std::make_shared<Resource>());
  ASSERT_TRUE(c.has_value());
  EXPECT_NE(*c, *a);
  // Another table (a later page) does not hand out the same numbers either.
  ResourceTable later(2);
  auto d = later.add(std::make_shared<Resource>());
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(*d == *a || *d == *b || *d == *c);
  EXPECT_EQ(later.get(*b), nullptr);
}

// The cap of 3 is shared by both kinds: "a", the "theme" app listener and "b" fill it, after which
// either kind is refused with the same text. Unlistening "b" frees a slot for "c". Removing the
// app listener works once, then returns false, and the freed slot takes the next app listener.
TEST(ListenerCap, EventAndApplicationListenersCountTogether) {
  EventBus bus(3);
  ASSERT_TRUE(bus.listen("a", 1).has_value());
  ASSERT_TRUE(bus.add_app_listener("theme", 2).has_value());
  auto b = bus.listen("b", 3);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(bus.listen("c", 4).error(), shell::too_many_listeners_text(3));
  EXPECT_EQ(bus.add_app_listener("theme", 5).error(), shell::too_many_listeners_text(3));
  bus.unlisten("b", *b);
  EXPECT_TRUE(bus.listen("c", 4).has_value());
  EXPECT_TRUE(bus.remove_app_listener("theme", 2));
  EXPECT_FALSE(bus.remove_app_listener("theme", 2));
  EXPECT_TRUE(bus.add_app_listener("theme", 5).has_value());
}

// After the second commit the first load is ended, and its table and bus are empty. Both probes
// were destroyed on the committing thread, which is the owning one here. The new load starts with
// no listener of the old one.
TEST(PageLoadEnd, CommitReleasesEverythingOfTheOldLoadOnTheOwningThread) {
  MainThread main;
  PageLoads loads(main.release());
  std::shared_ptr<PageLoad> first = loads.commit();
  Probed open_file, image;
  ASSERT_TRUE(first->resources().add(open_file.make()).has_value());
  ASSERT_TRUE(first->resources().add(image.make()).has_value());
  ASSERT_TRUE(first->events().listen("ping", 1).has_value());
  ASSERT_TRUE(first->events().add_app_listener("theme", 1).has_value());

  std::shared_ptr<PageLoad> second = loads.commit();
  EXPECT_NE(second, first);
  EXPECT_EQ(loads.current(), second);
  EXPECT_TRUE(first->ended());
  EXPECT_EQ(*open_file.died, main.id);
  EXPECT_EQ(*image.died, main.id);
  EXPECT_EQ(first->resources().size(), 0u);
  EXPECT_EQ(first->events().size(), 0u);
  EXPECT_TRUE(first->events().listeners("ping").empty());
  EXPECT_TRUE(second->events().listeners("ping").empty());
}

// The copy taken by get outlives the commit, so the reader survives it. When the worker drops that
// copy, the object is not destroyed there; it dies only when drain runs on the owning thread.
TEST(PageLoadEnd, AHandleHeldByAWorkerIsStillReleasedOnTheOwningThread) {
  MainThread main;
  PageLoads loads(main.release());
  std::shared_ptr<PageLoad> load = loads.commit();
  Probed reader;
  auto id = load->resources().add(reader.make());
  ASSERT_TRUE(id.has_value());
  std::shared_ptr<Resource> handle = load->resources().get(*id);
  ASSERT_NE(handle, nullptr);

  loads.commit();
  EXPECT_TRUE(reader.alive()) << "the worker's handle keeps it";
  // The handle is moved into the lambda, so the test itself holds no share when the worker resets
  // it.
  std::thread worker([h = std::move(handle)]() mutable { h.reset(); });
  worker.join();
  EXPECT_TRUE(reader.alive()) << "destroyed on the worker";
  main.drain();
  EXPECT_EQ(*reader.died, main.id);
}

// A load that a later commit ended refuses resources and listeners with kPageGone. A resource it
// refuses is destroyed rather than kept, and the current load receives nothing.
TEST(GoneLoad, AnEndedLoadRefusesNewResourcesAndListenersAndKeepsNothing) {
  MainThread main;
  PageLoads loads(main.release());
  std::shared_ptr<PageLoad> gone = loads.commit();
  loads.commit();

  Probed late;
  // The optional stays empty unless the worker's assignment ran, so the first assertion tells an
  // add that never ran from a refused one.
  std::optional<std::expected<ResourceTable::Id, std::string>> added;
  // A worker that finishes after the reload adds to its own, ended load. The object was made
  // there and never shared, so it goes there at once.
  std::thread worker([&] { added = gone->resources().add(late.make()); });
  worker.join();
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->error(), shell::kPageGone);
  EXPECT_FALSE(late.alive()) << "a refused object is not kept";
  // Listeners on an ended load are refused in the same way as resources.
  EXPECT_EQ(gone->events().listen("ping", 1).error(), shell::kPageGone);
  EXPECT_EQ(gone->events().add_app_listener("theme", 1).error(), shell::kPageGone);
  // Nothing reached the load that is current now.
  EXPECT_EQ(loads.current()->resources().size(), 0u);
}

// The scope makes first the current origin only inside the block. carry_call_origin captures it
// into work, so when work later runs on a worker thread, current() there still gives first. By
// then first has ended, so the add is refused instead of landing on the current load.
TEST(GoneLoad, WorkStartedByACallCarriesItsLoadPastTheCommit) {
  PageLoads loads;
  std::shared_ptr<PageLoad> first = loads.commit();
  std::function<void()> work;
  {
    CallScope scope(CallOrigin{first, true});
    work = shell::carry_call_origin([&] {
      const CallOrigin* origin = CallScope::current();
      ASSERT_NE(origin, nullptr);
      EXPECT_EQ(origin->load, first);
      EXPECT_EQ(origin->load->resources().add(std::make_shared<Resource>()).error(), shell::kPageGone);
    });
  }
  // Leaving the block left no origin set on this thread.
  EXPECT_EQ(CallScope::current(), nullptr);
  loads.commit();
  std::thread worker(work);
  worker.join();
  EXPECT_EQ(loads.current()->resources().size(), 0u) << "the next page got the late call's object";
}

// Which load requests belong to, in order: the first main-frame document after a commit is
// the load's own until the page names its document; documents of an ended load are gone.
TEST(RequestLoad, DocumentsFindTheirLoadOrNone) {
  // Each step either commits, sends a request for a document, or passes on the page's answer
  // naming its main document. The rows below are checked in this order.
  enum class Act { commit, request, page_answers };
  struct Step {
    const char* what;
    Act act;
    // Defaults: no document and the main frame, so commit rows need only their name, act and load
    // number.
    const char* document = "";
    bool main_frame = true;
    int load = -1;  // the load found (commit: begun); -1 for none. For page_answers: the load asked.
  };
  const std::vector<Step> steps{
      {"commit", Act::commit, "", true, 1},
      {"the first main-frame document binds", Act::request, "A", true, 1},
      {"it keeps finding its load", Act::request, "A", true, 1},
      {"another main-frame document is not this load's", Act::request, "X", true, -1},
      {"a frame's document belongs to the load", Act::request, "F", false, 1},
      {"a request without a document counts as a frame of the current load", Act::request, "", false, 1},
      {"commit", Act::commit, "", true, 2},
      {"the old main document is gone", Act::request, "A", true, -1},
      {"the old frame's document is gone too", Act::request, "F", false, -1},
      {"the new document binds the new load", Act::request, "B", true, 2},
      {"a new frame belongs to it", Act::request, "G", false, 2},
      {"commit", Act::commit, "", true, 3},
      {"a load whose document never called ends too", Act::request, "B", true, -1},
      {"a late request of an old document that never called claims the load first", Act::request, "L", true, 3},
      {"the page names its document", Act::page_answers, "C", true, 3},
      {"so the late one is gone", Act::request, "L", true, -1},
      {"and the page's own document finds the load", Act::request, "C", true, 3},
      {"an answer for an earlier load changes nothing", Act::page_answers, "Z", true, 2},
      {"the page's document still finds the load", Act::request, "C", true, 3},
      {"and the other is not its own", Act::request, "Z", true, -1},
  };
  // One PageLoads runs through all the steps, so each step sees the state left by the steps before
  // it. The commit rows show load numbers counting up from 1.
  PageLoads loads;
  for (const Step& step : steps) {
    switch (step.act) {
      case Act::commit:
        EXPECT_EQ(static_cast<int>(loads.commit()->number()), step.load) << step.what;
        break;
      case Act::page_answers:
        // Tells the loads that the load numbered step.load names step.document as its main
        // document. In the rows, an answer naming a load other than the current one changes
        // nothing.
        loads.main_document_is(static_cast<std::uint64_t>(step.load), step.document);
        break;
      case Act::request: {
        // Null means the request belongs to no load, and it is compared as -1.
        std::shared_ptr<PageLoad> found = loads.load_of(step.document, step.main_frame);
        EXPECT_EQ(found ? static_cast<int>(found->number()) : -1, step.load) << step.what;
        break;
      }
    }
  }
}

// Both ways of adding a listener, event listen and app register_listener, are refused with
// kUnreachableFrame from a context that is not the main frame, and nothing is added. The same call
// from a fresh default context succeeds and adds exactly one listener.
TEST(FrameListen, ListenersFromAFrameThatCannotBeCalledBackAreRefused) {
  struct Row {
    const char* service;
    const char* command;
    Json args;
  };
  const std::vector<Row> rows{
      {"event", "listen", Json{{"event", "ping"}, {"handler", 1}}},
      {"app", "register_listener", Json{{"event", "theme"}, {"handler", 1}}},
  };
  for (const Row& row : rows) {
    // A fresh context for each row and each side, so every bus count starts from zero.
    FakeContext frame;
    frame.main_frame = false;
    auto refused = testing_support::call(core_service(row.service), frame, row.command, row.args);
    EXPECT_EQ(refused.error(), shell::kUnreachableFrame) << row.command;
    EXPECT_EQ(frame.bus.size(), 0u) << row.command;

    FakeContext main;
    EXPECT_TRUE(testing_support::call(core_service(row.service), main, row.command, row.args).ok()) << row.command;
    EXPECT_EQ(main.bus.size(), 1u) << row.command;
  }
}

// After the fake context's table and bus are closed, it behaves as an ended load: event listen and
// image new both answer kPageGone.
TEST(GoneLoad, TheServicesOfAnEndedLoadAnswerThatThePageIsGone) {
  FakeContext ctx;
  ctx.table.close_all();
  ctx.bus.close();
  EXPECT_EQ(testing_support::call(core_service("event"), ctx, "listen", Json{{"event", "ping"}, {"handler", 1}}).error(),
            shell::kPageGone);
  EXPECT_EQ(testing_support::call(core_service("image"), ctx, "new",
                                  Json{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}).error(),
            shell::kPageGone);
  // Emitting into an ended load calls nothing back.
  EXPECT_TRUE(testing_support::call(core_service("event"), ctx, "emit", Json{{"event", "ping"}}).ok());
  // The emit reported success, yet no callback was recorded.
  EXPECT_TRUE(ctx.callbacks.empty());
}

}  // namespace
