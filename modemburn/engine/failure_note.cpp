/*
 * Keeps one fixed-size note per thread in a thread_local buffer: upd_NoteFailure formats over it,
 * upd_ClearFailureNote empties it, upd_FailureNote returns it.
 */
#include "failure_note.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local char note[UPD_NOTE_CAPACITY] = {};

}  // namespace

void upd_NoteFailure(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(note, sizeof note, format, args);
    va_end(args);
}

void upd_ClearFailureNote() {
    note[0] = '\0';
}

const char* upd_FailureNote() {
    return note;
}
