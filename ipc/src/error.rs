//! Status codes, the error out-parameter (text and kind) and the panic guard around every
//! exported call.

use std::any::Any;
use std::os::raw::c_char;
use std::panic::{catch_unwind, AssertUnwindSafe};

use crate::stack_text::StackText;

pub const DDB_IPC_OK: i32 = 0;
pub const DDB_IPC_FAILED: i32 = 1;
pub const DDB_IPC_PANIC: i32 = 2;

/// Every failure that is not one of the kinds below.
pub const DDB_IPC_KIND_OTHER: i32 = 0;
/// An open-or-create that found the service half created or half removed by another
/// participant: the same call may succeed a moment later.
pub const DDB_IPC_KIND_SERVICE_IN_TRANSITION: i32 = 1;
/// A service with no room for another node or port, each slot taken: by live participants, or by
/// what dead ones left until `ddb_ipc_cleanup_dead_nodes` removes it.
pub const DDB_IPC_KIND_NO_ROOM: i32 = 2;

const ERROR_TEXT_CAPACITY: usize = 512;

/// Receives the display text of a failure, NUL-terminated, cut at a character boundary if it
/// would not fit (iceoryx2's texts are a few dozen bytes), and its kind.
#[repr(C)]
pub struct ddb_ipc_error {
    pub text: [c_char; ERROR_TEXT_CAPACITY],
    pub kind: i32,
}

/// A refusal of iceoryx2: its display text, made without allocating (cut to what the error
/// out-parameter holds), and its kind.
pub struct Failure {
    pub text: StackText<{ ERROR_TEXT_CAPACITY - 1 }>,
    pub kind: i32,
}

/// # Safety
/// `error` is null or valid for writing a `ddb_ipc_error`.
unsafe fn write_error(error: *mut ddb_ipc_error, text: &[u8], kind: i32) {
    if error.is_null() {
        return;
    }
    (*error).kind = kind;
    let end = text.len().min(ERROR_TEXT_CAPACITY - 1);
    let out = &mut (*error).text;
    for (slot, byte) in out.iter_mut().zip(text[..end].iter()) {
        *slot = *byte as c_char;
    }
    out[end] = 0;
}

fn panic_text(payload: &(dyn Any + Send)) -> StackText<{ ERROR_TEXT_CAPACITY - 1 }> {
    let what = if let Some(s) = payload.downcast_ref::<&str>() {
        s
    } else if let Some(s) = payload.downcast_ref::<String>() {
        s.as_str()
    } else {
        "unknown panic"
    };
    StackText::of(format_args!("panic in the iceoryx2 binding: {what}"))
}

/// Runs one exported call: installs the logger first, turns `Err(failure)` into
/// `DDB_IPC_FAILED` with the failure's text and kind in `error`, and a panic into
/// `DDB_IPC_PANIC` with its text (kind `DDB_IPC_KIND_OTHER`).
///
/// # Safety
/// `error` is null or valid for writing a `ddb_ipc_error`.
pub unsafe fn guard<F: FnOnce() -> Result<(), Failure>>(error: *mut ddb_ipc_error, call: F) -> i32 {
    crate::log::install_once();
    match catch_unwind(AssertUnwindSafe(call)) {
        Ok(Ok(())) => DDB_IPC_OK,
        Ok(Err(failure)) => {
            write_error(error, failure.text.as_bytes(), failure.kind);
            DDB_IPC_FAILED
        }
        Err(payload) => {
            write_error(
                error,
                panic_text(payload.as_ref()).as_bytes(),
                DDB_IPC_KIND_OTHER,
            );
            DDB_IPC_PANIC
        }
    }
}

/// Releases a boxed handle; a panic in its Drop is swallowed (there is no one to report it to).
///
/// # Safety
/// `handle` is null or a handle that `put` made, not released before and not used after.
pub unsafe fn drop_box<T>(handle: *mut T) {
    if handle.is_null() {
        return;
    }
    crate::log::install_once();
    let _ = catch_unwind(AssertUnwindSafe(|| drop(Box::from_raw(handle))));
}

/// Stores a new handle in the caller's out-parameter.
///
/// # Safety
/// `out` is valid for writing a pointer.
pub unsafe fn put<T>(out: *mut *mut T, value: T) {
    *out = Box::into_raw(Box::new(value));
}

/// The failure of an iceoryx2 error, with the error's display text, which the C++ side carries
/// unchanged, and the kind `DDB_IPC_KIND_OTHER`.
pub fn text<E: std::fmt::Display>(e: E) -> Failure {
    failure(e, DDB_IPC_KIND_OTHER)
}

/// The failure of an iceoryx2 error, with its display text and the given kind.
pub fn failure<E: std::fmt::Display>(e: E, kind: i32) -> Failure {
    Failure {
        text: StackText::of(format_args!("{e}")),
        kind,
    }
}
