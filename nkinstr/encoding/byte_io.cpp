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

// Fills the buffer piece by piece and flushes only when more bytes need room, so it can return
// with the buffer exactly full; those bytes reach the sink at the next flush.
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

void ByteReader::fail(DecodeError error) {
    // The first error is kept; later calls change nothing.
    if (failed_) return;
    failed_ = true;
    error_ = std::move(error);
    // Count what was read of the current chunk before letting go of it. With all three pointers
    // null, cur_ == end_ holds, so later reads end up in refill(), which refuses once failed_ is
    // set.
    consumed_ += std::uint64_t(cur_ - chunk_start_);
    cur_ = end_ = chunk_start_ = nullptr;
}

void ByteReader::fail_budget() { fail({decode_errors::MemoryLimit{budget_->limit()}}); }

bool ByteReader::refill() {
    if (failed_ || source_ == nullptr) return false;
    // Called with the chunk used up, so its whole length is counted. The pointers are cleared
    // before the source is asked again; otherwise a failure there would make fail() count the same
    // bytes twice.
    consumed_ += std::uint64_t(end_ - chunk_start_);
    cur_ = end_ = chunk_start_ = nullptr;
    for (;;) {
        auto chunk = source_->next_chunk();
        if (!chunk.ok()) {
            fail({decode_errors::SourceFailed{std::move(chunk).error()}});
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
            // The part that could not be read is zeroed, so the caller never sees uninitialised
            // bytes. If refill() already recorded a source error, the fail() below leaves it in
            // place.
            std::memset(dst, 0, size);
            fail({decode_errors::UnexpectedEnd{}});
            return;
        }
        const std::size_t n = std::min(size, std::size_t(end_ - cur_));
        std::memcpy(dst, cur_, n);
        cur_ += n;
        dst += n;
        size -= n;
    }
}

// Grows `out` only as bytes arrive, so a huge declared size costs no memory by itself. With 10
// bytes held, capacity 16 and 10 more to add, the charge is max(20, 32) = 32. On failure `out`
// keeps what was already appended.
template <class Out>
void ByteReader::append_chunks(Out& out, std::size_t size) {
    while (size > 0) {
        if (cur_ == end_ && !refill()) {
            fail({decode_errors::UnexpectedEnd{}});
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

// ---- UTF-8 ----

std::optional<decode_errors::InvalidUtf8> find_invalid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // The mask picks the top bit of each byte, which is clear in ASCII, so the test works
            // in either byte order.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        // Steps over single ASCII bytes: those ahead of a non-ASCII byte in the same word, and a
        // tail shorter than eight.
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = read_utf8(text, i);
        // i is the offset of the first bad sequence, since everything before it has been accepted.
        if (!c.valid) return decode_errors::InvalidUtf8{c.length, i, c.truncated};
        i += c.length;
    }
    return std::nullopt;
}

std::optional<std::string> utf8_error(std::string_view text) {
    if (auto invalid = find_invalid_utf8(text)) return DecodeError{*invalid}.message();
    return std::nullopt;
}

}  // namespace nkinstr
