// The parse's CPU limit against ordinary big pages in the conditions a site audit meets: each
// start is a new process (the benchmark runs itself again) that parses four big ordinary
// pages at once on four threads, the first parses of the process, while load processes that
// this benchmark starts keep every core busy, some of them streaming memory. For each start
// it prints each page's limit (default_parse_cpu_limit, its first call measuring the
// machine), its parse CPU under the watch as the application runs it, and the share of the
// limit used; over all starts the largest share (goal: at most one half) and the spread of
// each page's limit, and the CPU the first call of the limit took.
//
// Usage: bench_parse_limit_load [--starts N] [--spin N] [--stream N] [--stream-mb MB] [--rounds N]
//   --starts   fresh processes (default 20)
//   --spin     processes that spin on the CPU (default: the number of processors minus --stream)
//   --stream   processes that copy a buffer of --stream-mb MB (default 256) over and over
//              (default: half the processors)
//   --rounds   parses of the four pages in each start, one after another (default 1: the first)
//   --serial 1 the four pages parsed one at a time instead of at once (for comparison)
// `--spin 0 --stream 0` measures a quiet machine.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/allocator.hpp"
#include "html/document.hpp"
#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"
#include "html/parse_watch.hpp"
#include "article_markup.hpp"

using namespace palvin;
using bench::article_section;

namespace {

constexpr double kShareGoal = 0.5;

struct Options {
  int starts = 20;
  int spin = -1;
  int stream = -1;
  std::size_t stream_mb = 256;
  int rounds = 1;
  int serial = 0;     // 1: the four pages parsed one after another, for comparison
  int child_fd = -1;  // set in a start: where its results go
  int start = 0;
};

std::string head(const char* title) {
  return std::string("<!doctype html><html lang=en><head><meta charset=utf-8><title>") + title +
         "</title><link rel=stylesheet href=/static/style.css></head><body>";
}

// A documentation contents page of about 2.5 MB: nested lists of links to sections, with
// code blocks of highlighted spans between them.
std::string documentation_page() {
  std::mt19937 rng(31);
  const auto n = [&](int hi) { return std::to_string(std::uniform_int_distribution<int>(0, hi)(rng)); };
  std::string html = head("Contents") + "<div class=document><div class=body><section id=contents><h1>Contents</h1>";
  for (int chapter = 0; html.size() < 2'500'000; ++chapter) {
    const std::string c = std::to_string(chapter);
    html += "<div class=toctree-wrapper><ul><li class=toctree-l1><a class='reference internal' href='library/m" + c +
            ".html'>Chapter " + c + "</a><ul>";
    for (int s = 0; s < 12; ++s) {
      html += "<li class=toctree-l2><a class='reference internal' href='library/m" + c + ".html#s" +
              std::to_string(s) + "'><code class='xref py py-mod docutils literal notranslate'><span class=pre>mod" +
              n(999) + "</span></code> — section " + std::to_string(s) + "</a><ul>";
      for (int k = 0; k < 4; ++k) {
        html += "<li class=toctree-l3><a class='reference internal' href='library/m" + c + ".html#k" + n(9999) +
                "'>Functions and classes " + n(99) + "</a></li>";
      }
      html += "</ul></li>";
    }
    html += "</ul></li></ul></div><div class='highlight-python3 notranslate'><div class=highlight><pre><span></span>";
    for (int line = 0; line < 8; ++line) {
      html += "<span class=kn>import</span> <span class=nn>mod" + n(99) +
              "</span>\n<span class=n>value</span> <span class=o>=</span> <span class=n>mod</span><span "
              "class=o>.</span><span class=n>call</span><span class=p>(</span><span class=mi>" +
              n(999) + "</span><span class=p>)</span>\n";
    }
    html += "</pre></div></div><p>See <a class='reference internal' href='#top'><span class='std std-ref'>the "
            "index</span></a> for every name.</p>";
  }
  return html + "</section></div></div></body></html>";
}

// An article of 4.9 MB inside 300 layout wrappers.
std::string wrapped_article_page() {
  std::mt19937 rng(19);
  std::string html = head("Article");
  for (int i = 0; i < 300; ++i) html += "<div class='wrap'>";
  while (html.size() < 4'900'000) html += article_section(rng);
  return html;
}

// A table of 4.9 MB of short number cells.
std::string number_table_page() {
  std::mt19937 rng(5);
  std::string html = head("Figures") + "<table><thead><tr><th>Year<th>A<th>B<th>C<th>D<th>E</thead><tbody>";
  while (html.size() < 4'900'000) {
    html += "<tr>";
    for (int i = 0; i < 6; ++i) html += "<td>" + std::to_string(std::uniform_int_distribution<int>(0, 9999)(rng)) + "</td>";
    html += "</tr>\n";
  }
  return html + "</tbody></table></body></html>";
}

// Paragraphs of 4.87 MB after four unclosed <s class=x>: every paragraph nests inside them.
std::string struck_paragraphs_page() {
  std::mt19937 rng(23);
  std::string html = head("Paragraphs") + "<s class=x><s class=x><s class=x><s class=x>";
  while (html.size() < 4'870'000) {
    html += "<p>Paragraph " + std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng)) +
            " of an ordinary page: sentences of plain words, a <a href='/read/more'>link</a> and some more words "
            "after it, as text reads in a long document.</p>\n";
  }
  return html + "</body></html>";
}

struct PageKind {
  const char* name;
  std::string (*make)();
};
const PageKind kPages[] = {
    {"documentation 2.5 MB", documentation_page},
    {"article in 300 divs 4.9 MB", wrapped_article_page},
    {"number table 4.9 MB", number_table_page},
    {"paragraphs after 4 <s> 4.87 MB", struck_paragraphs_page},
};
constexpr int kPageCount = sizeof kPages / sizeof kPages[0];

struct Result {
  double limit_s;
  double cpu_s;
  double first_limit_call_s;  // the CPU of the thread's first call of the limit
  double sys_s;               // the parse's CPU in the kernel (page faults of fresh memory)
  long faults;                // the parse's minor page faults
};

rusage thread_usage() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One start: the four pages made on four threads, then parsed at once, `rounds` times.
int run_start(const Options& o) {
  limit_malloc_arenas();
  std::vector<std::string> pages(kPageCount);
  std::vector<Result> results(static_cast<std::size_t>(kPageCount) * o.rounds);
  std::barrier ready(kPageCount);
  std::mutex serial;
  std::vector<std::thread> threads;
  for (int p = 0; p < kPageCount; ++p) {
    threads.emplace_back([&, p] {
      pages[p] = kPages[p].make();
      const std::string& html = pages[p];
      const html::detail::MarkupShape shape = html::detail::measure_markup(html);
      if (html::markup_refusal(shape, html.size())) {
        std::fprintf(stderr, "%s: refused by the shape check\n", kPages[p].name);
        std::_Exit(1);
      }
      ready.arrive_and_wait();
      for (int r = 0; r < o.rounds; ++r) {
        Result& out = results[static_cast<std::size_t>(r) * kPageCount + p];
        const std::int64_t before_limit = html::thread_cpu_ns();
        const auto limit = html::default_parse_cpu_limit(html.size(), shape.start_tags);
        out.first_limit_call_s = static_cast<double>(html::thread_cpu_ns() - before_limit) / 1e9;
        out.limit_s = std::chrono::duration<double>(limit).count();
        // As the application parses it (under the watch, a cancel flag set), but with room to
        // run to its end so that its whole CPU is seen.
        const std::atomic<bool> cancel{false};
        std::unique_lock<std::mutex> one_at_a_time(serial, std::defer_lock);
        if (o.serial) one_at_a_time.lock();
        const rusage before = thread_usage();
        const std::int64_t start = html::thread_cpu_ns();
        auto parsed = html::Document::parse(html, html::ParseBounds{&cancel, 100 * limit});
        out.cpu_s = static_cast<double>(html::thread_cpu_ns() - start) / 1e9;
        const rusage after = thread_usage();
        out.sys_s = seconds(after.ru_stime) - seconds(before.ru_stime);
        out.faults = after.ru_minflt - before.ru_minflt;
        if (!std::holds_alternative<html::Document>(parsed)) std::_Exit(1);
        if (one_at_a_time.owns_lock()) one_at_a_time.unlock();
        ready.arrive_and_wait();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string lines;
  for (int r = 0; r < o.rounds; ++r) {
    for (int p = 0; p < kPageCount; ++p) {
      const Result& x = results[static_cast<std::size_t>(r) * kPageCount + p];
      char line[256];
      std::snprintf(line, sizeof line, "%d %d %d %.6f %.6f %.6f %.6f %ld\n", o.start, r, p, x.limit_s, x.cpu_s,
                    x.first_limit_call_s, x.sys_s, x.faults);
      lines += line;
    }
  }
  if (write(o.child_fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return 1;
  return 0;
}

// Load processes, ended with the benchmark.
pid_t start_load(bool stream, std::size_t mb) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!stream) {
    volatile std::uint64_t x = 0;
    for (;;) x = x + 1;
  }
  const std::size_t half = mb * 1024 * 1024 / 2;
  auto* buffer = static_cast<char*>(std::malloc(2 * half));
  if (buffer == nullptr) _exit(1);
  std::memset(buffer, 1, 2 * half);
  for (unsigned i = 0;; ++i) {
    std::memcpy(buffer + (i % 2 ? 0 : half), buffer + (i % 2 ? half : 0), half);
    asm volatile("" : : "r"(buffer) : "memory");
  }
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--starts") o.starts = std::atoi(v);
    else if (a == "--spin") o.spin = std::atoi(v);
    else if (a == "--stream") o.stream = std::atoi(v);
    else if (a == "--stream-mb") o.stream_mb = std::strtoull(v, nullptr, 10);
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(v));
    else if (a == "--serial") o.serial = std::atoi(v);
    else if (a == "--child-fd") o.child_fd = std::atoi(v);
    else if (a == "--start") o.start = std::atoi(v);
    else return false;
  }
  return o.starts > 0;
}

// Runs one start in a new process of this program; its result lines are appended to `out`.
bool run_child(const Options& o, int start, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]), s = std::to_string(start), rounds = std::to_string(o.rounds),
                      serial = std::to_string(o.serial);
    execl("/proc/self/exe", "bench_parse_limit_load", "--child-fd", fd.c_str(), "--start", s.c_str(), "--rounds",
          rounds.c_str(), "--serial", serial.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s [--starts N] [--spin N] [--stream N] [--stream-mb MB] [--rounds N] [--serial 1]\n", argv[0]);
    return 2;
  }
  if (o.child_fd >= 0) return run_start(o);

  const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (o.stream < 0) o.stream = cpus / 2;
  if (o.spin < 0) o.spin = std::max(0, cpus - o.stream);
  std::vector<pid_t> load;
  for (int i = 0; i < o.stream; ++i) load.push_back(start_load(true, o.stream_mb));
  for (int i = 0; i < o.spin; ++i) load.push_back(start_load(false, 0));
  std::printf("%d processors; load: %d spinning, %d streaming %zu MB; %d starts of four pages parsed at once\n", cpus,
              o.spin, o.stream, o.stream_mb, o.starts);
  if (!load.empty()) std::this_thread::sleep_for(std::chrono::seconds(1));

  double worst_share = 0;
  std::string worst_at = "-";
  double worst_limit_call = 0;
  std::vector<double> least_limit(kPageCount, 1e30), most_limit(kPageCount, 0), most_cpu(kPageCount, 0);
  int failed = 0;
  for (int s = 0; s < o.starts; ++s) {
    std::string out;
    if (!run_child(o, s, out)) {
      ++failed;
      std::printf("start %d: failed\n", s);
      continue;
    }
    std::printf("start %2d:", s);
    int start = 0, round = 0, page = 0;
    double limit = 0, cpu = 0, limit_call = 0, sys = 0;
    long faults = 0;
    for (const char* at = out.c_str(); std::sscanf(at, "%d %d %d %lf %lf %lf %lf %ld", &start, &round, &page, &limit,
                                                   &cpu, &limit_call, &sys, &faults) == 8;) {
      const double share = cpu / limit;
      std::printf("%s %s: limit %.3f s cpu %.3f s (kernel %.3f s, %ld faults) share %.2f",
                  page == 0 ? (round ? "\n   again:" : "") : " |", kPages[page].name, limit, cpu, sys, faults, share);
      if (share > worst_share) worst_share = share, worst_at = "start " + std::to_string(s) + ", " + kPages[page].name;
      least_limit[page] = std::min(least_limit[page], limit);
      most_limit[page] = std::max(most_limit[page], limit);
      most_cpu[page] = std::max(most_cpu[page], cpu);
      worst_limit_call = std::max(worst_limit_call, limit_call);
      at = std::strchr(at, '\n');
      if (at == nullptr) break;
      ++at;
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  for (const pid_t pid : load) kill(pid, SIGKILL);
  for (const pid_t pid : load) waitpid(pid, nullptr, 0);

  for (int p = 0; p < kPageCount; ++p) {
    std::printf("%s: limit %.3f..%.3f s (max/min %.2f), most cpu %.3f s\n", kPages[p].name, least_limit[p],
                most_limit[p], most_limit[p] / least_limit[p], most_cpu[p]);
  }
  std::printf("largest share of its limit: %.2f (%s; goal at most %.2f); slowest first call of the limit %.0f ms "
              "of CPU; %d starts failed\n",
              worst_share, worst_at.c_str(), kShareGoal, worst_limit_call * 1e3, failed);
  return worst_share <= kShareGoal && failed == 0 ? 0 : 1;
}
