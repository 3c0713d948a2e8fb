// The crawl engine's parts: the frontier, the per-host gate (order of its rules, answers
// kept per host) and the batch loop (pages handed over as their tasks end and in entry
// order, errors, cancel).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/destination.hpp"
#include "crawler/engine.hpp"
#include "crawler/frontier.hpp"
#include "crawler/host_gate.hpp"

namespace palvin::crawler {
namespace {

url::Url u(const std::string& text) { return *url::parse(text); }

TEST(Frontier, PrimaryFirstSeenOnceAndLengthBound) {
  Frontier f(30);
  EXPECT_TRUE(f.push(u("https://a.example/s"), 0, true, Frontier::Queue::Secondary));
  EXPECT_TRUE(f.push(u("https://a.example/p"), 1));
  EXPECT_FALSE(f.push(u("https://a.example/p"), 2));
  EXPECT_FALSE(f.push(u("https://a.example/s"), 0));
  EXPECT_FALSE(f.push(u("https://a.example/" + std::string(20, 'x')), 0));  // 39 bytes
  EXPECT_EQ(f.size(), 2u);
  auto first = f.take();
  EXPECT_EQ(first->url.href(), "https://a.example/p");
  f.put_back(std::move(*first));
  EXPECT_EQ(f.take()->url.href(), "https://a.example/p");
  EXPECT_EQ(f.take()->url.href(), "https://a.example/s");
  EXPECT_FALSE(f.take());
  EXPECT_TRUE(f.empty());
}

TEST(HostGate, RulesInOrderAndAnswersKeptPerHost) {
  std::vector<std::string> destinations_asked;
  std::vector<std::string> robots_asked;
  HostRules rules;
  rules.max_pages_per_host = 2;
  rules.one_page_per_host_per_batch = true;
  rules.destination = [&](const url::Url& x) {
    destinations_asked.emplace_back(x.hostname());
    return DestinationAnswer{x.hostname() == "private.example" ? DestinationAnswer::Kind::Refused
                                                               : DestinationAnswer::Kind::Allowed,
                             {}};
  };
  rules.robots = [&](const url::Url& x) {
    robots_asked.emplace_back(x.hostname());
    RobotsRules r;
    r.found = true;
    r.disallow_patterns = {"/no"};
    return r;
  };
  HostGate gate(rules);
  gate.begin_batch();
  EXPECT_EQ(gate.admit(u("https://a.example/1")), Admission::Take);
  EXPECT_EQ(gate.admit(u("https://a.example/2")), Admission::Defer);
  EXPECT_EQ(gate.admit(u("https://private.example/")), Admission::Destination);
  EXPECT_EQ(gate.admit(u("https://private.example/")), Admission::Defer);  // its host is used in this batch
  EXPECT_EQ(gate.admit(u("https://b.example/no/x")), Admission::Robots);
  gate.begin_batch();
  EXPECT_EQ(gate.admit(u("https://a.example/2")), Admission::Take);
  gate.begin_batch();
  EXPECT_EQ(gate.admit(u("https://a.example/3")), Admission::HostLimit);  // two taken already
  EXPECT_EQ(gate.admit(u("https://b.example/ok")), Admission::Take);
  EXPECT_EQ(destinations_asked, (std::vector<std::string>{"a.example", "private.example", "b.example"}));
  EXPECT_EQ(robots_asked, (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(HostGate, AnUnansweredDestinationIsKeptWithItsTextForTheHostsFurtherEntries) {
  // dead.example's name never answers: its lookup is asked for once, and every further entry
  // of the host is Unresolved at once with that lookup's text. Other hosts go on as before.
  std::vector<std::string> asked;
  std::vector<std::string> robots_asked;
  HostRules rules;
  rules.one_page_per_host_per_batch = true;
  rules.destination = [&](const url::Url& x) {
    asked.emplace_back(x.hostname());
    if (x.hostname() == "dead.example") {
      return DestinationAnswer{DestinationAnswer::Kind::Unanswered,
                               "The name dead.example could not be looked up within 30 seconds."};
    }
    return DestinationAnswer{DestinationAnswer::Kind::Allowed, {}};
  };
  rules.robots = [&](const url::Url& x) {
    robots_asked.emplace_back(x.hostname());
    return RobotsRules{};
  };
  HostGate gate(rules);
  gate.begin_batch();
  EXPECT_EQ(gate.admit(u("https://dead.example/1")), Admission::Unresolved);
  EXPECT_EQ(gate.unresolved_text(), "The name dead.example could not be looked up within 30 seconds.");
  EXPECT_EQ(gate.admit(u("https://dead.example/2")), Admission::Defer);  // its host is used in this batch
  EXPECT_EQ(gate.admit(u("https://a.example/1")), Admission::Take);
  for (const char* path : {"/2", "/3", "/4", "/5"}) {
    SCOPED_TRACE(path);
    gate.begin_batch();
    EXPECT_EQ(gate.admit(u(std::string("https://dead.example") + path)), Admission::Unresolved);
    EXPECT_EQ(gate.unresolved_text(), "The name dead.example could not be looked up within 30 seconds.");
  }
  gate.begin_batch();
  EXPECT_EQ(gate.admit(u("https://a.example/2")), Admission::Take);
  EXPECT_EQ(asked, (std::vector<std::string>{"dead.example", "a.example"}));
  EXPECT_EQ(robots_asked, std::vector<std::string>{"a.example"});
}

TEST(HostGate, ALookupThatNeverAskedTheResolverIsNotKeptOneThatRanOutOfTimeIs) {
  // The host's first lookup gives no answer as each end says, every later one answers. One
  // that ran out of time is kept with its text; one that found the slots held or could not
  // start says nothing of the host: its entry is Unresolved with that text, and the host's
  // next entry is looked up again (and that answer kept).
  using End = net::BoundedLookup::End;
  struct Case {
    End end;
    const char* text;
    bool kept;
  };
  const Case cases[] = {
      {End::TimedOut, "The name host.example could not be looked up within 30 seconds.", true},
      {End::Busy,
       "The name host.example could not be looked up within 30 seconds: 8 earlier lookups are still waiting for "
       "the resolver.",
       false},
      {End::Unstarted, "The name host.example could not be looked up: no thread could be started for it.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int asked = 0;
    HostRules rules;
    rules.one_page_per_host_per_batch = true;
    rules.destination = [&](const url::Url& x) {
      if (asked++ > 0) return DestinationAnswer{DestinationAnswer::Kind::Allowed, {}};
      const HostJudgement judged{HostVerdict::NotLookedUp, c.end, std::string(x.hostname()), 8};
      return unanswered_destination(judged, std::chrono::seconds(30));
    };
    HostGate gate(rules);
    gate.begin_batch();
    EXPECT_EQ(gate.admit(u("https://host.example/1")), Admission::Unresolved);
    EXPECT_EQ(gate.unresolved_text(), c.text);
    for (const char* path : {"/2", "/3"}) {
      gate.begin_batch();
      const Admission admitted = gate.admit(u(std::string("https://host.example") + path));
      if (c.kept) {
        EXPECT_EQ(admitted, Admission::Unresolved) << path;
        EXPECT_EQ(gate.unresolved_text(), c.text) << path;
      } else {
        EXPECT_EQ(admitted, Admission::Take) << path;
      }
    }
    EXPECT_EQ(asked, c.kept ? 1 : 2);
  }
}

TEST(HostGate, ALookupEndedByTheCancelIsNotKept) {
  // slow.example's first lookup is ended by the cancel (no text), the next one answers: the
  // cancelled one was not kept, so the host's next entry asks again, and that answer is kept.
  std::vector<std::string> asked;
  int cancelled = 1;
  HostRules rules;
  rules.destination = [&](const url::Url& x) {
    asked.emplace_back(x.hostname());
    if (cancelled-- > 0) return DestinationAnswer{DestinationAnswer::Kind::Unanswered, {}};
    return DestinationAnswer{DestinationAnswer::Kind::Allowed, {}};
  };
  HostGate gate(rules);
  gate.begin_batch();
  EXPECT_EQ(gate.admit(u("https://slow.example/1")), Admission::Unresolved);
  EXPECT_EQ(gate.unresolved_text(), "");
  EXPECT_EQ(gate.admit(u("https://slow.example/1")), Admission::Take);
  EXPECT_EQ(gate.admit(u("https://slow.example/2")), Admission::Take);
  EXPECT_EQ(asked, std::vector<std::string>(2, "slow.example"));
}

TEST(HostGate, AnUnresolvedTextIsTheHostsOwnAfterACancelledLookup) {
  // A host kept as unanswered still says its own text after another host's lookup was
  // cancelled (whose Unresolved had no text).
  HostRules rules;
  rules.destination = [&](const url::Url& x) {
    if (x.hostname() == "dead.example") return DestinationAnswer{DestinationAnswer::Kind::Unanswered, "no answer"};
    return DestinationAnswer{DestinationAnswer::Kind::Unanswered, {}};
  };
  HostGate gate(rules);
  EXPECT_EQ(gate.admit(u("https://dead.example/1")), Admission::Unresolved);
  EXPECT_EQ(gate.unresolved_text(), "no answer");
  EXPECT_EQ(gate.admit(u("https://cancelled.example/1")), Admission::Unresolved);
  EXPECT_EQ(gate.unresolved_text(), "");
  EXPECT_EQ(gate.admit(u("https://dead.example/2")), Admission::Unresolved);
  EXPECT_EQ(gate.unresolved_text(), "no answer");
}

struct Loop {
  Frontier frontier;
  EngineEnv env;
  CrawlPolicy<std::string> policy;
  std::vector<std::string> handed;  // as the tasks end
  std::vector<std::string> taken;   // in entry order
  std::vector<std::size_t> batches;
  std::vector<std::chrono::milliseconds> sleeps;

  Loop() {
    for (const char* p : {"/1", "/2", "/3", "/4", "/5"}) frontier.push(u(std::string("https://a.example") + p), 0);
    env.now = [] { return Clock::time_point(); };
    env.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    env.run_tasks = [this](std::size_t n, const std::function<void(std::size_t)>& task) {
      batches.push_back(n);
      for (std::size_t i = n; i-- > 0;) task(i);  // the last task of the batch ends first
    };
    policy.more = [] { return true; };
    policy.collect = [this]() -> Result<std::vector<FrontierEntry>> {
      std::vector<FrontierEntry> batch;
      while (batch.size() < 2) {
        auto e = frontier.take();
        if (!e) break;
        batch.push_back(std::move(*e));
      }
      return batch;
    };
    policy.task = [](const FrontierEntry& e, const CancelToken&) { return std::string(e.url.pathname()); };
    policy.finished = [this](std::string& page) -> Status {
      handed.push_back(page);
      return {};
    };
    policy.taken = [this](std::string&& page) -> Status {
      taken.push_back(std::move(page));
      return {};
    };
  }
};

TEST(RunEngine, PagesAreHandedOverAsTheirTasksEndAndTakenInEntryOrder) {
  Loop loop;
  const auto end = run_engine(loop.frontier, Pacing{0, std::chrono::milliseconds(350)}, loop.env, loop.policy);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, EngineEnd::Exhausted);
  EXPECT_EQ(loop.batches, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(loop.handed, (std::vector<std::string>{"/2", "/1", "/4", "/3", "/5"}));
  EXPECT_EQ(loop.taken, (std::vector<std::string>{"/1", "/2", "/3", "/4", "/5"}));
  // A pause after each batch that leaves work queued.
  EXPECT_EQ(loop.sleeps, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(350))));
}

// Each page is taken as soon as every earlier entry of its batch has ended, not at the end
// of the batch: tasks ending 0, 2, 1 give 0 at once, then 1 and 2 together.
TEST(RunEngine, APageIsTakenOnceTheEarlierEntriesHaveEnded) {
  Loop loop;
  std::vector<std::string> events;
  loop.policy.collect = [&]() -> Result<std::vector<FrontierEntry>> {
    std::vector<FrontierEntry> batch;
    while (auto e = loop.frontier.take()) batch.push_back(std::move(*e));
    return batch;
  };
  loop.env.run_tasks = [](std::size_t n, const std::function<void(std::size_t)>& task) {
    for (std::size_t i : {0, 2, 1, 4, 3}) {
      if (i < n) task(i);
    }
  };
  loop.policy.finished = [&](std::string& page) -> Status {
    events.push_back("ended " + page);
    return {};
  };
  loop.policy.taken = [&](std::string&& page) -> Status {
    events.push_back("taken " + page);
    return {};
  };
  ASSERT_TRUE(run_engine(loop.frontier, Pacing{}, loop.env, loop.policy).ok());
  EXPECT_EQ(events, (std::vector<std::string>{"ended /1", "taken /1", "ended /3", "ended /2", "taken /2", "taken /3",
                                              "ended /5", "ended /4", "taken /4", "taken /5"}));
}

TEST(RunEngine, AHandlerErrorDropsTheBatchsLaterPagesAndEndsTheCrawl) {
  struct Case {
    const char* why;
    bool fails_when_ended;  // else when taken
    std::vector<std::string> handed, taken;
  };
  const std::vector<Case> cases = {
      // The tasks end last to first: /2 ends first and fails; nothing is taken.
      {"as it ends", true, {"/2"}, {}},
      // /2 ends, then /1, which is taken, then /2, which fails.
      {"as it is taken", false, {"/2", "/1"}, {"/1", "/2"}},
  };
  for (const auto& c : cases) {
    Loop loop;
    loop.policy.finished = [&](std::string& page) -> Status {
      loop.handed.push_back(page);
      if (c.fails_when_ended && page == "/2") return AppError::database("disk full");
      return {};
    };
    loop.policy.taken = [&](std::string&& page) -> Status {
      loop.taken.push_back(page);
      if (!c.fails_when_ended && page == "/2") return AppError::database("disk full");
      return {};
    };
    const auto end = run_engine(loop.frontier, Pacing{}, loop.env, loop.policy);
    ASSERT_FALSE(end.ok()) << c.why;
    EXPECT_EQ(end.error(), AppError::database("disk full")) << c.why;
    EXPECT_EQ(loop.handed, c.handed) << c.why;
    EXPECT_EQ(loop.taken, c.taken) << c.why;
    EXPECT_EQ(loop.batches.size(), 1u) << c.why;
  }
}

TEST(RunEngine, ATaskThatThrowsIsReportedAndTheOthersGoOn) {
  Loop loop;
  std::vector<std::string> failures;
  loop.policy.task = [](const FrontierEntry& e, const CancelToken&) -> std::string {
    if (e.url.pathname() == "/3") throw std::runtime_error("boom");
    return std::string(e.url.pathname());
  };
  loop.policy.task_failed = [&](std::string_view f) { failures.emplace_back(f); };
  ASSERT_TRUE(run_engine(loop.frontier, Pacing{}, loop.env, loop.policy).ok());
  EXPECT_EQ(failures, std::vector<std::string>{"boom"});
  EXPECT_EQ(loop.handed, (std::vector<std::string>{"/2", "/1", "/4", "/5"}));
  // The entry whose task threw holds back none of the later ones.
  EXPECT_EQ(loop.taken, (std::vector<std::string>{"/1", "/2", "/4", "/5"}));
}

TEST(RunEngine, CancelEndsTheBatchsTasksAndTheCrawl) {
  Loop loop;
  int tasks = 0;
  loop.policy.task = [&](const FrontierEntry& e, const CancelToken&) {
    if (++tasks == 3) loop.env.cancel.cancel();
    return std::string(e.url.pathname());
  };
  const auto end = run_engine(loop.frontier, Pacing{}, loop.env, loop.policy);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, EngineEnd::Cancelled);
  // The second batch's first task set the token: its page and the rest are not handed over.
  EXPECT_EQ(loop.handed, (std::vector<std::string>{"/2", "/1"}));
  EXPECT_EQ(loop.taken, (std::vector<std::string>{"/1", "/2"}));
  EXPECT_EQ(tasks, 3);
  EXPECT_EQ(loop.batches, (std::vector<std::size_t>{2, 2}));
}

}  // namespace
}  // namespace palvin::crawler
