// What "modemburn --help" prints: the wizard's options and its exit codes.
#pragma once

const char* wiz_UsageText();
