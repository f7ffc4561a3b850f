#include "image_copy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "block_rules.h"
#include "image_file.h"
#include "image_walk.h"
#include "sha256.h"
#include "update_codes.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr size_t kReadChunk = 1 << 20;

// Where the blocks start when bytes are given in ascending address order: the cutter's steps
// (block_rules.h) without the bytes.
class BlockStarts {
  public:
    explicit BlockStarts(std::vector<int32_t>* starts) : starts_(starts) {}
    // Bytes address .. address + count - 1, none below a byte given before.
    void add(int32_t address, int32_t count) {
        while (count > 0) {
            if (length_ == 0) {
                start_ = upd_PageOf(address);
                limit_ = upd_BlockLimit(start_, UPD_BLOCK_CAPACITY);
                starts_->push_back(start_);
            } else if (!upd_ExtendsBlock(address - start_, length_, limit_)) {
                length_ = 0;
                continue;
            }
            const int32_t offset = address - start_;
            const int32_t n = std::min(count, limit_ - offset);
            length_ = std::max(length_, offset + n);
            address += n;
            count -= n;
            if (length_ >= limit_) length_ = 0;  // the block is full: the next one begins
        }
    }

  private:
    std::vector<int32_t>* starts_;
    int32_t start_ = 0, limit_ = 0, length_ = 0;
};

// Whether the data records only move forward, and while they do, where the blocks of the
// streamed cut start.
class ForwardWalk final : public HexRecordVisitor {
  public:
    explicit ForwardWalk(std::vector<int32_t>* starts) : blocks_(starts) {}
    void onData(const HexRecord& record, size_t) override {
        if (!forward_) return;
        if (record.address < reached_) {
            forward_ = false;
            return;
        }
        reached_ = record.address + record.count;
        blocks_.add(record.address, record.count);
    }
    bool forward() const { return forward_; }

  private:
    BlockStarts blocks_;
    bool forward_ = true;
    int64_t reached_ = 0;  // end of the highest data record so far
};

// Every data record, in file order.
class SpanWalk final : public HexRecordVisitor {
  public:
    explicit SpanWalk(std::vector<HexSpan>* spans) : spans_(spans) {}
    void onData(const HexRecord& record, size_t digitsAt) override {
        spans_->push_back({digitsAt, record.address, record.count});
    }

  private:
    std::vector<HexSpan>* spans_;
};

// Every data record's addresses, in file order.
class RangeWalk final : public HexRecordVisitor {
  public:
    explicit RangeWalk(std::vector<AddressRange>* ranges) : ranges_(ranges) {}
    void onData(const HexRecord& record, size_t) override {
        // Records that follow on from the one before (the common case) extend its range.
        if (!ranges_->empty() && ranges_->back().end == record.address)
            ranges_->back().end += record.count;
        else
            ranges_->push_back({record.address, record.address + record.count});
    }

  private:
    std::vector<AddressRange>* ranges_;
};

// What the records give more than once, found in one pass over them in address order: each
// address's byte is compared with the one the first record to reach it gave. The records come
// by their first address and hold at most 255 bytes, so every address a later record can still
// reach lies within 256 of the current record's start: a ring of 256 holds them, whatever the
// size of the image.
struct Overlaps {
    uint64_t repeated = 0;  // addresses given more than once, the same byte each time
    // The lowest address given different bytes; UPD_ADDRESS_LIMIT when none is.
    int32_t conflict = UPD_ADDRESS_LIMIT;
};

Overlaps findOverlaps(const std::vector<HexSpan>& spans, const char* text) {
    struct Seen {
        int32_t address;  // which address the slot holds now; -1: none yet
        uint8_t value;
        bool repeated;
    };
    std::array<Seen, 256> ring;
    ring.fill({-1, 0, false});
    Overlaps found;
    int32_t reached = 0;  // the end of the records so far
    for (size_t k = 0; k < spans.size(); ++k) {
        const HexSpan& span = spans[k];
        if (span.address >= found.conflict) break;  // a lower one is all that could still come
        // A record that meets none before it and ends before the next one starts shares no
        // address: most records of a file that goes back without overlapping.
        const int32_t spanEnd = span.address + span.count;
        const bool alone =
            span.address >= reached && (k + 1 == spans.size() || spans[k + 1].address >= spanEnd);
        reached = std::max(reached, spanEnd);
        if (alone) continue;
        const int32_t end = std::min(spanEnd, found.conflict);
        for (int32_t address = span.address; address < end; ++address) {
            const uint8_t value =
                upd_CheckedPairAt(text + span.offset + 2 * (address - span.address));
            Seen& seen = ring[static_cast<size_t>(address) & 0xFF];
            if (seen.address != address) {
                seen = {address, value, false};
            } else if (seen.value != value) {
                found.conflict = address;
                break;
            } else if (!seen.repeated) {
                seen.repeated = true;
                ++found.repeated;
            }
        }
    }
    return found;
}

int64_t lineOf(std::string_view text, uint64_t offset) {
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

// The verdict on records that disagree at address: the first record in the file to give it a
// byte, and the first after that to give another.
HexCheckResult conflictAt(const std::vector<HexSpan>& spans, std::string_view text,
                          int32_t address) {
    struct Giver {
        uint64_t offset;
        uint8_t value;
    };
    std::vector<Giver> givers;
    const auto first =
        std::lower_bound(spans.begin(), spans.end(), address - 255,
                         [](const HexSpan& span, int32_t value) { return span.address < value; });
    for (auto at = first; at != spans.end() && at->address <= address; ++at) {
        if (at->address + at->count <= address) continue;
        givers.push_back({at->offset, upd_CheckedPairAt(text.data() + at->offset +
                                                        2 * (address - at->address))});
    }
    std::sort(givers.begin(), givers.end(),
              [](const Giver& a, const Giver& b) { return a.offset < b.offset; });
    const Giver earliest = givers.front();
    const Giver later = *std::find_if(givers.begin(), givers.end(),
                                      [&](const Giver& g) { return g.value != earliest.value; });
    HexCheckResult result;
    result.verdict = HEX_CHECK_CONFLICT;
    result.line = lineOf(text, later.offset);
    result.address = address;
    result.given = later.value;
    result.otherLine = lineOf(text, earliest.offset);
    result.other = earliest.value;
    return result;
}

}  // namespace

std::vector<AddressRange> ImageCopy::dataRanges() const {
    std::vector<AddressRange> ranges;
    if (!usable()) return ranges;
    RangeWalk walk(&ranges);
    upd_WalkImage(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), &walk);
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
    std::vector<AddressRange> merged;
    for (const AddressRange& r : ranges) {
        if (!merged.empty() && r.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

std::shared_ptr<const ImageCopy> ImageCopy::load(const std::string& path) {
    std::shared_ptr<ImageCopy> copy(new ImageCopy);
    copy->path_ = path;
    auto refuse = [&](ImageLoad why, const std::string& words) {
        copy->load_ = why;
        copy->problem_ = words;
        return copy;
    };
    if (path.empty()) return refuse(IMAGE_UNREADABLE, "no image file named");
    // Only a plain file holds an image: a folder opens for reading on some systems, and opening
    // a pipe or a device would block until something writes to it.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return refuse(IMAGE_UNREADABLE, path + ": " + ec.message());
    if (!std::filesystem::is_regular_file(status))
        return refuse(IMAGE_UNREADABLE, path + " is not a plain file");
    UniqueFile file(image_OpenFile(path.c_str()));
    if (!file)
        return refuse(IMAGE_UNREADABLE, path + ": " + std::generic_category().message(errno));
    int readError = 0;
    try {
        // One read of the whole file where its size is known, more while it grows.
        std::error_code sizeError;
        const auto expected = std::filesystem::file_size(path, sizeError);
        size_t want = sizeError ? kReadChunk : static_cast<size_t>(expected) + 1;
        for (;;) {
            const size_t had = copy->text_.size();
            copy->text_.resize(had + want);
            errno = 0;
            const size_t got = std::fread(copy->text_.data() + had, 1, want, file.get());
            readError = errno;
            copy->text_.resize(had + got);
            if (got < want) break;
            want = kReadChunk;
        }
    } catch (const std::bad_alloc&) {
        copy->text_ = {};
        return refuse(IMAGE_NO_MEMORY, path + ": not enough memory for a copy of the image");
    }
    if (std::ferror(file.get()) != 0) {
        copy->text_ = {};
        if (readError == EAGAIN)
            return refuse(IMAGE_UNREADABLE,
                          path +
                              ": the file cannot be read: it waits for data instead of "
                              "holding an image");
        return refuse(IMAGE_UNREADABLE,
                      path + ": the file cannot be read" +
                          (readError != 0 ? ": " + std::generic_category().message(readError)
                                          : std::string()));
    }
    copy->load_ = IMAGE_LOADED;
    copy->examine();
    return copy;
}

std::shared_ptr<const ImageCopy> ImageCopy::fromText(const std::string& name,
                                                     std::string_view text) {
    std::shared_ptr<ImageCopy> copy(new ImageCopy);
    copy->path_ = name;
    copy->text_.assign(text.begin(), text.end());
    copy->load_ = IMAGE_LOADED;
    copy->examine();
    return copy;
}

UpdateResult ImageCopy::updateResult() const {
    if (load_ != IMAGE_LOADED) return UR_HEX_OPEN_FAILED;
    return check_.verdict == HEX_CHECK_OK ? UR_SUCCESS : UR_BAD_HEX;
}

const std::string& ImageCopy::sha256() const {
    std::call_once(hashed_, [this] {
        if (load_ == IMAGE_LOADED) sha256_ = upd_Sha256Hex(text_.data(), text_.size());
    });
    return sha256_;
}

void ImageCopy::examine() {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    try {
        // One pass checks the image, tells a forward-only file and counts its blocks.
        ForwardWalk forward(&blockStarts_);
        check_ = upd_WalkImage(bytes, text_.size(), &forward);
        if (check_.verdict != HEX_CHECK_OK) {
            blockStarts_ = {};
            char words[120];
            problem_ = path_ + ": " + upd_FormatCheck(check_, words, sizeof words);
            return;
        }
        forwardOnly_ = forward.forward();
        if (forwardOnly_) return;
        // Any other file is cut in address order from an index of its records.
        blockStarts_ = {};
        SpanWalk index(&spans_);
        upd_WalkImage(bytes, text_.size(), &index);
        std::stable_sort(spans_.begin(), spans_.end(),
                         [](const HexSpan& a, const HexSpan& b) { return a.address < b.address; });
        // Records may give an address again, but only the byte it already has.
        const Overlaps overlaps = findOverlaps(spans_, text_.data());
        if (overlaps.conflict < UPD_ADDRESS_LIMIT) {
            check_ = conflictAt(spans_, text(), overlaps.conflict);
            spans_ = {};
            char words[160];
            problem_ = path_ + ": " + upd_FormatCheck(check_, words, sizeof words);
            return;
        }
        repeatedBytes_ = overlaps.repeated;
        // The address-order cut sees each byte once, whichever record gives it: the blocks start
        // where the same rules put them over the records' bytes in ascending order.
        BlockStarts blocks(&blockStarts_);
        int32_t reached = 0;
        for (const HexSpan& span : spans_) {
            const int32_t from = std::max(span.address, reached);
            const int32_t to = span.address + span.count;
            if (from >= to) continue;
            blocks.add(from, to - from);
            reached = to;
        }
    } catch (const std::bad_alloc&) {
        spans_ = {};
        blockStarts_ = {};
        text_ = {};
        load_ = IMAGE_NO_MEMORY;
        problem_ = path_ + ": not enough memory to index the image";
    }
}
