#include "publisher/delivery_ticket.h"

#include <gtest/gtest.h>

#include <utility>

#include "publisher/publisher_atfork.h"
#include "support/forked_child.h"

namespace data_daemon_bridge {
namespace {

bool undelivered_is(uint64_t items, uint64_t frames) {
  const Undelivered left = undelivered_before_cut();
  return left.items == items && left.frames == frames;
}

// The ledger is the process's and its cut lasts for the process: each test runs in a forked
// child, which the publisher's fork handler starts from an empty ledger.
class DeliveryTicketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(register_publisher_atfork()); }
};

TEST_F(DeliveryTicketTest, CountsWhatItStandsForUntilItGoesUnlessForfeited) {
  EXPECT_EQ(testing::run_in_child([] {
              CHILD_CHECK(undelivered_is(0, 0));
              {
                DeliveryTicket sample = DeliveryTicket::for_items(1);
                DeliveryTicket chunk;  // an open chunk's, before its first frame
                for (int k = 0; k < 3; ++k) {
                  DeliveryTicket frame = DeliveryTicket::for_frames(1);
                  CHILD_CHECK(chunk.joins(frame));
                  chunk.join(std::move(frame));
                  CHILD_CHECK(frame.empty());
                }
                DeliveryTicket announcement = std::move(chunk);
                CHILD_CHECK(chunk.empty() && !announcement.empty());
                CHILD_CHECK(undelivered_is(1, 3));
                DeliveryTicket dropped = DeliveryTicket::for_items(2);
                dropped.forfeit();
                CHILD_CHECK(dropped.empty() && undelivered_is(3, 3));
              }
              CHILD_CHECK(undelivered_is(2, 0));  // the forfeited two stay
              return 0;
            }),
            "exit 0");
}

TEST_F(DeliveryTicketTest, TheCutCutsOffWhatCameBeforeItAndCountsNothingAfterIt) {
  EXPECT_EQ(testing::run_in_child([] {
              DeliveryTicket before = DeliveryTicket::for_frames(2);
              CHILD_CHECK(!before.cut_off());
              cut_off_undelivered();
              CHILD_CHECK(before.cut_off());
              DeliveryTicket after = DeliveryTicket::for_frames(1);
              CHILD_CHECK(!after.cut_off() && !DeliveryTicket().cut_off());
              CHILD_CHECK(undelivered_is(0, 2));
              // One chunk never holds frames of both sides; an empty ticket joins either.
              CHILD_CHECK(!after.joins(before) && !before.joins(after));
              CHILD_CHECK(DeliveryTicket().joins(before) && after.joins(DeliveryTicket()));
              { DeliveryTicket gone = std::move(after); }
              CHILD_CHECK(undelivered_is(0, 2));

              // A forked child is a process of its own: no cut, and nothing of its parent's.
              const std::string child = testing::run_in_child([] {
                CHILD_CHECK(undelivered_is(0, 0));
                DeliveryTicket own = DeliveryTicket::for_items(1);
                CHILD_CHECK(!own.cut_off() && undelivered_is(1, 0));
                return 0;
              });
              CHILD_CHECK(child == "exit 0");

              { DeliveryTicket gone = std::move(before); }
              CHILD_CHECK(undelivered_is(0, 0));
              return 0;
            }),
            "exit 0");
}

}  // namespace
}  // namespace data_daemon_bridge
