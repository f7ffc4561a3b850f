// The wizard error code: the update program's exit code, with the text of each code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class WizardError {
  public:
    enum : int32_t { kNoError = 0, kCancelled = 1, kNoDevicesSelected = 101 };

    WizardError();  // fills the text table

    int32_t code() const { return code_; }
    void SetCode(int32_t code) { code_ = code; }
    // Sets the code and gives its text ("ERROR: Unknown error %d" for a code not in the table).
    void SetError(int32_t code, std::string* text);
    std::string Text(int32_t code) const;

  private:
    int32_t code_ = kNoError;
    std::map<uint16_t, std::string> texts_;
};
