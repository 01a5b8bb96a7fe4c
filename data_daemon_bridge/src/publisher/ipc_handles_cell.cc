#include "publisher/ipc_handles_cell.h"

#include "data_daemon_shared/panic.h"
#include "port/thread_owned.h"

namespace data_daemon_bridge {

namespace {

// Owner: the thread. Released at thread exit, which releases the set.
struct IpcHandlesCell {
  IpcHandles handles;
  ~IpcHandlesCell();
};

// Each thread's cell, made on its first use (port/thread_owned.h: which registers nothing with the
// C library).
constinit port::ThreadOwned<IpcHandlesCell> IPC_HANDLES;
// Trivially destructible, so still readable after the thread's cell is gone.
thread_local constinit bool IPC_HANDLES_TORN_DOWN = false;

IpcHandlesCell::~IpcHandlesCell() { IPC_HANDLES_TORN_DOWN = true; }

}  // namespace

IpcHandles& thread_ipc_handles() {
  if (IPC_HANDLES_TORN_DOWN) {
    data_daemon_shared::panic("IPC_HANDLES used after its thread's storage was torn down");
  }
  return IPC_HANDLES.get().handles;
}

void forget_ipc_handles() {
  if (IpcHandlesCell* c = IPC_HANDLES.find()) c->handles.keep_forever();
}

}  // namespace data_daemon_bridge
