// The crawl engine both crawls run on: batch after batch it takes entries from the frontier,
// runs their page tasks on a fixed pool of worker threads, hands each task's page to the
// crawl's handlers, and paces the batches, while a cancel token can stop it at every step.
// A page is handed over twice: as soon as its task ends (for what must not wait, such as a
// status write), and in the batch's entry order, as soon as the tasks of every earlier entry
// of the batch have ended, so that what the crawl builds from its pages (the links it
// queues, the order of its records) does not depend on the order fetches finish. The crawl
// supplies the policy: how a batch is collected, the page task, what a finished page means,
// and what to report after each batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "crawler/batch_pool.hpp"
#include "crawler/cancel.hpp"
#include "crawler/frontier.hpp"

namespace palvin::crawler {

using Clock = std::chrono::steady_clock;
// Runs task(0) .. task(count - 1) of one batch and returns when all have ended.
using RunTasks = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// A pacing wait longer than this looks at the cancel token between slices.
inline constexpr std::chrono::milliseconds kPacingSlice{250};

// How batches are spaced; both apply when both are set, and neither after the batch that
// leaves the frontier empty.
struct Pacing {
  // A batch lasts at least its pages ÷ this many seconds from its start (0: no floor); the
  // wait is taken in slices of at most kPacingSlice on the clock.
  double pages_per_second = 0;
  // A pause of this length after each batch, in one sleep.
  std::chrono::milliseconds pause{0};
};

// What the engine needs from outside.
struct EngineEnv {
  CancelToken cancel;
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Empty: the engine's own pool of `threads` workers, started with the first batch and kept
  // to the end of the crawl.
  RunTasks run_tasks;
  std::size_t threads = 1;
};

// The crawl's side of the engine, for page results of type Page.
template <class Page>
struct CrawlPolicy {
  // Whether another batch may run (the budget is not used up); the engine also stops when
  // the frontier is empty.
  std::function<bool()> more;
  // Takes the next batch from the frontier; refused entries are the policy's to record. An
  // error ends the crawl.
  std::function<Result<std::vector<FrontierEntry>>()> collect;
  // The page task, on a worker thread; it may look at the token to end early.
  std::function<Page(const FrontierEntry&, const CancelToken&)> task;
  // Called with each page as its task ends, one at a time, in the order the tasks end
  // (optional). Not called once the crawl is cancelled. An error drops the batch's later
  // pages and ends the crawl.
  std::function<Status(Page&)> finished;
  // Then called with each page in the batch's entry order, one at a time, as soon as the
  // tasks of all earlier entries have ended (optional); the page is the policy's. Not called
  // once the crawl is cancelled. An error drops the batch's later pages and ends the crawl.
  std::function<Status(Page&&)> taken;
  // Called with the text of what a task threw; the entry stays unanswered.
  std::function<void(std::string_view failure)> task_failed;
  // After each batch whose pages were handed over (optional). An error ends the crawl.
  std::function<Status()> after_batch;
};

enum class EngineEnd { Exhausted, Cancelled };

namespace detail {
// Sleeps until `deadline` on the env's clock in slices; false when cancelled meanwhile.
bool wait_until(const EngineEnv& env, Clock::time_point deadline);
}  // namespace detail

// Runs the crawl to its end: the budget used up, the frontier empty, or the token set.
template <class Page>
Result<EngineEnd> run_engine(Frontier& frontier, const Pacing& pacing, const EngineEnv& env,
                             const CrawlPolicy<Page>& policy) {
  std::optional<BatchPool> pool;
  const RunTasks run = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
    if (env.run_tasks) {
      env.run_tasks(count, task);
      return;
    }
    if (!pool) pool.emplace(env.threads);
    pool->run(count, task);
  };
  while (policy.more() && !frontier.empty()) {
    if (env.cancel.cancelled()) return EngineEnd::Cancelled;
    const Clock::time_point batch_start = env.now();
    PALVIN_TRY(std::vector<FrontierEntry> batch, policy.collect());
    if (env.cancel.cancelled()) return EngineEnd::Cancelled;
    if (batch.empty()) continue;

    std::mutex mu;
    Status failed;
    // The pages of ended tasks that are not handed over in entry order yet; a task that
    // threw ends with none.
    std::vector<std::optional<Page>> ended(batch.size());
    std::vector<bool> done(batch.size(), false);
    std::size_t next = 0;  // the first entry not handed over in entry order
    const std::function<void(std::size_t)> task = [&](std::size_t i) {
      std::optional<Page> page;
      std::string failure;
      if (!env.cancel.cancelled()) {
        try {
          page.emplace(policy.task(batch[i], env.cancel));
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "unknown exception";
        }
      }
      std::lock_guard lock(mu);
      if (!failed.ok() || env.cancel.cancelled()) return;
      if (!page) {
        if (policy.task_failed) policy.task_failed(failure);
      } else if (policy.finished) {
        failed = policy.finished(*page);
        if (!failed.ok()) return;
      }
      ended[i] = std::move(page);
      done[i] = true;
      for (; next < batch.size() && done[next]; ++next) {
        std::optional<Page> first = std::move(ended[next]);
        ended[next].reset();
        if (!first || !policy.taken) continue;
        failed = policy.taken(std::move(*first));
        if (!failed.ok()) return;
      }
    };
    run(batch.size(), task);
    if (!failed.ok()) return failed.error();
    if (env.cancel.cancelled()) return EngineEnd::Cancelled;
    if (policy.after_batch) PALVIN_TRY_STATUS(policy.after_batch());
    if (frontier.empty()) continue;
    if (pacing.pages_per_second > 0) {
      const auto floor = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(batch.size()) / pacing.pages_per_second));
      // A cancelled wait goes back to the top, where the token is looked at again.
      if (!detail::wait_until(env, batch_start + floor)) continue;
    }
    if (pacing.pause.count() > 0) env.sleep(pacing.pause);
  }
  return EngineEnd::Exhausted;
}

}  // namespace palvin::crawler
