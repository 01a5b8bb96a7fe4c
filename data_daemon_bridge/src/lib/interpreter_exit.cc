#include "lib/interpreter_exit.h"

#include "lib/boundary.h"
#include "lib/exit_delivery.h"
#include "port/host_exit.h"
#include "port/thread_exit.h"
#include "publisher/publisher_atfork.h"

namespace data_daemon_bridge {

namespace {

// Owner: the process; read and written under the interpreter lock. A forked child inherits them
// together with the interpreter's lists they describe.
bool ATEXIT_CALLBACK_LIVE = false;  // the callback is in atexit's list, not yet released
bool THREADING_HOOK_DONE = false;   // registered with threading, or threading cannot take it
bool EXIT_HOOKS_CURRENT = false;    // both of the above

// The exit's deliveries and waits, with the interpreter lock released. Never lets a C++ exception
// out: it runs inside a deallocator and a hook of the interpreter's.
void run_exit_waits() {
  try {
    without_gil([] { finish_before_exit(); });
  } catch (...) {
    port::rethrow_if_thread_exit();
  }
}

// The object that atexit's callback holds, and only it: its release is atexit's release of the
// callback.
void release_exit_marker(PyObject* marker) {
  // Released after atexit's callbacks, the interpreter still whole; or, for a registration made
  // late, while the interpreter clears, past the exit point, where nothing waits.
  if (Py_IsInitialized()) run_exit_waits();
  ATEXIT_CALLBACK_LIVE = false;
  EXIT_HOOKS_CURRENT = false;
  PyTypeObject* type = Py_TYPE(marker);
  PyObject_Free(marker);
  Py_DECREF(type);
}

PyType_Slot exit_marker_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&release_exit_marker)},
    {0, nullptr},
};

// Not instantiable from Python: a marker made there would wait when released.
PyType_Spec exit_marker_spec = {"_data_bridge._ExitMarker", sizeof(PyObject), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                exit_marker_slots};

PyObject* new_exit_marker() {
  // Owner: the process; made under the interpreter lock and never released.
  static PyObject* type = nullptr;
  if (type == nullptr) type = PyType_FromSpec(&exit_marker_spec);
  if (type == nullptr) return nullptr;
  return PyObject_New(PyObject, reinterpret_cast<PyTypeObject*>(type));
}

PyObject* on_atexit(PyObject* /*marker*/, PyObject* /*unused*/) {
  // Nothing to do when called: what counts is the release, after every callback.
  Py_RETURN_NONE;
}

PyMethodDef on_atexit_def = {"_data_bridge_exit", &on_atexit, METH_NOARGS, nullptr};

bool register_atexit_callback() {
  PyObject* atexit = PyImport_ImportModule("atexit");
  if (atexit == nullptr) return false;
  PyObject* marker = new_exit_marker();
  PyObject* callback = marker == nullptr ? nullptr : PyCFunction_New(&on_atexit_def, marker);
  Py_XDECREF(marker);  // held by the callback alone from here
  PyObject* registered =
      callback == nullptr ? nullptr : PyObject_CallMethod(atexit, "register", "O", callback);
  Py_XDECREF(registered);
  Py_XDECREF(callback);  // held by atexit alone from here
  Py_DECREF(atexit);
  if (registered == nullptr) return false;
  ATEXIT_CALLBACK_LIVE = true;
  return true;
}

// Whether this process is a multiprocessing worker (its parent started it as a Process), asked
// without importing anything.
bool in_multiprocessing_worker() {
  PyObject* name = PyUnicode_FromString("multiprocessing.process");
  PyObject* process = name == nullptr ? nullptr : PyImport_GetModule(name);
  Py_XDECREF(name);
  PyObject* parent =
      process == nullptr ? nullptr : PyObject_CallMethod(process, "parent_process", nullptr);
  Py_XDECREF(process);
  const bool worker = parent != nullptr && parent != Py_None;
  Py_XDECREF(parent);
  PyErr_Clear();
  return worker;
}

PyObject* on_threading_shutdown(PyObject* /*self*/, PyObject* /*unused*/) {
  if (in_multiprocessing_worker()) run_exit_waits();
  Py_RETURN_NONE;
}

PyMethodDef on_threading_shutdown_def = {"_data_bridge_worker_exit", &on_threading_shutdown,
                                         METH_NOARGS, nullptr};

// True once registered, or once threading refused for good; false while threading is not loaded
// (it is not imported here: the thread that first imports it becomes its main thread) or memory
// ran out. Leaves no exception set.
bool register_threading_hook() {
  PyObject* name = PyUnicode_FromString("threading");
  PyObject* threading = name == nullptr ? nullptr : PyImport_GetModule(name);
  Py_XDECREF(name);
  if (threading == nullptr) {
    PyErr_Clear();
    return false;
  }
  PyObject* hook = PyCFunction_New(&on_threading_shutdown_def, nullptr);
  PyObject* registered =
      hook == nullptr ? nullptr : PyObject_CallMethod(threading, "_register_atexit", "O", hook);
  Py_XDECREF(hook);
  Py_DECREF(threading);
  if (registered != nullptr) {
    Py_DECREF(registered);
    return true;
  }
  // An interpreter without the hook, or a shutdown already begun (the atexit callback covers
  // that), is final; memory that ran out is not.
  const bool final = !PyErr_ExceptionMatches(PyExc_MemoryError);
  PyErr_Clear();
  return final;
}

bool process_is_past_exit_point() { return Py_IsInitialized() == 0; }

}  // namespace

bool install_exit_hooks() {
  port::set_host_exit_probe(&process_is_past_exit_point);
  (void)register_publisher_atfork();  // a failure is logged, and costs a child's exit its count
  if (!ATEXIT_CALLBACK_LIVE && !register_atexit_callback()) return false;
  refresh_exit_hooks();
  return true;
}

void refresh_exit_hooks() {
  if (EXIT_HOOKS_CURRENT) return;
  if (!ATEXIT_CALLBACK_LIVE && !register_atexit_callback()) PyErr_Clear();
  if (!THREADING_HOOK_DONE) THREADING_HOOK_DONE = register_threading_hook();
  EXIT_HOOKS_CURRENT = ATEXIT_CALLBACK_LIVE && THREADING_HOOK_DONE;
}

}  // namespace data_daemon_bridge
