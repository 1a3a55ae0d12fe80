/*
 * These tests check which answer a FaultPlan gives to each announce and frame under the faults
 * that Options asks for. The Answers helper starts a transfer and records how frame 0 and then
 * frame 1 are answered. The tests check the order in which faults on one frame are used up, that
 * faults act only on the first transfer unless everyTransfer is set, and that hang-up and silence
 * win over refusals.
 */
#include "tools/instruments/devsim/fault_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace devsim {
namespace {

// The answers to frame 0 sent `sendings` times, then frame 1 once, in transfer `transfer`.
std::vector<FrameAnswer> Answers(FaultPlan& plan, std::uint32_t transfer, int sendings) {
  // Each transfer is started before its frames are offered, so the plan knows which transfer it is
  // answering.
  plan.StartTransfer(transfer);
  std::vector<FrameAnswer> answers;
  for (int i = 0; i < sendings; ++i) answers.push_back(plan.OnFrame(0).answer);
  answers.push_back(plan.OnFrame(1).answer);
  return answers;
}

using A = FrameAnswer;

TEST(FaultPlanTest, RefusesAndGarblesTheTimesAskedThenAccepts) {
  Options options;
  options.refusals = {{0, 2}};
  options.garbageFrames = {{0, 1}};
  FaultPlan plan(options);
  // On frame 0 the one garbage byte comes first, then the two refusals, then acceptance; frame 1
  // is accepted.
  EXPECT_EQ(Answers(plan, 0, 4),
            (std::vector<A>{A::kGarbageByte, A::kRefuse, A::kRefuse, A::kAccept, A::kAccept}));
}

TEST(FaultPlanTest, FaultsActOnTheFirstTransferUnlessEveryTransferIsAsked) {
  Options options;
  options.refusals = {{0, 1}};
  options.noAnnounceReply = true;
  FaultPlan once(options);
  EXPECT_EQ(Answers(once, 0, 2), (std::vector<A>{A::kRefuse, A::kAccept, A::kAccept}));
  // In the second transfer the refusal is not used again.
  EXPECT_EQ(Answers(once, 1, 1), (std::vector<A>{A::kAccept, A::kAccept}));
  // Once the first transfer is over, noAnnounceReply no longer withholds the reply.
  EXPECT_EQ(once.OnAnnounce(), AnnounceAnswer::kAccept);

  options.everyTransfer = true;
  FaultPlan every(options);
  EXPECT_EQ(Answers(every, 0, 1), (std::vector<A>{A::kRefuse, A::kAccept}));
  EXPECT_EQ(Answers(every, 1, 1), (std::vector<A>{A::kRefuse, A::kAccept}));
  EXPECT_EQ(every.OnAnnounce(), AnnounceAnswer::kNone);
}

// Frame 1 stays silent even though three refusals were asked for it, and frame 2 still hangs up
// although silence began at frame 1.
TEST(FaultPlanTest, HangUpComesBeforeSilenceAndSilenceLasts) {
  Options options;
  options.silentFrom = 1;
  options.hangupAt = 2;
  options.refusals = {{1, 3}};
  FaultPlan plan(options);
  plan.StartTransfer(0);
  EXPECT_EQ(plan.OnFrame(0).answer, A::kAccept);
  EXPECT_EQ(plan.OnFrame(1).answer, A::kSilent);
  EXPECT_EQ(plan.OnFrame(1).answer, A::kSilent);
  EXPECT_EQ(plan.OnFrame(2).answer, A::kHangUp);
}

}  // namespace
}  // namespace devsim
