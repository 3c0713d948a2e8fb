#include "html/parse_watch.hpp"

#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <gumbo.h>

#include "core/logging.hpp"
#include "html/parse_memory.hpp"

namespace palvin::html {

namespace {

constexpr const char* kLogTarget = "palvin_audit_lib::html::parse_watch";

// What stops a watched parse, as sigsetjmp returns it.
constexpr int kStopCancelled = 1;
constexpr int kStopTooCostly = 2;

// The executable segments of the object that holds the parser.
struct ParserCode {
  static constexpr int kMaxRanges = 8;
  struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;
  };
  Range ranges[kMaxRanges] = {};
  int count = 0;

  bool contains(std::uintptr_t address) const {
    for (int i = 0; i < count; ++i) {
      if (address >= ranges[i].begin && address < ranges[i].end) return true;
    }
    return false;
  }
};

}  // namespace

struct detail::Watch {
  sigjmp_buf jump;
  const std::atomic<bool>* cancel = nullptr;
  std::int64_t deadline_ns = 0;  // on the thread's CPU clock; 0: none
  // The parser's code; nothing: the signal never leaves, only the allocator's exit does.
  const ParserCode* code = nullptr;
  // Set while the parser is inside ParseMemory (InParseMemory): a stop seen then is left in
  // `pending` for the allocator's exit (or a later tick) to act on.
  volatile std::sig_atomic_t in_memory = 0;
  volatile std::sig_atomic_t pending = 0;
};

namespace {

using detail::Watch;

// The watch of the parse running on this thread. Initial-exec so that the signal handler
// reads it without the lazy allocation of dynamic thread-local storage.
thread_local Watch* volatile t_watch __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool t_signal_unblocked __attribute__((tls_model("initial-exec"))) = false;

// The set-up step tests make fail (-1: none).
std::atomic<int> g_failing_step{-1};
std::atomic<bool> g_failure_logged{false};

// False, with errno set as the failed call would set it, when a test makes `step` fail.
bool step_allowed(detail::WatchStep step) {
  if (g_failing_step.load(std::memory_order_relaxed) != static_cast<int>(step)) return true;
  errno = EAGAIN;
  return false;
}

void log_failure_once(const std::string& what) {
  if (g_failure_logged.exchange(true)) return;
  PALVIN_LOG_WARN(kLogTarget, "the parse watch could not be set up: {}", what);
}

std::string call_error(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

int watch_signal() { return SIGRTMIN + 5; }

// The instruction the signal interrupted; 0 where this architecture's register is not named.
std::uintptr_t interrupted_instruction(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

constexpr bool kReadsInterruptedInstruction =
#if defined(__x86_64__) || defined(__aarch64__)
    true;
#else
    false;
#endif

// The stop the watch asks for now, or 0.
int stop_reason(const Watch& w) {
  if (w.cancel != nullptr && w.cancel->load(std::memory_order_acquire)) return kStopCancelled;
  if (w.deadline_ns != 0 && thread_cpu_ns() >= w.deadline_ns) return kStopTooCostly;
  return 0;
}

[[noreturn]] void leave_parse(Watch* w, int reason) {
  t_watch = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  siglongjmp(w->jump, reason);
}

void on_tick(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  Watch* w = t_watch;
  if (w != nullptr) {
    const int reason = w->pending != 0 ? static_cast<int>(w->pending) : stop_reason(*w);
    if (reason != 0) {
      if (w->in_memory == 0 && w->code != nullptr && w->code->contains(interrupted_instruction(context))) {
        leave_parse(w, reason);
      }
      w->pending = reason;
    }
  }
  errno = saved_errno;
}

// The PT_LOAD segments with PF_X of the loaded object one of whose segments holds `address`.
struct CodeSearch {
  std::uintptr_t address;
  ParserCode code;
};

int find_code_of(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<CodeSearch*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && search->address >= begin && search->address - begin < ph.p_memsz) holds = true;
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum && search->code.count < ParserCode::kMaxRanges; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    search->code.ranges[search->code.count++] = {begin, begin + ph.p_memsz};
  }
  return 1;
}

struct SetUp {
  bool handler_installed = false;
  int handler_error = 0;
  ParserCode code;  // count 0: not found
};

// Finds the parser's code, then installs the handler (which reads it): once per process.
const SetUp& set_up() {
  static SetUp s;
  static std::once_flag once;
  std::call_once(once, [] {
    if (kReadsInterruptedInstruction) {
      CodeSearch search{reinterpret_cast<std::uintptr_t>(&gumbo_parse_with_options), {}};
      dl_iterate_phdr(&find_code_of, &search);
      s.code = search.code;
    }
    struct sigaction action {};
    action.sa_sigaction = on_tick;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    s.handler_installed = sigaction(watch_signal(), &action, nullptr) == 0;
    if (!s.handler_installed) s.handler_error = errno;
  });
  return s;
}

// The handler installed and the signal let through on this thread; else why not.
std::optional<std::string> handler_failure() {
  const SetUp& s = set_up();
  if (!s.handler_installed) return call_error("sigaction", s.handler_error);
  if (!step_allowed(detail::WatchStep::handler)) return call_error("sigaction", errno);
  if (t_signal_unblocked) return std::nullopt;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, watch_signal());
  const int error = pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (error != 0) return call_error("pthread_sigmask", error);
  t_signal_unblocked = true;
  return std::nullopt;
}

// A timer on this thread's CPU clock that signals this thread every tick.
class TickTimer {
 public:
  explicit TickTimer(std::chrono::nanoseconds first) {
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = watch_signal();
    ev._sigev_un._tid = gettid();
    if (!step_allowed(detail::WatchStep::timer) || timer_create(CLOCK_THREAD_CPUTIME_ID, &ev, &timer_) != 0) {
      failure_ = call_error("timer_create", errno);
      return;
    }
    created_ = true;
    const auto tick = std::chrono::duration_cast<std::chrono::nanoseconds>(kParseWatchTick);
    if (first <= std::chrono::nanoseconds::zero() || first > tick) first = tick;
    itimerspec setting{};
    setting.it_value = to_timespec(first);
    setting.it_interval = to_timespec(tick);
    if (timer_settime(timer_, 0, &setting, nullptr) != 0) failure_ = call_error("timer_settime", errno);
  }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;
  ~TickTimer() {
    if (created_) timer_delete(timer_);
  }
  // Why the timer is not running; nothing when it is.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  static timespec to_timespec(std::chrono::nanoseconds d) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
    return ts;
  }
  timer_t timer_{};
  bool created_ = false;
  std::optional<std::string> failure_;
};

// The jump target lives in a frame of its own with nothing to destroy, so that a jump back
// to it skips no destructor. Returns 0 when the parse ran to its end, else the stop.
[[gnu::noinline]] int run_parse_with_jump(Watch& w, void (*parse)(void*), void* arg) {
  switch (sigsetjmp(w.jump, 1)) {
    case 0:
      break;
    case kStopCancelled:
      return kStopCancelled;
    default:
      return kStopTooCostly;
  }
  t_watch = &w;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  parse(arg);
  t_watch = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return 0;
}

}  // namespace

std::int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

InParseMemory::InParseMemory() : watch_(t_watch) {
  if (watch_ != nullptr) watch_->in_memory = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void InParseMemory::leave() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (watch_ == nullptr) return;
  watch_->in_memory = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (watch_->pending != 0) leave_parse(watch_, watch_->pending);
}

std::optional<ParseStop> run_watched(const ParseBounds& bounds, ParseMemory& memory, void (*parse)(void*),
                                     void* arg) {
  const bool limited = bounds.cpu > std::chrono::nanoseconds::zero();
  if (bounds.cancel == nullptr && !limited) {
    parse(arg);
    return std::nullopt;
  }
  if (bounds.cancel != nullptr && bounds.cancel->load(std::memory_order_acquire)) return ParseStop::cancelled;
  if (t_watch != nullptr) {
    parse(arg);
    return std::nullopt;
  }
  if (auto failure = handler_failure()) {
    log_failure_once(*failure + "; parses run without a stop");
    parse(arg);
    return std::nullopt;
  }

  Watch w;
  w.cancel = bounds.cancel;
  if (limited) w.deadline_ns = thread_cpu_ns() + bounds.cpu.count();
  const ParserCode& code = set_up().code;
  if (code.count > 0 && step_allowed(detail::WatchStep::parser_code)) {
    w.code = &code;
  } else {
    log_failure_once("the parser's code was not found; a stop waits for the parser's allocator");
  }
  const TickTimer timer(limited ? bounds.cpu : std::chrono::nanoseconds::zero());
  if (timer.failure()) {
    log_failure_once(*timer.failure() + "; parses run without a stop");
    parse(arg);
    return std::nullopt;
  }
  const int stop = run_parse_with_jump(w, parse, arg);
  if (stop == 0) return std::nullopt;
  memory.release_all();
  return stop == kStopCancelled ? ParseStop::cancelled : ParseStop::too_costly;
}

namespace detail {

void fail_watch_step(std::optional<WatchStep> step) {
  g_failing_step.store(step ? static_cast<int>(*step) : -1, std::memory_order_relaxed);
}

void forget_logged_watch_failure() { g_failure_logged.store(false); }

bool in_parser_code(const void* address) {
  return set_up().code.contains(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace detail

}  // namespace palvin::html
