// A small terminal screen for tests: applies what a program wrote to a terminal of rows x
// columns (text, CR, LF, cursor up, erase line, erase below) and keeps the screen after each
// frame (each erase below).
#pragma once

#include <string>
#include <vector>

// Each row is a string that grows only as far as text was put on it; row_ and column_ are the
// cursor, and scrolled() counts the top rows pushed away by line feeds on the last row.
class Screen {
  public:
    Screen(int rows, int columns)
        : rows_(rows), columns_(columns), lines_(static_cast<std::size_t>(rows)) {}

    // Reads ESC [ digits letter as one control with n = 1 when no digits came; a sequence cut off
    // at the end of bytes ends this call, and its rest is dropped, not kept for the next. Other
    // bytes below 0x20 are ignored.
    void apply(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                int n = 0;
                bool digits = false;
                while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
                    n = n * 10 + (bytes[j++] - '0');
                    digits = true;
                }
                if (j >= bytes.size()) break;
                // "\x1b[3A" gives control('A', 3), and "\x1b[K" gives control('K', 1).
                control(bytes[j], digits ? n : 1);
                i = j;
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                newLine();
            } else if (static_cast<unsigned char>(c) >= 0x20) {
                put(c);
            }
        }
    }

    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<std::vector<std::string>>& frames() const { return frames_; }
    int scrolled() const { return scrolled_; }
    std::string text() const {
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

  private:
    // Letters other than A, K and J are ignored; A stops at row 0, and K empties the whole row but
    // leaves the cursor's column as it was.
    void control(char code, int n) {
        if (code == 'A') row_ = std::max(0, row_ - n);
        if (code == 'K') line().clear();
        if (code == 'J') {
            // Erase below keeps the text left of the cursor and empties every row under it, then
            // records the screen as one frame.
            line().resize(std::min(line().size(), static_cast<std::size_t>(column_)));
            for (int r = row_ + 1; r < rows_; ++r) lines_[static_cast<std::size_t>(r)].clear();
            frames_.push_back(lines_);
        }
    }
    void newLine() {
        column_ = 0;
        if (row_ + 1 < rows_) {
            ++row_;
            return;
        }
        // On the last row the cursor stays put: the top row is dropped and an empty one added at
        // the bottom.
        lines_.erase(lines_.begin());
        lines_.emplace_back();
        ++scrolled_;
    }
    void put(char c) {
        // Wrapping happens only when a character comes past the last column, so exactly 80
        // characters on 80 columns followed by "\n" moves down one row, not two.
        if (column_ >= columns_) {  // autowrap
            newLine();
        }
        std::string& l = line();
        // Pads with spaces when the cursor stands past the row's end, as after K or a CR followed
        // by a shorter line.
        if (l.size() <= static_cast<std::size_t>(column_))
            l.resize(static_cast<std::size_t>(column_) + 1, ' ');
        l[static_cast<std::size_t>(column_++)] = c;
    }
    std::string& line() { return lines_[static_cast<std::size_t>(row_)]; }

    int rows_, columns_;
    int row_ = 0, column_ = 0, scrolled_ = 0;
    std::vector<std::string> lines_;
    std::vector<std::vector<std::string>> frames_;
};
