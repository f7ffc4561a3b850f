// The run's image: the HEX file read once, at the start of a run, into a private read-only copy
// in memory. It is checked whole, classified and hashed there, and every job of the run sends
// from it, so renaming, rewriting or deleting the file during the run changes nothing that is
// sent. A new image needs a new run.
//
// A copy that cannot be had (no file, not a plain file, a read error, no memory), that holds a
// bad line, or whose records give one address different bytes is still a copy: it says why, and
// a job that takes it sends nothing. Such a file has no single meaning (two images merged by
// hand that overlap, say), so no record is picked over another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "image_check.h"
#include "update_codes.h"

// How reading the file went.
enum ImageLoad : int32_t {
    IMAGE_LOADED = 0,
    IMAGE_UNREADABLE = 1,  // no file named, not a plain file, or it cannot be read
    IMAGE_NO_MEMORY = 2,   // no memory for the copy or its address index
};

// One data record of the copy, for the cut in address order: where its hex digits lie in the
// copy and which bytes they give. In a usable copy records that give one address agree.
struct HexSpan {
    uint64_t offset;  // index in the copy of the record's first data digit
    int32_t address;
    int32_t count;
};

// Addresses start .. end - 1, all given by the image.
struct AddressRange {
    int32_t start;
    int32_t end;
    bool operator==(const AddressRange&) const = default;
};

class ImageCopy {
  public:
    // Reads the file at path once. Never null; loadResult and problem say what went wrong.
    static std::shared_ptr<const ImageCopy> load(const std::string& path);
    // A copy of text already in memory, named name (tests, benchmarks, fuzzers).
    static std::shared_ptr<const ImageCopy> fromText(const std::string& name,
                                                     std::string_view text);

    const std::string& path() const { return path_; }
    ImageLoad loadResult() const { return load_; }
    // The check's verdict; HEX_CHECK_OK also when the file could not be loaded (see usable).
    // Besides the line check's verdicts, HEX_CHECK_CONFLICT: two records give one address
    // different bytes (the lowest such address, named with both lines).
    const HexCheckResult& check() const { return check_; }
    // Loaded and checked whole without fault: the only copy a job sends.
    bool usable() const { return load_ == IMAGE_LOADED && check_.verdict == HEX_CHECK_OK; }
    // What a job that takes this copy gets before its handshake: UR_SUCCESS when usable,
    // UR_HEX_OPEN_FAILED when not loaded, UR_BAD_HEX when a line is bad or records disagree.
    UpdateResult updateResult() const;
    // Why the copy is not usable, in words for logs and dialogs ("image.hex: line 1000: checksum
    // mismatch"); empty when usable.
    const std::string& problem() const { return problem_; }

    // Every data record starts at or after the end of every data record before it. Such a file
    // is cut block for block as the streaming reader cuts it; any other is cut in address order.
    bool forwardOnly() const { return forwardOnly_; }
    // The SHA-256 of the file content, lower-case hex; empty when it was not loaded. Taken once,
    // on the first call (the wizard never asks), safe from any thread.
    const std::string& sha256() const;
    uint64_t size() const { return text_.size(); }
    // The file content as read.
    std::string_view text() const { return {text_.data(), text_.size()}; }
    // Start addresses of the transfer blocks a device receives, in sending order (the same for
    // every option word); empty unless usable.
    const std::vector<int32_t>& blockStarts() const { return blockStarts_; }
    int32_t blockCount() const { return static_cast<int32_t>(blockStarts_.size()); }
    // Addresses that more than one record gives, the same byte each time; 0 unless usable.
    uint64_t repeatedBytes() const { return repeatedBytes_; }
    // The data records by address (then by file order); filled only for a file that is not
    // forward-only.
    const std::vector<HexSpan>& spansByAddress() const { return spans_; }

    // The addresses the data records give, merged into ascending ranges that neither overlap
    // nor touch; empty unless usable. Taken on demand by a walk over the text (no run needs it).
    std::vector<AddressRange> dataRanges() const;

    ImageCopy(const ImageCopy&) = delete;
    ImageCopy& operator=(const ImageCopy&) = delete;

  private:
    ImageCopy() = default;
    void examine();

    std::string path_;
    ImageLoad load_ = IMAGE_UNREADABLE;
    HexCheckResult check_;
    std::string problem_;
    std::vector<char> text_;
    bool forwardOnly_ = true;
    mutable std::once_flag hashed_;
    mutable std::string sha256_;
    std::vector<int32_t> blockStarts_;
    std::vector<HexSpan> spans_;
    uint64_t repeatedBytes_ = 0;
};

using ImageCopyPtr = std::shared_ptr<const ImageCopy>;
