// What a parse leaves resident, and what an ordinary parse costs. Ten analyses (shape check,
// parse, extraction) of a dense page of about 5 MB in one process, taken in turn by four
// threads as the application's work threads take pages, with the process's malloc arenas
// capped as the application caps them: resident memory after each analysis, and the peak.
// Goal: resident memory after the tenth at most 1.3 times that after the first. Then the
// parse CPU of an ordinary page of about 50 KB, on one thread and on four at once (as a
// site audit parses), to compare with the figure before a change to the parser's memory.
// PALVIN_DENSE_BYTES sets the dense page's size.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/allocator.hpp"
#include "html/extract.hpp"
#include "html/page_parse.hpp"
#include "html/parse_watch.hpp"
#include "url/url.hpp"

using namespace palvin;

namespace {

constexpr int kAnalyses = 10;
constexpr int kThreads = 4;
constexpr double kGoalRatio = 1.3;

std::size_t dense_size() {
  const char* v = std::getenv("PALVIN_DENSE_BYTES");
  return v ? std::strtoull(v, nullptr, 10) : 5'000'000;
}

// A table of short number cells: the most elements per byte an ordinary page holds.
std::string dense_page(std::size_t bytes) {
  std::string html = "<!doctype html><html lang=en><head><meta charset=utf-8><title>Figures</title></head><body><table>";
  for (int row = 0; html.size() < bytes; ++row) {
    html += "<tr>";
    for (int cell = 0; cell < 10; ++cell) html += "<td>" + std::to_string((row * 10 + cell) % 1000);
  }
  return html + "</table></body></html>";
}

// An ordinary article of about 50 KB: sections of headings, paragraphs with links, lists.
std::string ordinary_page() {
  std::string html =
      "<!doctype html><html lang=en><head><meta charset=utf-8><title>An article</title>"
      "<meta name=description content='An ordinary page'></head><body><nav><a href=/>Home</a></nav><main>";
  for (int i = 0; html.size() < 50'000; ++i) {
    const std::string n = std::to_string(i);
    html += "<section><h2>Section " + n + "</h2><p>The section's text reads as ordinary prose, with <a href=\"/page-" + n +
            "\">a link to page " + n + "</a> and <em>some emphasis</em>.</p><p>A second paragraph with "
            "<strong>a strong phrase</strong> and more plain words.</p><ul><li>One</li><li>Two</li></ul></section>\n";
  }
  return html + "</main></body></html>";
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  }
  return 0.0;
}

// Threads that take jobs one at a time, each on the thread named.
class Workers {
 public:
  explicit Workers(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~Workers() {
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs `job` on thread `i` and waits for it.
  void run_on(int i, std::function<void()> job) {
    std::unique_lock lock(mu_);
    job_ = std::move(job);
    target_ = i;
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void serve(int i) {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || target_ == i; });
      if (stop_) return;
      auto job = std::move(job_);
      target_ = -1;
      lock.unlock();
      job();
      lock.lock();
      done_ = true;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  int target_ = -1;
  bool done_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The shape check, the parse (under a cancel flag and a CPU limit no page reaches) and the
// extraction; false when the page was not analysed.
bool analyse(const std::string& html, const url::Url& page_url) {
  const std::atomic<bool> never{false};
  auto parsed = html::parse_page(html, &never, [](std::size_t, std::uint64_t) { return std::chrono::hours(1); });
  const auto* doc = std::get_if<html::Document>(&parsed);
  if (doc == nullptr) return false;
  const html::ExtractedPage page = html::extract_document(*doc, page_url);
  return !page.body_text.empty();
}

void resident_memory_after_analyses() {
  const std::string page = dense_page(dense_size());
  const url::Url page_url = *url::parse("https://figures.test/table");
  fmt::print("Dense page: {:.2f} MB; before the first analysis: {:.0f} MiB resident\n", page.size() / 1e6,
             status_mib("VmRSS"));
  Workers workers(kThreads);
  double first = 0;
  double first_peak = 0;
  double last = 0;
  for (int i = 0; i < kAnalyses; ++i) {
    bool ok = false;
    workers.run_on(i % kThreads, [&] { ok = analyse(page, page_url); });
    const double rss = status_mib("VmRSS");
    if (i == 0) {
      first = rss;
      first_peak = status_mib("VmHWM");
    }
    last = rss;
    fmt::print("analysis {:2} on thread {}: {}; resident {:.0f} MiB, peak so far {:.0f} MiB\n", i + 1, i % kThreads,
               ok ? "analysed" : "NOT ANALYSED", rss, status_mib("VmHWM"));
  }
  const double ratio = first > 0 ? last / first : 0;
  fmt::print("Resident after the first: {:.0f} MiB (peak of the first: {:.0f} MiB); after the tenth: {:.0f} MiB; "
             "ratio {:.2f} (goal at most {:.1f}): {}\n",
             first, first_peak, last, ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
}

// Mean parse CPU of `page` per parse on this thread, in microseconds, over `parses` parses.
double parse_cpu_us(const std::string& page, int parses) {
  const std::atomic<bool> never{false};
  const std::int64_t start = html::thread_cpu_ns();
  for (int i = 0; i < parses; ++i) {
    auto parsed = html::parse_page(page, &never);
    if (!std::holds_alternative<html::Document>(parsed)) std::abort();
  }
  return static_cast<double>(html::thread_cpu_ns() - start) / 1e3 / parses;
}

void ordinary_parse_cpu() {
  constexpr int kParses = 400;
  constexpr int kRounds = 5;
  const std::string page = ordinary_page();
  parse_cpu_us(page, 50);  // the limit's one measure and warm caches
  std::vector<double> alone;
  for (int r = 0; r < kRounds; ++r) alone.push_back(parse_cpu_us(page, kParses));
  std::vector<double> together(kThreads * kRounds);
  for (int r = 0; r < kRounds; ++r) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { together[r * kThreads + t] = parse_cpu_us(page, kParses); });
    }
    for (auto& t : threads) t.join();
  }
  std::sort(alone.begin(), alone.end());
  std::sort(together.begin(), together.end());
  fmt::print("Ordinary page of {:.1f} KB, watched parse CPU per page: alone median {:.0f} us (least {:.0f}); "
             "four threads at once median {:.0f} us (least {:.0f})\n",
             page.size() / 1e3, alone[alone.size() / 2], alone.front(), together[together.size() / 2],
             together.front());
}

}  // namespace

int main() {
  limit_malloc_arenas();  // as the application does first thing in main
  resident_memory_after_analyses();
  ordinary_parse_cpu();
  return 0;
}
