/*
 * Gives each link part its descriptor count and error maker, and holds the check every making
 * passes first. begin_making refuses when the address space is short, then adds the part's
 * descriptors to a process-wide count of claims under way. It compares open descriptors, other
 * claims, the part's own and a quarter reserve against the limit, and the DescriptorClaim it
 * returns gives its count back when destroyed. After a failed making, making_failed swaps the
 * part's error for TooManyOpenFiles when too few descriptors remain.
 */
#include "publisher/link_part.h"

#include <atomic>
#include <utility>

#include "port/address_space.h"
#include "port/descriptors.h"

namespace data_daemon_bridge {

using data_daemon_shared::Err;

namespace {

PublisherError node_failed(std::string text) {
  return PublisherError{PublisherError::NodeCreate{std::move(text)}};
}
PublisherError service_failed(std::string text) {
  return PublisherError{PublisherError::ServiceOpen{std::move(text)}};
}
PublisherError publisher_failed(std::string text) {
  return PublisherError{PublisherError::PublisherCreate{std::move(text)}};
}
PublisherError client_failed(std::string text) {
  return PublisherError{PublisherError::ClientCreate{std::move(text)}};
}

}  // namespace

const LinkPart kNodePart{"the process's node", 3, node_failed};
const LinkPart kServicePart{"a service", 2, service_failed};
const LinkPart kPublisherPart{"its commands publisher", 2, publisher_failed};
// The three query clients share client_failed, so their errors differ only in the text passed in;
// their names tell them apart only in TooManyOpenFiles.
const LinkPart kRecordingIdClientPart{"its recording-id client", 4, client_failed};
const LinkPart kHealthClientPart{"its health client", 4, client_failed};
const LinkPart kVersionClientPart{"its version client", 4, client_failed};

namespace {

// Descriptors claimed by parts being made. Owner: the process; a forked child, whose threads
// other than the forking one are gone, may start with a count that no claim will take back,
// which only makes it leave the host more.
std::atomic<uint64_t> CLAIMED{0};

// Rounded down: a limit of 1,024 keeps 256 for the host, so at most 768 may be open or claimed.
uint64_t host_reserve(uint64_t limit) { return limit / 4; }

PublisherError too_many(const port::DescriptorUse& use, uint64_t needed, std::string_view what) {
  return PublisherError{
      PublisherError::TooManyOpenFiles{use.open, use.limit, needed, host_reserve(use.limit), what}};
}

}  // namespace

DescriptorClaim::DescriptorClaim(DescriptorClaim&& other) noexcept
    : count_(std::exchange(other.count_, 0)) {}

DescriptorClaim::~DescriptorClaim() {
  // A moved-from claim holds 0 and gives nothing back, so each count is subtracted exactly once.
  if (count_ != 0) CLAIMED.fetch_sub(count_, std::memory_order_relaxed);
}

data_daemon_shared::Result<DescriptorClaim, PublisherError> begin_making(const LinkPart& part) {
  if (!port::address_space_left(kLinkPartAddressSpace)) return Err(part.failed("out of memory"));
  // fetch_add returns the other makings' claims without this one's; the claim object is built at
  // once, so a refusal below also gives the count back as it goes.
  const uint64_t others = CLAIMED.fetch_add(part.descriptors, std::memory_order_relaxed);
  DescriptorClaim claim(part.descriptors);
  const std::optional<port::DescriptorUse> use = port::descriptor_use();
  // Example with limit 1,024, 60 claimed by others and a service's 2: 700 open gives 700+60+2+256
  // = 1,018, allowed; 710 open gives 1,028, refused.
  if (use && use->open + others + part.descriptors + host_reserve(use->limit) > use->limit) {
    return Err(too_many(*use, part.descriptors, part.name));
  }
  return claim;
}

std::optional<PublisherError> out_of_descriptors(uint64_t needed, std::string_view what) {
  const std::optional<port::DescriptorUse> use = port::descriptor_use();
  // Unlike begin_making, it keeps no reserve and ignores claims under way: it asks only whether
  // `needed` more fit at all.
  if (use && use->open + needed > use->limit) return too_many(*use, needed, what);
  return std::nullopt;
}

PublisherError making_failed(const LinkPart& part, PublisherError error) {
  // The library's error is kept only when descriptors remain for the part.
  return out_of_descriptors(part.descriptors, part.name).value_or(std::move(error));
}

}  // namespace data_daemon_bridge
