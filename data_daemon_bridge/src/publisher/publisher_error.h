// PublisherError: the error of every IPC and encoding step of the daemon link. Python sees its
// display text in a RuntimeError; the data publisher thread logs it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "data_daemon_shared/codec_error.h"

namespace data_daemon_bridge {

struct PublisherError {
  // The first five carry the IPC library's display text of its own error, taken when it
  // occurred (or a text of ours around it, where the variant's producer says so).
  struct NodeCreate {
    std::string text;
  };
  struct ServiceOpen {
    std::string text;
    // Another participant went on creating or removing the service for as long as the open was
    // tried (kServiceTransitionWait): no daemon holds it, and callers take it as no daemon.
    bool in_transition = false;
  };
  struct PublisherCreate {  // the commands publisher
    std::string text;
  };
  struct ClientCreate {  // a query client
    std::string text;
  };
  struct Loan {
    std::string text;
  };
  struct Send {
    std::string text;
    // The send reached no subscriber within the subscriber wait: no daemon listens.
    bool no_subscriber = false;
  };
  struct Codec {
    data_daemon_shared::CodecError error;
  };
  struct PayloadTooLarge {
    uint64_t len;
    uint64_t limit;
  };
  // The calling thread's stack leaves less below the call than building its link needs
  // (publisher/link_stack.h): the build was not begun.
  struct StackTooSmall {
    uint64_t left;    // bytes
    uint64_t needed;  // bytes
  };

  // Making a part of the link would leave the host fewer descriptors than the module keeps for
  // it, or the process has none left for the part (publisher/link_part.h).
  struct TooManyOpenFiles {
    uint64_t open;     // descriptors the process holds
    uint64_t limit;    // its soft RLIMIT_NOFILE
    uint64_t needed;   // what the part takes
    uint64_t reserve;  // what the module leaves to the host
    std::string_view part;
  };
  // The calling thread's interrupt check (concurrency/wait_interruption.h) ended a wait: the
  // caller's exception is already set, and nothing more was sent.
  struct Interrupted {};

  std::variant<NodeCreate, ServiceOpen, PublisherCreate, ClientCreate, Loan, Send, Codec,
               PayloadTooLarge, StackTooSmall, TooManyOpenFiles, Interrupted>
      value;
};

// "failed to create iceoryx2 node: {}", "failed to open service: {}", "failed to create
// publisher: {}", "failed to create query client: {}", "failed to loan sample: {}", "failed to
// send sample: {}", the codec error's own text, "envelope payload {len} bytes exceeds limit
// {limit} bytes", "the calling thread's stack is too small for its link to the daemon: {left} KiB
// left, {needed} KiB needed ({short} KiB short)", "too many open files: {open} of the process's
// limit of {limit} (RLIMIT_NOFILE) are open; the link to the daemon needs {needed} more for
// {part}, and the module leaves {reserve} to the host", or "interrupted".
std::string publisher_error_text(const PublisherError& error);

// Whether the error says that no daemon is there: a send that reached no subscriber within its
// wait, or services that another participant went on creating or removing.
bool means_no_daemon(const PublisherError& error);

}  // namespace data_daemon_bridge
