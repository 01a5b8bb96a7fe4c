// The module's part of the host's exit.
//
// Before the process ends the module delivers what its calls queued, waits out the release grace
// that gives the daemon the time to connect to the process's publishers, and flushes the queued
// event lines (exit_delivery.h). That runs while the interpreter is still whole, with its lock
// released, at the ends of a process that the module can be told of:
//
// - The interpreter's exit, once atexit has run its callbacks. The module registers a callback
//   with atexit not to be called but to be released: atexit releases every callback it holds
//   after it has called them all, those registered while it ran included (which it never calls),
//   and the module waits when its callback goes. So the wait comes after every callback, an SDK's
//   last stop_recording among them, whether the module was imported before the exit or first
//   from one of those callbacks. A registration used up while the program goes on (a framework
//   that runs the callbacks early) is made again by the module's next call; its release finds the
//   process's exit done.
// - The end of a multiprocessing worker, which leaves by os._exit, past atexit: a hook of the
//   threading module's shutdown, which the worker runs once its target has returned, waits there.
//   It waits only in such a worker: in the interpreter's exit the shutdown comes before the
//   atexit callbacks. A spawned worker goes on to its interpreter's exit, which finds the
//   process's exit done.
//
// Whichever comes first is the process's exit, which runs once (exit_delivery.h).
//
// Once the interpreter begins to finalize nothing of the module waits any more
// (port/host_exit.h): CPython 3.10 lets a daemon thread that was already waiting for the
// interpreter lock then go on waking inside that wait, each time writing into the interpreter's
// state, which the finalization frees. That is harmless only while the process ends right after
// the finalization; a thread-local destructor sleeping out a grace there gave such a thread half
// a second of writes into freed memory.
#pragma once

#include <Python.h>

namespace data_daemon_bridge {

// Tells the module's waits when the interpreter begins to finalize, registers the publisher's fork
// handler, which gives a forked child a delivery ledger of its own before anything is counted,
// and registers with atexit and, once the threading module is loaded, with its shutdown. False
// with an exception set when atexit refuses; the import then fails. REQUIRES: the interpreter
// lock is held.
bool install_exit_hooks();

// Registers again what is missing: the atexit callback once it has been used up, the threading
// hook once threading is loaded. Cheap when nothing is missing; every call of the module runs it
// first. A registration that fails is tried again by the next call, and the call goes on as if
// nothing happened. REQUIRES: the interpreter lock is held, and no exception is set.
void refresh_exit_hooks();

}  // namespace data_daemon_bridge
