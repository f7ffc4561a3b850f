// The one table of words for the scanner library's failure results, shared by the scanner
// programs (scanpanel's log, scanlist's output). It sits beside the result codes
// (ksl7_results.h, summarised in ksl7.h) and is the programs' own: the library's operations stay
// as they are, and a dropped-in library whose codes differ only gets less helpful words.
//
// Plain C++ with no Qt and no platform header; built as the static library ksl7_reasons.
#pragma once

// Words a person can act on for what a library operation returned, without a leading capital
// or a full stop ("no scanner in the cradle"), so a program can put them in a sentence or a
// field of its own. 0 is no failure and gets an empty text; a code the table does not know
// (any other value, positive failures of ksl7Init included) gets "the library gave no reason".
// Never null; the text lives as long as the program.
const char* ksl7reason_Text(int result);

// Whether the table has words of its own for result (a known failure code).
bool ksl7reason_Known(int result);
