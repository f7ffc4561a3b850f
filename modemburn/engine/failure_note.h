// Why an update failed, in words for logs: the phase, the block, the step ("no go-ahead "G"
// within 10 s for the block at 0x001000, offer 1 of 3"). The result code stays the verdict; this
// only explains it.
//
// The engine's parts note the reason where they give up; upd_UpdatePort clears the note when it
// starts, and the job copies it into its record before it stores the result. The note belongs to
// the calling thread, as errno does: a worker runs one update at a time, and the engine's
// operations keep their arguments.
#pragma once

// Capacity of a note, its terminator included; longer notes are cut.
constexpr int UPD_NOTE_CAPACITY = 160;

// Replaces the calling thread's note with the formatted text (printf format).
[[gnu::format(printf, 1, 2)]] void upd_NoteFailure(const char* format, ...);
// Empties the calling thread's note.
void upd_ClearFailureNote();
// The calling thread's note; empty when nothing failed since it was cleared.
const char* upd_FailureNote();
