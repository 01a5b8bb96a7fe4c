#include "publisher/ipc_handles_cell.h"

#include <optional>
#include <utility>

#include "data_daemon_shared/panic.h"
#include "port/thread_owned.h"
#include "publisher/link_stack.h"

namespace data_daemon_bridge {

using data_daemon_shared::Err;
using data_daemon_shared::Result;

namespace {

// Owner: the thread. Released at thread exit, which releases the set.
struct IpcHandlesCell {
  std::optional<IpcHandles> handles;
  IpcHandlesParts parts;  // what a failed build left for the next
  bool borrowed = false;
  ~IpcHandlesCell();
};

// Each thread's cell, made on its first use (port/thread_owned.h: which registers nothing with the
// C library).
constinit port::ThreadOwned<IpcHandlesCell> IPC_HANDLES;
// Trivially destructible, so still readable after the thread's cell is gone.
thread_local constinit bool IPC_HANDLES_TORN_DOWN = false;

IpcHandlesCell::~IpcHandlesCell() { IPC_HANDLES_TORN_DOWN = true; }

// Throws std::bad_alloc when the thread's first cell cannot be made.
IpcHandlesCell& cell() {
  if (IPC_HANDLES_TORN_DOWN) {
    data_daemon_shared::panic("IPC_HANDLES used after its thread's storage was torn down");
  }
  return IPC_HANDLES.get();
}

}  // namespace

IpcHandlesBorrow::IpcHandlesBorrow(IpcHandlesBorrow&& other) noexcept
    : handles_(std::exchange(other.handles_, nullptr)) {}

IpcHandlesBorrow::~IpcHandlesBorrow() {
  if (handles_ != nullptr) IPC_HANDLES.find()->borrowed = false;  // a borrow's cell is there
}

Result<IpcHandlesBorrow, PublisherError> borrow_ipc_handles() {
  IpcHandlesCell& c = cell();
  if (c.borrowed) data_daemon_shared::panic("IPC_HANDLES borrowed twice on one thread");
  c.borrowed = true;
  // Gives the borrow back on every way out but success, a throw included.
  struct Unborrow {
    bool* flag;
    ~Unborrow() {
      if (flag != nullptr) *flag = false;
    }
  } unborrow{&c.borrowed};
  if (!c.handles) {
    // Before the build's first call into the IPC library, which runs deep on this thread.
    const char frame = 0;
    if (auto shortage = link_stack_shortage(&frame)) return Err(std::move(*shortage));
    auto built = open_ipc_handles(c.parts);
    if (!built) return Err(built.error());
    c.handles.emplace(std::move(built).value());
  }
  unborrow.flag = nullptr;
  return IpcHandlesBorrow(&*c.handles);
}

void forget_ipc_handles() {
  IpcHandlesCell* c = IPC_HANDLES.find();
  if (c == nullptr) return;
  std::move(c->parts).keep_forever();
  if (!c->handles) return;
  std::move(*c->handles).keep_forever();
  c->handles.reset();  // releases nothing: every handle is kept forever above
}

}  // namespace data_daemon_bridge
