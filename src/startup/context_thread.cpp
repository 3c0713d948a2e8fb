// The start-up helper thread that builds the application context.
#include "startup/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace palvin::startup {
namespace {

struct Job {
  const std::function<AppContext()>* build;
  ContextBuild* out;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->out->context = (*job->build)();
  } catch (const std::exception& e) {
    job->out->panic = e.what();
  } catch (...) {
    job->out->panic = "unknown failure";
  }
  return nullptr;
}

}  // namespace

ContextBuild build_context_on_thread(const std::function<AppContext()>& build, std::size_t stack_bytes) {
  ContextBuild out;
  Job job{&build, &out};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    out.spawn_error = std::strerror(rc);
    return out;
  }
  pthread_join(thread, nullptr);
  return out;
}

}  // namespace palvin::startup
