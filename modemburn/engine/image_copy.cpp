#include "image_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "image_reader.h"
#include "sha256.h"
#include "update_codes.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr size_t kReadChunk = 1 << 20;

// The data records of a checked text in file order, and whether they only move forward.
bool collectSpans(std::string_view text, std::vector<HexSpan>* spans) {
    int32_t segmentBase = 0;
    int32_t linearBase = 0;
    int32_t column = 0;
    HexRecord record;
    bool forward = true;
    int64_t reached = 0;  // end of the highest data record so far
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        upd_CheckLine(text.data() + at, end - at, &segmentBase, &linearBase, &record, &column);
        if (record.type == HEX_END) break;
        if (record.type == HEX_DATA && record.count > 0) {
            forward = forward && record.address >= reached;
            reached = std::max<int64_t>(reached, record.address + record.count);
            // The data digits follow the colon and the 8 digits of count, offset and type.
            spans->push_back({at + 9, record.address, record.count});
        }
        at = end + 1;
    }
    return forward;
}

}  // namespace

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
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return refuse(IMAGE_UNREADABLE, path + ": " + std::generic_category().message(errno));
    try {
        for (;;) {
            const size_t had = copy->text_.size();
            copy->text_.resize(had + kReadChunk);
            const size_t got = std::fread(copy->text_.data() + had, 1, kReadChunk, file.get());
            copy->text_.resize(had + got);
            if (got < kReadChunk) break;
        }
    } catch (const std::bad_alloc&) {
        copy->text_ = {};
        return refuse(IMAGE_NO_MEMORY, path + ": not enough memory for a copy of the image");
    }
    if (std::ferror(file.get()) != 0) {
        copy->text_ = {};
        return refuse(IMAGE_UNREADABLE, path + ": the file cannot be read");
    }
    copy->text_.shrink_to_fit();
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

int32_t ImageCopy::updateResult() const {
    if (load_ != IMAGE_LOADED) return UR_HEX_OPEN_FAILED;
    return check_.verdict == HEX_CHECK_OK ? UR_SUCCESS : UR_BAD_HEX;
}

void ImageCopy::examine() {
    sha256_ = upd_Sha256Hex(text_.data(), text_.size());
    check_ = upd_CheckImage(reinterpret_cast<const uint8_t*>(text_.data()), text_.size());
    if (check_.verdict != HEX_CHECK_OK) {
        char words[120];
        problem_ = path_ + ": " + upd_FormatCheck(check_, words, sizeof words);
        return;
    }
    try {
        forwardOnly_ = collectSpans(text(), &spans_);
        if (forwardOnly_) {
            spans_ = {};  // streamed in file order: no index needed
        } else {
            std::stable_sort(spans_.begin(), spans_.end(), [](const HexSpan& a, const HexSpan& b) {
                return a.address < b.address;
            });
        }
        // The cut every device receives; the option word changes bytes, never the cut.
        UniqueFile scratch(std::tmpfile());
        if (scratch && std::fwrite(text_.data(), 1, text_.size(), scratch.get()) == text_.size()) {
            std::rewind(scratch.get());
            auto reader = std::make_unique<ImageReader>();
            upd_ResetReader(reader.get());
            while (upd_NextBlock(reader.get(), scratch.get(), UPD_BLOCK_CAPACITY, 0) > 0)
                blockStarts_.push_back(reader->blockStart);
        }
    } catch (const std::bad_alloc&) {
        spans_ = {};
        blockStarts_ = {};
        text_ = {};
        load_ = IMAGE_NO_MEMORY;
        problem_ = path_ + ": not enough memory to index the image";
    }
}
