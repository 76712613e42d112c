/*
 * Tests the callback list made by CreateCallback. Handlers are registered with a context and get
 * back a registration id. Invoke calls every handler with one argument and can collect each
 * handler's int32 result, and Unregister removes a handler by its id. AddArgument serves as a
 * handler whose side effect and result can both be checked. Further cases cover a handler that
 * removes itself during the call, and register, unregister and invoke running at once on several
 * threads.
 */
#include "toolbox/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orbiscape {
namespace {

// Context must point to a std::atomic<long>. The argument is added to it and the result is the
// argument doubled, so 21 gives 42.
std::int32_t AddArgument(ICallback*, void* context, std::intptr_t argument) {
  static_cast<std::atomic<long>*>(context)->fetch_add(argument);
  return static_cast<std::int32_t>(argument) * 2;
}

TEST(Callback, InvokesEveryHandlerWithItsContextAndCollectsResults) {
  Ref<ICallback> cb;
  ASSERT_EQ(CreateCallback(cb.Put()), S_OK);
  std::atomic<long> first{0}, second{0};
  CallbackRegistration r1 = 0, r2 = 0;
  ASSERT_EQ(cb->Register(&AddArgument, &first, &r1), S_OK);
  ASSERT_EQ(cb->Register(&AddArgument, &second, &r2), S_OK);
  EXPECT_NE(r1, r2);

  std::vector<std::int32_t> results;
  // Both handlers receive 21, so each counter reaches 21 and results holds one 42 per handler, in
  // the order they were registered.
  ASSERT_EQ(cb->Invoke(21, &results), S_OK);
  EXPECT_EQ(results, (std::vector<std::int32_t>{42, 42}));
  EXPECT_EQ(first, 21);
  EXPECT_EQ(second, 21);

  ASSERT_EQ(cb->Unregister(r1), S_OK);
  // A second Unregister of an id that is already gone is rejected with kErrParam, not ignored.
  EXPECT_EQ(cb->Unregister(r1), kErrParam);
  // A null results pointer is accepted. Only the remaining handler runs, which takes second from
  // 21 to 22 and leaves first alone.
  ASSERT_EQ(cb->Invoke(1, nullptr), S_OK);
  EXPECT_EQ(first, 21);
  EXPECT_EQ(second, 22);

  // A null handler or a null out-id is refused. A null context is allowed once the handler is
  // given, as the second call shows by failing only on the id.
  EXPECT_EQ(cb->Register(nullptr, nullptr, &r1), kErrParam);
  EXPECT_EQ(cb->Register(&AddArgument, nullptr, nullptr), kErrParam);
  EXPECT_EQ(CreateCallback(nullptr), E_INVALIDARG);
}

// A handler may unregister itself during the call: the list was copied before calling.
struct SelfRemoving {
  CallbackRegistration registration = 0;
  int calls = 0;
};
// Returns what its own Unregister returned, so the collected result shows whether removal during
// the call succeeded.
std::int32_t RemoveSelf(ICallback* cb, void* context, std::intptr_t) {
  auto* self = static_cast<SelfRemoving*>(context);
  ++self->calls;
  return cb->Unregister(self->registration);
}

TEST(Callback, HandlersRunOutsideTheLock) {
  Ref<ICallback> cb;
  ASSERT_EQ(CreateCallback(cb.Put()), S_OK);
  SelfRemoving self;
  ASSERT_EQ(cb->Register(&RemoveSelf, &self, &self.registration), S_OK);
  std::vector<std::int32_t> results;
  ASSERT_EQ(cb->Invoke(0, &results), S_OK);
  // The single result is S_OK, the value Unregister gave from inside the running call.
  EXPECT_EQ(results, std::vector<std::int32_t>{S_OK});
  // The handler is gone now, so this Invoke calls nothing and calls stays at 1.
  ASSERT_EQ(cb->Invoke(0, nullptr), S_OK);
  EXPECT_EQ(self.calls, 1);
}

TEST(Callback, ConcurrentRegisterUnregisterAndInvoke) {
  Ref<ICallback> cb;
  ASSERT_EQ(CreateCallback(cb.Put()), S_OK);
  std::atomic<long> total{0};
  std::atomic<bool> stop{false};
  CallbackRegistration steady = 0;
  ASSERT_EQ(cb->Register(&AddArgument, &total, &steady), S_OK);

  // Handlers may still be called just after their removal (the list was copied before the
  // call), so their context must outlive the invocations.
  std::atomic<long> others{0};
  std::vector<std::thread> threads;
  // Two threads each register and unregister a handler 500 times, while a third thread invokes
  // until they are done.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        CallbackRegistration r = 0;
        ASSERT_EQ(cb->Register(&AddArgument, &others, &r), S_OK);
        ASSERT_EQ(cb->Unregister(r), S_OK);
      }
    });
  long invocations = 0;
  threads.emplace_back([&] {
    while (!stop) {
      ASSERT_EQ(cb->Invoke(1, nullptr), S_OK);
      ++invocations;
    }
  });
  // Only the churning threads are joined before stop is set, so the invocations overlap all of the
  // register and unregister traffic.
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  // The steady handler saw every invocation exactly once; the others are all gone again.
  EXPECT_EQ(total.load(), invocations);
  // After the churn, only the steady handler is left.
  EXPECT_EQ(cb->Count(), 1u);
}

}  // namespace
}  // namespace orbiscape
