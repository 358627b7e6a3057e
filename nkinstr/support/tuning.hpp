#pragma once
// Every size and threshold that trades speed against memory or start-up
// cost, in one place, with why each has its value. None of them changes what
// is computed: texts, bytes and verdicts are the same for any value; only
// how the work is cut up and buffered depends on them.

#include <cstddef>

namespace nkinstr::tuning {

// ---- threads ----

// The most threads one pass spreads its work over: past four, the merge of
// the pieces and the wake-up of sleeping cores eat what another thread saves.
inline constexpr std::size_t kMaxParallelPieces = 4;

// Below about this many instructions, a module's per-function passes are not
// worth handing to the helper threads at all: on two cores, a module of 10k
// instructions in small functions took 11 ms of CPU for 8 ms of wall time
// with them, and 9 ms of each without.
inline constexpr std::size_t kParallelInstructions = std::size_t{1} << 15;
// The same for the checks and the analysis of a module being loaded: a load
// costs about a third of a compile per instruction (291 against 850 ms of
// CPU at a million), so the helpers' wake-ups weigh more and pay only from a
// larger module on.
inline constexpr std::size_t kParallelLoadInstructions = std::size_t{1} << 14;

// Work items are claimed in runs of about this many instructions: an item of
// a few microseconds (checking a function of twenty instructions) costs as
// much again when claimed alone, in the threads' fight over the counter and
// over the results written side by side.
inline constexpr std::size_t kRunUnits = 2048;
// ... but in at least this many runs for each thread, so that the threads
// still finish together.
inline constexpr std::size_t kRunsPerThread = 8;

// How long, in microseconds, a thread keeps looking for what it waits for
// before it sleeps (a helper for the next pass, a caller for the helpers to
// finish). The passes of one engine call follow each other within a few
// tens of microseconds; a longer look only burns the core while the caller
// does work of its own between calls. A helper that went to sleep is woken
// by the next pass (a few microseconds of the caller's time).
inline constexpr std::size_t kSpinMicroseconds = 100;

// ---- reading text ----

#ifndef NK_FUZZING_SIZES
// Source text per piece read on its own thread, so a source below two pieces
// is read by the caller alone. Each piece interns the types it meets in a
// registry of its own: type-heavy sources of 10k instructions (about 600
// KiB) took a third more CPU for 7% less wall time in two pieces.
inline constexpr std::size_t kPieceBytes = std::size_t(512) << 10;
// Tokens per chunk lexed ahead on a second thread: about 256 KiB of tokens,
// so a chunk stays in cache between being lexed and being read, and the
// three buffers in flight cost a small source little fresh memory, while a
// large source still changes hands only every few thousand instructions.
inline constexpr std::size_t kChunkTokens = 8192;
// Tokens per chunk lexed on the reader's own thread: a chunk is read right
// after it is written, so small enough to stay in the core's own cache.
inline constexpr std::size_t kInlineChunkTokens = 1024;
// Sources from this size on are lexed on a second thread; below it the
// hand-overs cost more than the overlap gains (sources of 400 to 600 KiB
// took 4 to 8 ms more CPU and no less wall time).
inline constexpr std::size_t kThreadedBytes = std::size_t(1024) << 10;
#else
// Fuzzing builds: short inputs are cut too, cross chunk boundaries and use
// the lexing thread, so those paths are reached by small inputs.
inline constexpr std::size_t kPieceBytes = 64;
inline constexpr std::size_t kChunkTokens = 8;
inline constexpr std::size_t kInlineChunkTokens = 8;
inline constexpr std::size_t kThreadedBytes = 256;
#endif
// The most pieces a source is cut into per thread reading them. Each piece
// but the first interns the types it meets in a registry of its own, which
// the caller then merges: a source that names thousands of types pays that
// again for each piece (at two pieces a thread, a type-heavy source of 100k
// instructions took a tenth more CPU and wall time than at one). A thread
// that starts late still finds its piece: the first piece keeps the caller
// busy far longer than a helper takes to wake.
inline constexpr std::size_t kPiecesPerThread = 1;

// ---- byte encoding ----

// Encoders buffer this much before handing bytes to their sink: large enough
// that the sink's per-call cost vanishes, small enough to stay in cache.
inline constexpr std::size_t kWriterBufferBytes = std::size_t{64} << 10;
// Decoders reserve at most this much ahead of a count read from the input:
// an untrusted count may lie, so storage grows only as elements arrive.
inline constexpr std::size_t kDecodeReserveBytes = 4096;
// Chunk buffers a read-ahead source fills ahead of the decoder: enough to
// keep the producing thread busy while the decoder works through one.
inline constexpr std::size_t kReadAheadSlots = 4;

// ---- container compression ----

#ifndef NK_FUZZING_SIZES
// Frames from this size on are decompressed ahead on a helper thread; a
// smaller one is over before the hand-overs pay (frames of 30 to 85 KiB took
// half a millisecond more CPU and a tenth more wall time on a helper).
inline constexpr std::size_t kReadAheadFrameBytes = std::size_t{128} << 10;
// Frames below this size are decompressed in small chunks, so that the
// decoder soon has its first one and the rest arrives while it works; larger
// frames in zstd's recommended chunk size, which keeps the hand-overs few.
inline constexpr std::size_t kSmallFrameBytes = std::size_t{128} << 10;
inline constexpr std::size_t kSmallFrameChunkBytes = std::size_t{32} << 10;
// A frame decompressed ahead into one buffer is fed to zstd this much at a
// time: a few hundred KiB of payload a chunk handed to the decoder.
inline constexpr std::size_t kFrameStretchBytes = std::size_t{32} << 10;
#else
// Fuzzing builds: small frames are read ahead too, in stretches and chunks
// of a few dozen bytes, so those paths and their boundaries are reached.
inline constexpr std::size_t kReadAheadFrameBytes = 512;
inline constexpr std::size_t kSmallFrameBytes = 512;
inline constexpr std::size_t kSmallFrameChunkBytes = 64;
inline constexpr std::size_t kFrameStretchBytes = 64;
#endif
// Encoders write into the compressor through a buffer of this size.
inline constexpr std::size_t kCompressBufferBytes = std::size_t{32} << 10;
// Modules from this many instructions on are compressed on a worker. zstd
// hands its worker jobs of 8 MiB at the container's level, so a smaller
// payload (about kPayloadBytesPerInstruction an instruction) is one job
// compressed only at the end: no overlap with the encoder, just the copy.
inline constexpr std::size_t kWorkerCompressInstructions = std::size_t{1} << 18;
// What a module's payload takes, about, per instruction: told to zstd as a
// size hint, which fits the frame's window to the payload, so a loader needs
// a window buffer of the payload's size rather than the 2 MiB the level
// otherwise asks for (same level, same frame format).
inline constexpr std::size_t kPayloadBytesPerInstruction = 38;
// A small frame is decompressed in one call into a buffer of up to this many
// times its size (modules compress about 7 to 10 times); one that does not
// fit is read in chunks instead.
inline constexpr std::size_t kWholeFrameExpansion = 16;

}  // namespace nkinstr::tuning
