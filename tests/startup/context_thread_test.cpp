// The application context is built on its own thread with an 8 MiB stack, and a failure
// there is reported, not lost.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "startup/context_thread.hpp"

using namespace palvin::startup;

TEST(ContextThread, BuildsOnAnotherThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id builder_thread;
  auto result = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    builder_thread = std::this_thread::get_id();
    return build_application_context({});
  });
  ASSERT_TRUE(result.context);
  EXPECT_FALSE(result.panic);
  EXPECT_FALSE(result.spawn_error);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_NE(builder_thread, std::this_thread::get_id());
  ASSERT_EQ(result.context->windows.size(), 1u);
  EXPECT_EQ(result.context->windows[0].label, "main");
  EXPECT_EQ(result.context->window_icon.rgba.size(), 32u * 32 * 4);
}

TEST(ContextThread, ReportsAFailureOfTheBuilder) {
  auto result = build_context_on_thread([]() -> AppContext { throw std::runtime_error("icon table is empty"); });
  EXPECT_FALSE(result.context);
  ASSERT_TRUE(result.panic);
  EXPECT_EQ(*result.panic, "icon table is empty");
}

TEST(ContextThread, ReportsAThreadThatCannotBeCreated) {
  // A stack smaller than the system minimum is refused before any thread starts.
  bool ran = false;
  auto result = build_context_on_thread([&] { ran = true; return AppContext{}; }, 1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(result.context);
  ASSERT_TRUE(result.spawn_error);
  EXPECT_FALSE(result.spawn_error->empty());
}
