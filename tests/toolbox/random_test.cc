/*
 * Tests the generator made by CreateRandomNumberGenerator. Its state is three integers that
 * GetState and SetState read and write, and Next yields a double in [0, 1) while advancing that
 * state. The checks cover the first value from all-one seeds, replaying a sequence from saved
 * state, extreme seeds staying in range, rejection of wrongly sized states and null pointers, and
 * that draws from several threads each advance the state exactly once.
 */
#include "toolbox/random.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <thread>
#include <vector>

namespace orbiscape {
namespace {

Ref<IRandomNumberGenerator> MakeGenerator() {
  Ref<IRandomNumberGenerator> rng;
  EXPECT_EQ(CreateRandomNumberGenerator(rng.Put()), S_OK);
  return rng;
}

TEST(RandomNumberGenerator, FirstValueFromUnitSeedsIsWichmannHillsSum) {
  auto rng = MakeGenerator();
  const std::int32_t ones[3] = {1, 1, 1};
  // An array of three integers is accepted, while the two- and four-element arrays below are
  // refused.
  ASSERT_EQ(rng->SetState(ones), S_OK);
  double x = -1;
  ASSERT_EQ(rng->Next(&x), S_OK);
  // Wichmann & Hill (1982), Applied Statistics AS 183: s = (171, 172, 170) after one step.
  double expected = 171.0 / 30269 + 172.0 / 30307 + 170.0 / 30323;
  EXPECT_DOUBLE_EQ(x, expected - static_cast<int>(expected));
  std::array<std::int32_t, 3> state{};
  ASSERT_EQ(rng->GetState(&state), S_OK);
  EXPECT_EQ(state, (std::array<std::int32_t, 3>{171, 172, 170}));
}

TEST(RandomNumberGenerator, StateRoundTripReproducesTheSequence) {
  auto rng = MakeGenerator();
  double skip;
  // Skipping 17 draws makes the saved state one the generator reached on its own, not a seed that
  // was set.
  for (int i = 0; i < 17; ++i) rng->Next(&skip);
  std::array<std::int32_t, 3> saved{};
  ASSERT_EQ(rng->GetState(&saved), S_OK);
  std::vector<double> first(50), second(50);
  for (double& v : first) rng->Next(&v);

  auto other = MakeGenerator();
  // A second generator given that state has to produce the same 50 values.
  ASSERT_EQ(other->SetState(saved), S_OK);
  for (double& v : second) other->Next(&v);
  EXPECT_EQ(first, second);
}

TEST(RandomNumberGenerator, OversizedAndNegativeSeedsStillGiveNumbersInUnitInterval) {
  auto rng = MakeGenerator();
  // These include values above every modulus and negative ones. Each must still give x in [0, 1)
  // for 1000 draws.
  const std::array<std::int32_t, 3> seeds[] = {
      {INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN}, {0x7654321, -5, 1 << 30}, {0, 0, 0}};
  for (const auto& s : seeds) {
    ASSERT_EQ(rng->SetState(s), S_OK);
    for (int i = 0; i < 1000; ++i) {
      double x = -1;
      ASSERT_EQ(rng->Next(&x), S_OK);
      ASSERT_GE(x, 0.0);
      ASSERT_LT(x, 1.0);
    }
  }
}

TEST(RandomNumberGenerator, RejectsStatesOfTheWrongShape) {
  auto rng = MakeGenerator();
  const std::int32_t two[2] = {1, 2};
  const std::int32_t four[4] = {1, 2, 3, 4};
  // States of two or four integers are refused with E_INVALIDARG, and so are the null pointers
  // below.
  EXPECT_EQ(rng->SetState(two), E_INVALIDARG);
  EXPECT_EQ(rng->SetState(four), E_INVALIDARG);
  EXPECT_EQ(rng->GetState(nullptr), E_INVALIDARG);
  EXPECT_EQ(rng->Next(nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateRandomNumberGenerator(nullptr), E_INVALIDARG);
}

TEST(RandomNumberGenerator, SharedBetweenThreadsEveryDrawAdvancesTheStateOnce) {
  auto rng = MakeGenerator();
  const std::int32_t seed[3] = {12345, 23456, 3456};
  rng->SetState(seed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      double x;
      // 4 threads × 1000 draws must leave the same state as 4000 draws on one thread. A lost or
      // doubled update would leave a different state.
      for (int i = 0; i < 1000; ++i) rng->Next(&x);
    });
  for (auto& t : threads) t.join();
  std::array<std::int32_t, 3> after{};
  rng->GetState(&after);

  auto serial = MakeGenerator();
  serial->SetState(seed);
  double x;
  for (int i = 0; i < 4000; ++i) serial->Next(&x);
  std::array<std::int32_t, 3> expected{};
  serial->GetState(&expected);
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace orbiscape
