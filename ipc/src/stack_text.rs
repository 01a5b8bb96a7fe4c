//! Text formatted into a buffer of its own, on the stack: the messages and error texts this crate
//! hands over are made without allocating, since an allocation that fails in Rust ends the process
//! and these texts are made on the way through failures, memory running out among them.

use std::fmt::Write;

/// Text formatted on the stack: what does not fit is cut, between two characters.
pub struct StackText<const N: usize> {
    bytes: [u8; N],
    len: usize,
}

impl<const N: usize> StackText<N> {
    fn new() -> Self {
        StackText {
            bytes: [0; N],
            len: 0,
        }
    }

    pub fn of(args: core::fmt::Arguments) -> Self {
        let mut text = Self::new();
        let _ = text.write_fmt(args); // an error only says that the text was cut
        text
    }

    pub fn as_bytes(&self) -> &[u8] {
        &self.bytes[..self.len]
    }
}

impl<const N: usize> Write for StackText<N> {
    fn write_str(&mut self, s: &str) -> core::fmt::Result {
        let room = N - self.len;
        let mut take = s.len().min(room);
        while !s.is_char_boundary(take) {
            take -= 1;
        }
        self.bytes[self.len..self.len + take].copy_from_slice(&s.as_bytes()[..take]);
        self.len += take;
        if take < s.len() {
            Err(core::fmt::Error) // full: the rest of the message is not formatted
        } else {
            Ok(())
        }
    }
}
