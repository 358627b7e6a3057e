#include "nkinstr/text/reader/token_stream.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "nkinstr/support/phase_timer.hpp"
#include "nkinstr/support/tuning.hpp"
#include "nkinstr/text/reader/lexer.hpp"

namespace nkinstr::parser {

namespace {

// A lexed chunk and whether more follow it.
struct Chunk {
    LexResult lexed;
    bool more = false;
};

// Room for a typical chunk (it ends at the first line end after
// `chunk_tokens`), so that filling it does not copy it while it grows.
void reserve(LexResult& lexed, std::size_t chunk_tokens) {
    const std::size_t room = chunk_tokens + chunk_tokens / 8;
    if (lexed.tokens.tokens.capacity() >= room) return;
    lexed.tokens.tokens.reserve(room);
    lexed.tokens.starts.reserve(room);
}

// Chunks lexed ahead by a producer thread. Buffers circulate between a free
// list and a ready queue, so steady state allocates nothing.
//
// The lexer outruns the parser, so it mostly waits for a free buffer. Waking
// it costs the parser a system call and a scheduler round trip; it is woken
// only once two buffers are free and then lexes both, which halves the
// wake-ups. (Whenever the reader waits, it holds no buffer, so every buffer
// is free or ready and the lexer is never left asleep with work to do.)
class LexAhead {
public:
    LexAhead(std::string_view source, std::size_t chunk_tokens) {
        for (auto& c : buffers_) free_.push_back(&c);
        worker_ = std::thread([this, source, chunk_tokens] {
            ::pthread_setname_np(::pthread_self(), "nkpi-lexer");
            produce(source, chunk_tokens);
        });
    }
    ~LexAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        free_changed_.notify_one();
        worker_.join();
    }

    // The next chunk, once lexed; `previous` (if any) goes back to the producer.
    Chunk* take(Chunk* previous) {
        std::unique_lock lock(mutex_);
        if (previous) free_.push_back(previous);
        if (free_.size() >= kWakeProducerFree) free_changed_.notify_one();
        ready_changed_.wait(lock, [&] { return !ready_.empty(); });
        Chunk* c = ready_.front();
        ready_.pop_front();
        return c;
    }

private:
    void produce(std::string_view source, std::size_t chunk_tokens) {
        ChunkLexer lexer(source);
        bool more = true;
        while (more) {
            Chunk* c;
            {
                std::unique_lock lock(mutex_);
                if (free_.empty())
                    free_changed_.wait(lock, [&] { return stopping_ || free_.size() >= kWakeProducerFree; });
                if (stopping_) return;
                c = free_.back();
                free_.pop_back();
            }
            reserve(c->lexed, chunk_tokens);
            more = lexer.next(c->lexed, chunk_tokens) && c->lexed.errors.empty();
            c->more = more;
            {
                std::lock_guard lock(mutex_);
                ready_.push_back(c);
            }
            ready_changed_.notify_one();
        }
    }

    static constexpr std::size_t kBuffers = 3;
    static constexpr std::size_t kWakeProducerFree = 2;
    Chunk buffers_[kBuffers];
    std::mutex mutex_;
    std::condition_variable free_changed_;   // the producer waits here
    std::condition_variable ready_changed_;  // the reader waits here
    std::vector<Chunk*> free_;
    std::deque<Chunk*> ready_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace

struct TokenStream::Impl {
    Impl(std::string_view source, Lexing lexing) {
        if (lexing == Lexing::AheadWhenLarge && source.size() >= tuning::kThreadedBytes) {
            try {
                ahead = std::make_unique<LexAhead>(source, tuning::kChunkTokens);
            } catch (const std::system_error&) {
                // No thread to be had: lex on this one.
            }
        }
        if (!ahead) inline_lexer = std::make_unique<ChunkLexer>(source);
    }
    // Exactly one of the two.
    std::unique_ptr<LexAhead> ahead;
    std::unique_ptr<ChunkLexer> inline_lexer;
    Chunk own;                 // the window when lexing inline
    Chunk* current = nullptr;  // the window
    bool exhausted = false;
    bool failed = false;
};

TokenStream::TokenStream(std::string_view source, Lexing lexing) : impl_(std::make_unique<Impl>(source, lexing)) {}
TokenStream::~TokenStream() = default;

const TokenList& TokenStream::window() const {
    static const TokenList kEmpty;
    return impl_->current ? impl_->current->lexed.tokens : kEmpty;
}
bool TokenStream::exhausted() const { return impl_->exhausted; }
bool TokenStream::failed() const { return impl_->failed; }

bool TokenStream::next_chunk() {
    Impl& s = *impl_;
    if (s.exhausted) {
        if (s.current) s.current->lexed.tokens.tokens.clear();
        return false;
    }
    if (s.ahead) {
        s.current = s.ahead->take(s.current);
    } else {
        TimedPhase phase("lex");
        reserve(s.own.lexed, tuning::kInlineChunkTokens);
        s.own.more = s.inline_lexer->next(s.own.lexed, tuning::kInlineChunkTokens);
        s.current = &s.own;
    }
    s.failed = !s.current->lexed.errors.empty();
    s.exhausted = !s.current->more || s.failed;
    return !s.current->lexed.tokens.empty() && !s.failed;
}

}  // namespace nkinstr::parser
