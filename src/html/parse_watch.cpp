#include "html/parse_watch.hpp"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace palvin::html {

namespace {

// What stops a watched parse, as sigsetjmp returns it.
constexpr int kStopCancelled = 1;
constexpr int kStopTooCostly = 2;

struct Watch {
  sigjmp_buf jump;
  const std::atomic<bool>* cancel = nullptr;
  std::int64_t deadline_ns = 0;  // on the thread's CPU clock; 0: none
  // Set while the parser is inside ParseMemory (malloc and free take locks that a jump must
  // not leave held): a stop seen then is left in `pending` for the allocator to act on.
  volatile std::sig_atomic_t in_memory = 0;
  volatile std::sig_atomic_t pending = 0;
};

// The watch of the parse running on this thread. Initial-exec so that the signal handler
// reads it without the lazy allocation of dynamic thread-local storage.
thread_local Watch* volatile t_watch __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool t_signal_unblocked __attribute__((tls_model("initial-exec"))) = false;

int watch_signal() { return SIGRTMIN + 5; }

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

void on_tick(int, siginfo_t*, void*) {
  const int saved_errno = errno;
  Watch* w = t_watch;
  if (w != nullptr) {
    const int reason = stop_reason(*w);
    if (reason != 0) {
      if (w->in_memory == 0) leave_parse(w, reason);
      w->pending = reason;
    }
  }
  errno = saved_errno;
}

bool install_handler() {
  static bool installed = false;
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_tick;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = sigaction(watch_signal(), &action, nullptr) == 0;
  });
  return installed;
}

void unblock_watch_signal() {
  if (t_signal_unblocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, watch_signal());
  t_signal_unblocked = pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0;
}

// A timer on this thread's CPU clock that signals this thread every tick.
class TickTimer {
 public:
  explicit TickTimer(std::chrono::nanoseconds first) {
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = watch_signal();
    ev._sigev_un._tid = gettid();
    if (timer_create(CLOCK_THREAD_CPUTIME_ID, &ev, &timer_) != 0) return;
    created_ = true;
    const auto tick = std::chrono::duration_cast<std::chrono::nanoseconds>(kParseWatchTick);
    if (first <= std::chrono::nanoseconds::zero() || first > tick) first = tick;
    itimerspec setting{};
    setting.it_value = to_timespec(first);
    setting.it_interval = to_timespec(tick);
    armed_ = timer_settime(timer_, 0, &setting, nullptr) == 0;
  }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;
  ~TickTimer() {
    if (created_) timer_delete(timer_);
  }
  bool armed() const { return armed_; }

 private:
  static timespec to_timespec(std::chrono::nanoseconds d) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
    return ts;
  }
  timer_t timer_{};
  bool created_ = false;
  bool armed_ = false;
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

void* ParseMemory::allocate(void* self, std::size_t size) {
  auto* memory = static_cast<ParseMemory*>(self);
  Watch* w = t_watch;
  if (w != nullptr) w->in_memory = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header != nullptr) {
    header->prev = &memory->head_;
    header->next = memory->head_.next;
    memory->head_.next->prev = header;
    memory->head_.next = header;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (w != nullptr) {
    w->in_memory = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (w->pending != 0) leave_parse(w, w->pending);
  }
  if (header == nullptr) std::abort();  // the parser does not check
  return header + 1;
}

void ParseMemory::release(void*, void* block) {
  if (block == nullptr) return;
  Watch* w = t_watch;
  if (w != nullptr) w->in_memory = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Header* header = static_cast<Header*>(block) - 1;
  header->prev->next = header->next;
  header->next->prev = header->prev;
  std::free(header);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (w != nullptr) {
    w->in_memory = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (w->pending != 0) leave_parse(w, w->pending);
  }
}

void ParseMemory::release_all() {
  Header* h = head_.next;
  while (h != &head_) {
    Header* next = h->next;
    std::free(h);
    h = next;
  }
  head_.prev = head_.next = &head_;
}

std::optional<ParseStop> run_watched(const ParseBounds& bounds, ParseMemory& memory, void (*parse)(void*),
                                     void* arg) {
  const bool limited = bounds.cpu > std::chrono::nanoseconds::zero();
  if (bounds.cancel == nullptr && !limited) {
    parse(arg);
    return std::nullopt;
  }
  if (bounds.cancel != nullptr && bounds.cancel->load(std::memory_order_acquire)) return ParseStop::cancelled;
  if (t_watch != nullptr || !install_handler()) {
    parse(arg);
    return std::nullopt;
  }
  unblock_watch_signal();

  Watch w;
  w.cancel = bounds.cancel;
  if (limited) w.deadline_ns = thread_cpu_ns() + bounds.cpu.count();
  const TickTimer timer(limited ? bounds.cpu : std::chrono::nanoseconds::zero());
  if (!timer.armed()) {
    parse(arg);
    return std::nullopt;
  }
  const int stop = run_parse_with_jump(w, parse, arg);
  if (stop == 0) return std::nullopt;
  memory.release_all();
  return stop == kStopCancelled ? ParseStop::cancelled : ParseStop::too_costly;
}

}  // namespace palvin::html
