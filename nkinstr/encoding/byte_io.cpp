// The buffered writer and reader, and the byte-level checks shared by the decoders.

#include <algorithm>

#include <fmt/format.h>

#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/support/utf8.hpp"

namespace nkinstr {

// ---- writer ----

void ByteWriter::flush() {
    if (used_ == 0) return;
    sink_.write(buf_.get(), used_);
    used_ = 0;
}

void ByteWriter::bytes_slow(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        if (used_ == capacity_) flush();
        const std::size_t n = std::min(size, capacity_ - used_);
        std::memcpy(buf_.get() + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
    }
}

// ---- reader ----

void ByteReader::fail(std::string message) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(message);
    consumed_ += std::uint64_t(cur_ - chunk_start_);
    cur_ = end_ = chunk_start_ = nullptr;
}

void ByteReader::fail_budget() {
    fail(fmt::format("Decoded data exceeds the memory limit of {} bytes", budget_->limit()));
}

bool ByteReader::refill() {
    if (failed_ || source_ == nullptr) return false;
    consumed_ += std::uint64_t(end_ - chunk_start_);
    cur_ = end_ = chunk_start_ = nullptr;
    for (;;) {
        auto chunk = source_->next_chunk();
        if (!chunk.ok()) {
            fail(std::move(chunk).error());
            return false;
        }
        if (chunk->empty()) {
            source_ = nullptr;  // the end stays the end
            return false;
        }
        chunk_start_ = cur_ = chunk->data();
        end_ = cur_ + chunk->size();
        return true;
    }
}

void ByteReader::read_slow(void* out, std::size_t size) {
    auto* dst = static_cast<std::uint8_t*>(out);
    while (size > 0) {
        if (cur_ == end_ && !refill()) {
            std::memset(dst, 0, size);
            fail(std::string(kUnexpectedEnd));
            return;
        }
        const std::size_t n = std::min(size, std::size_t(end_ - cur_));
        std::memcpy(dst, cur_, n);
        cur_ += n;
        dst += n;
        size -= n;
    }
}

template <class Out>
void ByteReader::append_chunks(Out& out, std::size_t size) {
    while (size > 0) {
        if (cur_ == end_ && !refill()) {
            fail(std::string(kUnexpectedEnd));
            return;
        }
        const std::size_t n = std::min(size, std::size_t(end_ - cur_));
        // Growing to hold the chunk allocates a new buffer (at least double);
        // the old one is still held while the bytes move.
        if (out.size() + n > out.capacity() &&
            !charge(std::max<std::uint64_t>(out.size() + n, 2 * std::uint64_t(out.capacity()))))
            return;
        out.insert(out.end(), cur_, cur_ + n);
        cur_ += n;
        size -= n;
    }
}

void ByteReader::append_to(std::string& out, std::size_t size) { append_chunks(out, size); }
void ByteReader::append_to(std::vector<std::uint8_t>& out, std::size_t size) { append_chunks(out, size); }

// ---- messages ----

std::string invalid_option_message(std::uint8_t flag) {
    return fmt::format("Invalid Option representation: {}. The first byte must be 0 or 1", flag);
}

std::string invalid_bool_message(std::uint8_t byte) { return fmt::format("Invalid bool representation: {}", byte); }

std::string invalid_tag_message(std::uint64_t tag) { return fmt::format("Unexpected variant tag: {}", tag); }

// ---- UTF-8 ----

namespace {

std::string invalid_sequence(std::size_t length, std::size_t index) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
}

std::string incomplete_sequence(std::size_t index) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", index);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = read_utf8(text, i);
        if (c.truncated) return incomplete_sequence(i);
        if (!c.valid) return invalid_sequence(c.length, i);
        i += c.length;
    }
    return std::nullopt;
}

}  // namespace nkinstr
