// A random search for markup shapes that the pre-parse shape check misjudges: it generates
// pages from the markup that costs the tree builder work (formatting elements with and
// without attributes, misnested end tags, svg and math with their integration points and
// breakout tags, tables, select, template, lists, headings, deep and flat wrappers, long
// text), measures the parse CPU of each page against two ordinary pages of its size (its flat
// page: the same tags and text, nothing nested; and an article), and reports every page the
// check accepts at more than twice their CPU and every page a work measure refuses under 1.2
// times both theirs and that of the same page without formatting (a page refused by a fixed
// limit, deeper than the depth limit say, is noted apart). An accepted page whose parse
// passes the application's CPU limit is given up there: it is counted as stopped, and no
// finding, nor is an accepted page that costs no more than the limit's floor (200 ms, which
// any page may use); the summary counts both and gives the worst ratio the application
// spends on an accepted page. Each finding
// prints its seed and recipe; `--seed S --page N` reproduces one page, `--dump FILE` writes
// it out. Parses run in a child process under a CPU limit, so a costly page cannot stall
// the search.
//
// Usage: bench_shape_search [--seed S] [--pages N] [--seconds T] [--min-bytes B]
//                           [--max-bytes B] [--page N] [--dump FILE] [--file PAGE] [--verbose]
// (--file measures a page of your own, e.g. one cut down from a finding.)
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "html/document.hpp"
#include "html/markup_bounds.hpp"
#include "html/page_parse.hpp"

using namespace palvin;

namespace {

// Findings: accepted pages above this ratio, refused pages below the other.
constexpr double kAcceptedRatioGoal = 2.0;
constexpr double kRefusedRatioGoal = 1.2;
// A hostile parse is stopped once it has cost this many times its flat page (and at least
// kMinCapSeconds): past it the ratio is only reported as "at least". Above the application's
// CPU limit (at most about ten times the flat page), so that what the application spends on a
// page the limit stops is seen whole.
constexpr double kCapRatio = 12.0;
constexpr double kMinCapSeconds = 0.2;

struct Options {
  std::uint64_t seed = 1;
  std::uint64_t pages = 0;  // 0: until the time limit
  double seconds = 0;       // 0: until the page count
  std::size_t min_bytes = 100'000;
  std::size_t max_bytes = 5'000'000;
  std::optional<std::uint64_t> only_page;
  std::string dump;
  std::string file;  // measure this page instead of generated ones
  bool verbose = false;
};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The parse CPU of `html` in seconds, measured in a child process that is stopped after
// `cap` seconds of CPU; nothing when it was stopped.
std::optional<double> parse_cpu(const std::string& html, double cap) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto whole = static_cast<rlim_t>(std::ceil(cap)) + 1;
    rlimit limit{whole, whole};
    setrlimit(RLIMIT_CPU, &limit);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(cap);
    timer.it_value.tv_usec = static_cast<suseconds_t>((cap - std::floor(cap)) * 1e6);
    setitimer(ITIMER_PROF, &timer, nullptr);  // SIGPROF ends the child
    const double start = thread_cpu_seconds();
    { const html::Document doc = html::Document::parse(html); }
    const double spent = thread_cpu_seconds() - start;
    const ssize_t wrote = write(fds[1], &spent, sizeof spent);
    _exit(wrote == static_cast<ssize_t>(sizeof spent) ? 0 : 1);
  }
  close(fds[1]);
  double spent = 0;
  const ssize_t got = pid > 0 ? read(fds[0], &spent, sizeof spent) : -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (got != static_cast<ssize_t>(sizeof spent)) return std::nullopt;
  return spent;
}

// The least of `runs` measures (the least disturbed by other work on the machine).
std::optional<double> least_cpu(const std::string& html, double cap, int runs) {
  std::optional<double> best;
  for (int i = 0; i < runs; ++i) {
    const auto t = parse_cpu(html, cap);
    if (!t) return std::nullopt;
    best = best ? std::min(*best, *t) : *t;
  }
  return best;
}

// --- The generator -------------------------------------------------------------------------

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  std::string attributes() {
    switch (below(6)) {
      case 0: return " id=" + std::to_string(counter_++);
      case 1: return " class=x";
      case 2: return " href=/x";
      case 3: return " color=red";
      default: return "";
    }
  }

  // One token of the vocabulary.
  std::string token() {
    static const std::vector<std::string> formatting = {"b", "i", "u", "s", "em", "strong", "code", "small",
                                                        "big", "tt", "strike", "font", "nobr", "a"};
    static const std::vector<std::string> blocks = {"div", "p", "span", "section", "blockquote", "button",
                                                    "object", "marquee", "center", "pre", "address", "ul",
                                                    "ol", "li", "dl", "dt", "dd", "h1", "h2", "h3", "h4"};
    static const std::vector<std::string> foreign = {"svg", "math", "foreignObject", "desc", "title", "mi", "mo",
                                                     "mn", "ms", "mtext", "annotation-xml encoding=text/html",
                                                     "annotation-xml encoding=application/xhtml+xml",
                                                     "annotation-xml", "g", "path/", "mglyph", "malignmark",
                                                     "text", "mrow"};
    static const std::vector<std::string> tables = {"table", "tr", "td", "th", "caption", "tbody", "thead",
                                                    "colgroup", "col"};
    static const std::vector<std::string> forms = {"select", "option", "optgroup", "template", "input",
                                                   "textarea", "keygen"};
    static const std::vector<std::string> voids = {"br", "img src=x", "hr", "wbr"};
    switch (below(16)) {
      case 0: case 1: case 2: return "<" + pick(formatting) + attributes() + ">";
      case 3: case 4: return "</" + pick(formatting) + ">";
      case 5: return "<" + pick(blocks) + (chance(0.3) ? attributes() : "") + ">";
      case 6: return "</" + pick(blocks) + ">";
      case 7: case 8: return "<" + pick(foreign) + ">";
      case 9: {
        std::string name = pick(foreign);
        return "</" + name.substr(0, name.find(' ')) + ">";
      }
      case 10: return "<" + pick(tables) + ">";
      case 11: return "</" + pick(tables) + ">";
      case 12: return "<" + pick(forms) + ">";
      case 13: return "</" + pick(forms) + ">";
      case 14: return "<" + pick(voids) + ">";
      default: return text(1 + below(chance(0.2) ? 200 : 12));
    }
  }

  std::string text(std::size_t n) {
    static const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ";
    std::string out;
    while (out.size() < n) out += words.substr(below(words.size() / 2), 1 + below(words.size() / 2));
    out.resize(n);
    return out;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
  std::uint64_t counter_ = 0;
};

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Printable form of markup in a recipe.
std::string shown(const std::string& s, std::size_t most = 160) {
  std::string out;
  for (char c : s.substr(0, most)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  if (s.size() > most) out += "...";
  return out;
}

struct Page {
  std::string html;
  std::string recipe;
};

// A page of about `size` bytes: wrappers, then one to three segments that each repeat a
// random unit of tokens, with text under them, then flat filler.
Page generate(std::uint64_t seed, std::uint64_t number, const Options& options) {
  Generator g(seed * 0x9E3779B97F4A7C15ull + number);
  const double lo = std::log(static_cast<double>(options.min_bytes));
  const double hi = std::log(static_cast<double>(std::max(options.max_bytes, options.min_bytes)));
  const auto size =
      static_cast<std::size_t>(std::exp(std::uniform_real_distribution<double>(lo, hi)(g.rng())));
  Page page;
  page.html = "<!DOCTYPE html><html><head><title>Shape</title></head><body>";
  page.recipe = "size=" + std::to_string(size);

  if (g.chance(0.5)) {
    static const std::vector<std::string> wrappers = {
        "<div>", "<div class=wrap>", "<span>", "<b>", "<a href=/x>", "<table><tr><td>", "<ul><li>",
        "<svg><g>", "<math><mrow>", "<blockquote>", "<b><div>", "<section><p>", "<svg><foreignObject>",
        "<math><mi>", "<select><template>", "<em id=1><i>"};
    static const std::vector<std::size_t> depths = {10, 40, 100, 300, 1'000, 2'000, 2'047, 4'000, 4'095};
    const std::string& w = g.pick(wrappers);
    const std::size_t n = g.pick(depths);
    page.html += repeat(w, n);
    page.recipe += " | wrap '" + w + "' x" + std::to_string(n);
  }
  const std::size_t segments = 1 + g.below(3);
  for (std::size_t s = 0; s < segments && page.html.size() < size; ++s) {
    std::string unit;
    const std::size_t tokens = 1 + g.below(8);
    for (std::size_t t = 0; t < tokens; ++t) unit += g.token();
    static const std::vector<std::size_t> counts = {1, 3, 10, 40, 100, 300, 1'000, 2'048, 4'000, 8'190, 0};
    std::size_t n = g.pick(counts);
    const std::size_t room = (size - page.html.size()) / (segments - s);
    if (n == 0 || n * unit.size() > room) n = std::max<std::size_t>(1, room / unit.size());
    page.html += repeat(unit, n);
    page.recipe += " | '" + shown(unit) + "' x" + std::to_string(n);
    if (g.chance(0.5)) {
      const std::size_t run = std::min<std::size_t>(size > page.html.size() ? size - page.html.size() : 0,
                                                    g.chance(0.5) ? 1'000 : 200'000);
      page.html += g.text(run);
      page.recipe += " | text " + std::to_string(run);
    }
  }
  if (page.html.size() < size) {
    static const std::vector<std::string> fillers = {
        "words of a long text run ", "<p>a paragraph of words with <a href=/x>a link</a> in it.</p>",
        "<li>an item of a list ", "<b>bold</b> words ", "<td>a cell "};
    const std::string& f = g.pick(fillers);
    page.recipe += " | fill '" + f + "'";
    while (page.html.size() + f.size() <= size) page.html += f;
  }
  return page;
}

// The flat page: the same text, comments and number of tags, every start tag a <wbr> with
// the same attributes (an element that holds nothing) and every end tag a stray </wbr>, so
// that nothing nests. Its size differs a little from the page's (by the tag names); its CPU
// is scaled to the page's size.
// With `plain`, the page without formatting instead: formatting elements, svg and math
// become spans and every other tag stays.
std::string flat_page(const std::string& html, bool plain = false) {
  std::string out;
  out.reserve(html.size() + html.size() / 4);
  std::size_t i = 0;
  const std::size_t body = html.find("<body>");
  if (body != std::string::npos) {
    out = html.substr(0, body + 6);
    i = body + 6;
  }
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string::npos) {
      out.append(html, i, std::string::npos);
      break;
    }
    out.append(html, i, lt - i);
    i = lt;
    const bool end = i + 1 < html.size() && html[i + 1] == '/';
    const std::size_t name_at = i + (end ? 2 : 1);
    if (name_at >= html.size() || !std::isalpha(static_cast<unsigned char>(html[name_at]))) {
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t close = html.find("-->", i + 4);
        const std::size_t stop = close == std::string::npos ? html.size() : close + 3;
        out.append(html, i, stop - i);
        i = stop;
      } else {
        out += "&lt;";
        ++i;
      }
      continue;
    }
    std::size_t j = name_at;
    while (j < html.size() && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '/' &&
           html[j] != '>') {
      ++j;
    }
    // The attributes up to the ">" (quotes respected).
    std::size_t k = j;
    char quote = 0;
    while (k < html.size() && (quote || html[k] != '>')) {
      if (quote && html[k] == quote) quote = 0;
      else if (!quote && (html[k] == '"' || html[k] == '\'')) quote = html[k];
      ++k;
    }
    if (plain) {
      static const std::vector<std::string> formatting = {"a",     "b",      "big", "code", "em",     "font", "i",
                                                          "nobr",  "s",      "small", "strike", "strong", "tt",
                                                          "u",     "svg",    "math"};
      std::string name = html.substr(name_at, j - name_at);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool renamed = std::find(formatting.begin(), formatting.end(), name) != formatting.end();
      out += end ? "</" : "<";
      out += renamed ? std::string("span") : html.substr(name_at, j - name_at);
    } else {
      out += end ? "</wbr" : "<wbr";
    }
    out.append(html, j, k - j);
    out += '>';
    i = std::min(k + 1, html.size());
  }
  return out;
}

// An ordinary article of `size` bytes: sections of headings, paragraphs with links and
// bold, a list, an image, a small table and a quote.
std::string article_page(std::size_t size) {
  std::string html = "<!DOCTYPE html><html><head><title>Article</title></head><body><main>";
  for (int i = 0; html.size() < size; ++i) {
    const std::string n = std::to_string(i);
    html += "<section><h2>How does part " + n + " work?</h2><p>Lorem ipsum dolor sit amet, consectetur <a href='/t/" +
            n + "'>adipiscing</a> elit, sed do eiusmod tempor incididunt ut <b>labore</b> et dolore magna aliqua. Ut "
            "enim ad minim veniam, quis nostrud <a href='https://other.example.org/r/" + n +
            "' rel=nofollow>exercitation</a> ullamco laboris.</p><h3>Details</h3><ul><li>First point</li><li>Second "
            "point</li></ul><img src='/img/" + n + ".png' alt='Figure'><table><tr><td>a</td><td>" + n +
            "</td></tr></table><blockquote>Quoted text</blockquote></section>\n";
  }
  html.resize(size);
  return html;
}

// The page's parse CPU against two ordinary pages of its size: its flat page (the same tags,
// nothing nested) and an article. Tags the parser ignores (a cell outside a table, say)
// cost it less than the flat page's elements, and pages of many small tags cost more than an
// article, so an accepted page is held against the dearer of the two and a refused page
// against the cheaper.
struct Measure {
  bool refused;
  std::string why;
  double hostile;  // seconds, a lower bound when capped
  bool capped;
  double flat;
  double article;
  double plain = 0;  // the page without formatting, measured for refused pages only
  double limit = 0;  // seconds: the application's CPU limit for the page's parse
  double control() const { return refused ? std::min(flat, article) : std::max(flat, article); }
  double ratio() const { return control() > 0 ? hostile / control() : 0; }
  // An accepted page whose parse passes the application's CPU limit is given up there.
  bool stopped() const { return !refused && hostile > limit; }
  // Any page may use the limit's floor, whatever its ratio.
  bool within_floor() const { return hostile <= 2 * std::chrono::duration<double>(html::kParseCpuFloor).count(); }
  // What the application spends on the page against its control.
  double spent_ratio() const { return control() > 0 ? std::min(hostile, limit) / control() : 0; }
  // A refused page is cheap when it costs little against the flat page or the article and
  // against the same page without formatting (which it may be dearer than for its text under
  // formatting alone, while tags the parser ignores make it cheaper than the other two).
  bool cheap_refusal(double goal) const { return ratio() < goal && (plain <= 0 || hostile < plain * goal); }
};

Measure measure(const std::string& html, int runs) {
  Measure m{};
  const html::detail::MarkupShape shape = html::detail::measure_markup(html);
  const auto refusal = html::markup_refusal(shape, html.size());
  m.refused = refusal.has_value();
  if (refusal) m.why = std::string(*refusal);
  m.limit = std::chrono::duration<double>(html::default_parse_cpu_limit(html.size(), shape.start_tags)).count();
  const std::string flat = flat_page(html);
  const double scale = static_cast<double>(html.size()) / static_cast<double>(std::max<std::size_t>(flat.size(), 1));
  m.flat = least_cpu(flat, 60, runs).value_or(0) * scale;
  m.article = least_cpu(article_page(html.size()), 60, runs).value_or(0);
  const double cap = std::max(kMinCapSeconds, std::max(m.flat, m.article) * kCapRatio);
  const auto hostile = least_cpu(html, cap, runs);
  m.capped = !hostile;
  m.hostile = hostile.value_or(cap);
  if (m.refused && m.ratio() < kRefusedRatioGoal) m.plain = least_cpu(flat_page(html, true), 60, runs).value_or(0);
  return m;
}

std::string describe(const html::detail::MarkupShape& s) {
  return "depth=" + std::to_string(s.depth) + " attrs=" + std::to_string(s.attributes) +
         " nesting=" + std::to_string(s.nesting_work) + " attr_work=" + std::to_string(s.attribute_work) +
         " reopened=" + std::to_string(s.reopened) + " text_work=" + std::to_string(s.text_work) +
         " headings=" + std::to_string(s.headings);
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    if (!(v = value())) return std::nullopt;
    if (a == "--seed") o.seed = std::strtoull(v, nullptr, 10);
    else if (a == "--pages") o.pages = std::strtoull(v, nullptr, 10);
    else if (a == "--seconds") o.seconds = std::strtod(v, nullptr);
    else if (a == "--min-bytes") o.min_bytes = std::strtoull(v, nullptr, 10);
    else if (a == "--max-bytes") o.max_bytes = std::strtoull(v, nullptr, 10);
    else if (a == "--page") o.only_page = std::strtoull(v, nullptr, 10);
    else if (a == "--dump") o.dump = v;
    else if (a == "--file") o.file = v;
    else return std::nullopt;
  }
  if (o.min_bytes == 0 || o.max_bytes < o.min_bytes) return std::nullopt;
  if (!o.only_page && o.pages == 0 && o.seconds == 0) o.pages = 100;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: %s [--seed S] [--pages N] [--seconds T] [--min-bytes B] [--max-bytes B] [--page N] "
                 "[--dump FILE] [--file PAGE] [--verbose]\n",
                 argv[0]);
    return 2;
  }
  const Options& o = *parsed;
  if (!o.file.empty()) {
    std::ifstream in(o.file, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Measure m = measure(html, 3);
    std::printf("%s: %s ratio %s%.2f (%.3f s vs flat %.3f s, article %.3f s, without formatting %.3f s, CPU "
                "limit %.3f s%s, %zu bytes)\n  shape: %s\n",
                o.file.c_str(), m.refused ? "refused" : "accepted", m.capped ? ">=" : "", m.ratio(), m.hostile, m.flat,
                m.article, m.plain, m.limit, m.stopped() ? ": stopped there" : "", html.size(),
                describe(html::detail::measure_markup(html)).c_str());
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::uint64_t tried = 0, accepted = 0, refused = 0, findings = 0, fixed_refusals = 0;
  double worst_accepted = 0, lowest_refused = 1e9, worst_spent = 0;
  std::string worst_accepted_at = "-", lowest_refused_at = "-", worst_spent_at = "-";
  std::uint64_t stopped = 0, floor_only = 0;
  const auto summary = [&](const char* label) {
    std::printf(
        "%s: seed %llu, %llu pages tried (%llu accepted, %llu refused) in %.0f s; %llu findings, %llu cheap "
        "pages refused by a fixed limit; worst accepted ratio %.2f (%s); lowest refused ratio %.2f (%s); %llu "
        "accepted pages stopped at the CPU limit, %llu over %.0fx within its floor; worst ratio spent on an "
        "accepted page %.2f (%s)\n",
        label, static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(tried),
        static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(refused), elapsed(),
        static_cast<unsigned long long>(findings), static_cast<unsigned long long>(fixed_refusals), worst_accepted,
        worst_accepted_at.c_str(),
        lowest_refused_at == "-" ? 0.0 : lowest_refused, lowest_refused_at.c_str(),
        static_cast<unsigned long long>(stopped), static_cast<unsigned long long>(floor_only), kAcceptedRatioGoal,
        worst_spent, worst_spent_at.c_str());
    std::fflush(stdout);
  };
  for (std::uint64_t n = o.only_page.value_or(0);; ++n) {
    if (o.only_page && n != *o.only_page) break;
    if (!o.only_page && o.pages && tried >= o.pages) break;
    if (!o.only_page && o.seconds > 0 && elapsed() >= o.seconds) break;
    const Page page = generate(o.seed, n, o);
    if (!o.dump.empty()) std::ofstream(o.dump, std::ios::binary) << page.html;
    // Small pages are measured three times (their times are short and noisy).
    const int runs = page.html.size() < 1'000'000 ? 3 : 1;
    Measure m = measure(page.html, runs);
    // The fixed limits (the depth, one tag's attributes, nested headings) bound the tree and
    // the extraction whatever the parse costs: a page refused by one of them is noted, but is
    // no finding about the work measures, which are what stand for the parse's CPU.
    const html::detail::MarkupShape shape = html::detail::measure_markup(page.html);
    const html::MarkupWorkLimits limits = html::markup_work_limits(page.html.size());
    const bool fixed_limit = shape.headings > html::kMaxNestedHeadings || shape.depth > html::kMaxMarkupDepth ||
                             shape.attributes > html::kMaxTagAttributes;
    const bool work_limit = shape.nesting_work > limits.nesting_work ||
                            shape.attribute_work > limits.attribute_work || shape.reopened > limits.reopened ||
                            shape.text_work > limits.text_work;
    const auto is_finding = [&](const Measure& x) {
      return x.refused ? work_limit && !fixed_limit && x.cheap_refusal(kRefusedRatioGoal)
                       : !x.stopped() && !x.within_floor() && x.ratio() > kAcceptedRatioGoal;
    };
    if (is_finding(m) && runs == 1) m = measure(page.html, 3);  // confirm with the least of three
    ++tried;
    const std::string at = "--seed " + std::to_string(o.seed) + " --page " + std::to_string(n);
    if (m.refused) {
      ++refused;
      if (!fixed_limit && m.ratio() < lowest_refused) lowest_refused = m.ratio(), lowest_refused_at = at;
    } else {
      ++accepted;
      if (m.ratio() > worst_accepted) worst_accepted = m.ratio(), worst_accepted_at = at;
      if (m.spent_ratio() > worst_spent) worst_spent = m.spent_ratio(), worst_spent_at = at;
      stopped += m.stopped();
      floor_only += !m.stopped() && m.within_floor() && m.ratio() > kAcceptedRatioGoal;
    }
    const bool finding = is_finding(m);
    findings += finding;
    const bool cheap_fixed = m.refused && fixed_limit && m.cheap_refusal(kRefusedRatioGoal);
    fixed_refusals += cheap_fixed;
    if (finding || cheap_fixed || o.verbose || o.only_page) {
      std::printf(
          "%s %s: %s ratio %s%.2f (%.3f s vs flat %.3f s, article %.3f s, without formatting %.3f s, CPU limit "
          "%.3f s%s, %zu bytes)\n  recipe: %s\n  shape: %s\n",
          finding ? "FINDING" : cheap_fixed ? "NOTE (a fixed limit)" : "page", at.c_str(),
          m.refused ? "refused" : "accepted", m.capped ? ">=" : "", m.ratio(), m.hostile, m.flat, m.article, m.plain,
          m.limit, m.stopped() ? ": stopped there" : "", page.html.size(), page.recipe.c_str(),
                  describe(shape).c_str());
      std::fflush(stdout);
    }
    if (tried % 25 == 0) summary("progress");
  }
  summary("summary");
  return 0;
}
