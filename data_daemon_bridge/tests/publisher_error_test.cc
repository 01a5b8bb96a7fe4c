/*
 * Checks publisher_error_text for every PublisherError variant. Most variants put a fixed phrase
 * naming the failed step before the text they carry. PayloadTooLarge prints its two byte counts,
 * and StackTooSmall turns byte counts into KiB.
 */
#include "publisher/publisher_error.h"

#include "gtest/gtest.h"

namespace data_daemon_bridge {
namespace {

using data_daemon_shared::CodecError;
using data_daemon_shared::CodecErrorKind;

// PayloadTooLarge is given a size one byte over its limit, and both appear as raw byte counts.
TEST(PublisherError, EveryVariantHasItsDisplayText) {
  const struct {
    PublisherError error;
    // For StackTooSmall, 99839 bytes left is about 97.5 KiB, shown as 97, and 262145 bytes needed
    // is just over 256 KiB, shown as 257, so the gap reads 257 - 97 = 160 KiB.
    const char* text;
  } cases[] = {
      {{PublisherError::NodeCreate{"NodeCreationFailure::InsufficientPermissions"}},
       "failed to create iceoryx2 node: NodeCreationFailure::InsufficientPermissions"},
      {{PublisherError::ServiceOpen{"invalid service name: ServiceNameError::InvalidContent"}},
       "failed to open service: invalid service name: ServiceNameError::InvalidContent"},
      {{PublisherError::PublisherCreate{"PublisherCreateError::ExceedsMaxSupportedPublishers"}},
       "failed to create publisher: PublisherCreateError::ExceedsMaxSupportedPublishers"},
      {{PublisherError::Loan{"LoanError::ExceedsMaxLoanSize"}},
       "failed to loan sample: LoanError::ExceedsMaxLoanSize"},
      {{PublisherError::Send{"no data-daemon command subscriber connected within 5s"}},
       "failed to send sample: no data-daemon command subscriber connected within 5s"},
      {{PublisherError::Codec{CodecError{CodecErrorKind::Decode, 4}}},
       "failed to decode envelope: Hit the end of buffer, expected more data"},
      {{PublisherError::PayloadTooLarge{1048577, 1048576}},
       "envelope payload 1048577 bytes exceeds limit 1048576 bytes"},
      // What is left rounded down, what is needed rounded up: the shortfall is never understated.
      {{PublisherError::StackTooSmall{99839, 262145}},
       "the calling thread's stack is too small for its link to the daemon: 97 KiB left, "
       "257 KiB needed (160 KiB short)"},
  };
  for (const auto& c : cases) EXPECT_EQ(publisher_error_text(c.error), c.text);
}

}  // namespace
}  // namespace data_daemon_bridge
