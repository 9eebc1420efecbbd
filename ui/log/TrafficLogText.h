// SPDX-License-Identifier: MIT
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Codec.h"
#include "FreshMemory.h"

// A place in the log: a line and a byte offset into its UTF-8 text.
struct LogPosition {
  std::int64_t line = 0;
  std::int64_t byte = 0;
  auto operator<=>(const LogPosition&) const = default;
};

// A character boundary inside a line and the cell at which it starts.
struct LogCell {
  std::int64_t byte = 0;
  std::int64_t cell = 0;
};

// Where a line of the log comes from: the program itself (its own lines and
// the "<L> " echo), or a peer's data (a "<R> " line and its continuations).
enum class LineOrigin : bool { Program, Peer };

// What the log tells of a peer's line beside its text, never in it, so that
// a copy gives the lines exactly as written: which accepted client sent it,
// and how many bytes of its block Text mode did not show. Most lines have
// none.
struct LineMark {
  // The client's accept number (from 1, never reused); 0 when the line names
  // no client, as in client mode.
  std::uint32_t sender = 0;
  // Bytes of the block cut off at its first zero byte, that byte included;
  // given on the block's last line only.
  std::uint32_t cut = 0;
  bool operator==(const LineMark&) const = default;
  bool Empty() const { return sender == 0 && cut == 0; }
};

// What one release of the oldest lines did: every kept line's number went
// down by `lines` and its first row by `rows`; line 0 is then the
// "Released: " line.
struct LogRelease {
  std::int64_t lines = 0;
  std::int64_t rows = 0;
};

// The text of the traffic log and its layout in rows of a fixed number of
// character cells. The program's lines and Text mode's blocks are kept as
// UTF-8; a block received in Bin or Normal mode is kept as the bytes that
// arrived, and its text is rendered from them when it is read (a block of n
// bytes is 4n + 4 characters of Bin text). Only what layout needs is kept
// beside them: each line's rendered length, or where its last character
// starts. The bytes are kept in chunks of mapped memory that are never
// reallocated while they grow; each line has a small record. Only appending
// and clearing change it. A row of a line holds the characters that start in
// its cells, so a wide character may start in the last cell of a row.
//
// The log keeps within a memory budget, as a terminal keeps a scrollback
// limit: when an append would go past it, the oldest chunks are released with
// all their lines, and line 0 becomes "Released: <N> bytes of earlier log", N
// counting every byte of text released so far (as rendered; a line end counts
// one). A failed allocation releases more in the same way; the newest line is
// kept.
//
// How it is kept. Records are numbered from 0 at the last Clear and never
// renumbered; a line is a record, after the "Released: " line if there is one:
//
//   line       0          1            2                    LineCount()-1
//              Released:  record f     record f+1    ...    record e-1
//                         f = FirstRecord() (the first chunk's), e = endRecord_
//
//   blocks_    |<---- block 0 ---->|<---- block 1 ---->|   kBlockSize records each
//              ^ blockBase_   ^ f                   ^ e  (the rest is written later)
//
//   chunks_    | chunk c        | chunk c+1      | chunk c+2     .....|
//              | bytes of f..   | bytes of ..    | bytes of ..e-1 |free|
//              c = chunkBase_; chunk n is chunks_[n - c]
//
//   spare      chunks of the shared size and blocks released, or left by
//              Clear, kept mapped to be written again: a log of short lines at
//              its budget takes no new memory. (The unused end of a full chunk
//              is given back when the next one starts.)
//
// A block holds groups of kGroupSize records, from blockBase_ on. The bytes of
// the records of a chunk follow each other, so a record keeps only its size;
// its group keeps where its first record's bytes are (chunk and offset) and
// that record's first row, and the others are found by adding up the sizes
// and rows before them in the group (a record that starts a chunk says so).
// Rows count from the first line laid out at the current width; the log's
// row 0 is the first row of the "Released: " line or, without one, of record
// f. Invariants:
//   - blockBase_ <= f <= e <= blockBase_ + kBlockSize * blocks_.size(), and the
//     front block holds record f unless f == e; a group's records, released
//     ones included, stay readable while any of them is kept;
//   - chunks_.front().firstRecord == f, each chunk holds the bytes of the
//     records from its firstRecord up to the next chunk's (or e); chunks_ is
//     empty exactly when f == e;
//   - endRow_ is the first row after record e-1, or of f when there is none;
//   - mapped_ is the size of every mapping held: chunks, blocks and spares; it
//     stays within the budget unless a single line needs more;
//   - marks_ holds a run for each stretch of marked records with one mark, in
//     record order; a record's `marked` bit says whether the run before it
//     covers it, and the front run is the one that covers f or an earlier one.
//     Unmarked lines cost nothing there: a log with no marks has no runs;
//   - wide_ holds, in record order, the layout figure of each record whose
//     figure is too large for its record, from f's group on.
class TrafficLogText {
 public:
  TrafficLogText();
  ~TrafficLogText();
  TrafficLogText(const TrafficLogText&) = delete;
  TrafficLogText& operator=(const TrafficLogText&) = delete;

  // Adds the text as new lines. A CR LF pair ends a line, and so does a lone
  // CR or a lone LF (received data may hold them). Bytes that are not UTF-8
  // are kept as U+FFFD. Earlier lines are not touched, unless released.
  // The origin and the mark's sender are recorded for every line of the
  // text, the mark's cut for its last line.
  void Append(std::string_view utf8, LineOrigin origin = LineOrigin::Program, LineMark mark = {});
  // Adds a block received in Bin or Normal mode, kept as its bytes: its text
  // is kBlockPrefix and the block rendered in that mode, the lines of the
  // rendered text being the log's new lines (in Normal mode a LF ends a line
  // after its "\\n"). The mark's sender is recorded for every line, its cut
  // for the last. False when nothing of it could be stored (see NoteLost).
  bool AppendBlock(std::string_view bytes, codec::DisplayMode mode, LineMark mark = {});
  // The text before a received block's first line.
  static constexpr std::string_view kBlockPrefix = "<R> ";
  // Empties the log, the "Released: " line included; its memory is kept for
  // the next lines.
  void Clear();

  // Bytes of memory (text and line records) the log may map. The chunk size
  // follows it, so that a release frees a small part of the log.
  void SetBudget(std::size_t bytes);
  std::size_t Budget() const { return budget_; }
  // Called after each release, with the log in its new state: the one way
  // the storage tells the widget (TrafficLog::LinesWereReleased) of it.
  void OnRelease(std::function<void(LogRelease)> handler) { onRelease_ = std::move(handler); }
  std::uint64_t ReleasedBytes() const { return releasedBytes_; }
  // Counts a line that could not be stored at all (no memory even for its
  // text) in the "Released: " line, so that its loss is not silent.
  void NoteLost(std::size_t bytes);

  std::int64_t LineCount() const;
  // The line's text. A line kept as received bytes is rendered into one of a
  // few buffers of the log's own: the text stays valid until the log changes
  // or several other such lines have been read.
  std::string_view Line(std::int64_t line) const;
  // Characters from..to of the line's text (to at most its length), valid
  // until the next call: of a line kept as received bytes, only they are
  // rendered.
  std::string_view LinePart(std::int64_t line, std::size_t from, std::size_t to) const;
  // The length of Line(line) and whether it is all ASCII, with no rendering.
  std::size_t LineSize(std::int64_t line) const;
  bool IsAscii(std::int64_t line) const;
  // Whether the line holds a peer's data (false for the "Released: " line).
  bool FromPeer(std::int64_t line) const;
  // The line's mark; empty for the "Released: " line.
  LineMark Mark(std::int64_t line) const;
  // Lines from..to joined with '\n'; TextSize gives its length, and CopyText
  // writes it to out, which holds at least that many bytes.
  std::string Text(LogPosition from, LogPosition to) const;
  std::size_t TextSize(LogPosition from, LogPosition to) const;
  void CopyText(LogPosition from, LogPosition to, char* out) const;
  LogPosition End() const;
  // Bytes the log maps, the spare memory included.
  std::size_t MemoryUsed() const;
  // Bytes mapped but holding no line: released memory kept to be written again.
  std::size_t SpareMemory() const;

  // Lays the lines out again for a new row width of at least two cells;
  // costs one step per line.
  void SetColumns(int columns);
  int Columns() const { return columns_; }
  std::int64_t RowCount() const;
  std::int64_t FirstRow(std::int64_t line) const;
  std::int64_t RowsOf(std::int64_t line) const;
  // The line that holds the row (0 <= row < RowCount()).
  std::int64_t LineOfRow(std::int64_t row) const;
  // The first character of the line that starts at or after the cell, found
  // by scanning forward from `from` (a boundary before it).
  LogCell CellAt(std::int64_t line, std::int64_t cell, LogCell from = {}) const;

 private:
  // Anonymous memory mapped for the log and given back whole when freed.
  class Mapping {
   public:
    explicit Mapping(std::size_t size);
    // Takes over `size` bytes mapped by FreshMemory.
    Mapping(char* data, std::size_t size) : data_(data), size_(size) {}
    // Memory whose pages have all been written once.
    static Mapping Written(std::size_t size);
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    ~Mapping();
    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Gives back the pages past the first `keep` bytes.
    void Shrink(std::size_t keep);

   private:
    char* data_;
    std::size_t size_;
  };
  struct Chunk {
    Mapping memory;
    // Bytes written, from the start.
    std::size_t used = 0;
    // The record of the first line whose bytes are here.
    std::uint64_t firstRecord = 0;
    // The length of the text of its lines, as rendered.
    std::uint64_t rendered = 0;
  };
  struct Record;
  struct Group;
  // Where a record's bytes are.
  struct Place {
    const char* bytes;
    std::uint32_t chunk;
    std::size_t offset;
  };
  // What a line is beside its bytes: its form (as kept), whether it starts
  // with kBlockPrefix, whether it is all ASCII, and its layout figure (the
  // cell of its last character for UTF-8 that is not ASCII, the characters
  // that escapes add for Normal mode).
  struct Shape {
    unsigned form;
    bool prefixed;
    bool ascii;
    std::uint64_t figure;
  };
  struct Wide {
    std::uint64_t record;
    std::uint64_t figure;
  };
  struct Rendering {
    std::uint64_t record = ~std::uint64_t{0};
    std::string text;
  };
  // Marked records from `first` on, up to the next run, carry `mark`.
  struct MarkRun {
    std::uint64_t first;
    LineMark mark;
  };
  static constexpr std::size_t kBlockBits = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  static constexpr std::size_t kGroupBits = 4;
  static constexpr std::size_t kGroupSize = std::size_t{1} << kGroupBits;
  static constexpr std::size_t kBlockBytes = kBlockSize / kGroupSize * 144;  // sizeof(Group)

  bool HasHeader() const { return releasedBytes_ > 0; }
  std::int64_t HeaderLines() const { return HasHeader() ? 1 : 0; }
  std::int64_t HeaderRows() const;
  std::uint64_t FirstRecord() const;
  std::int64_t FirstKeptRow() const;
  std::uint64_t RecordOf(std::int64_t line) const;
  Record& At(std::uint64_t record);
  const Record& At(std::uint64_t record) const;
  Group& GroupAt(std::uint64_t group);
  const Group& GroupAt(std::uint64_t group) const;
  std::uint64_t GroupOf(std::uint64_t record) const;
  std::uint64_t GroupStart(std::uint64_t group) const;
  Place PlaceOf(std::uint64_t record) const;
  std::int64_t RecordFirstRow(std::uint64_t record) const;
  std::uint64_t Figure(std::uint64_t record) const;
  std::uint64_t RenderedSize(std::uint64_t record) const;
  std::int64_t LastCell(std::uint64_t record) const;
  std::int64_t RowsOfRecord(std::uint64_t record) const;
  std::int64_t RowsFor(std::int64_t lastCell) const;
  std::string_view Render(std::uint64_t record, std::string_view bytes) const;
  void ForgetRenderings() const;
  template <typename Store>
  bool StoreReleasing(std::size_t size, Store store);
  struct Kind {
    bool fromPeer;
    LineMark mark;
  };
  void AddLine(std::string_view bytes, bool ascii, Kind kind);
  void StoreLine(std::string_view bytes, bool ascii, Kind kind);
  void StoreShaped(std::string_view bytes, Shape shape, Kind kind);
  bool StoreInPlace(std::string_view bytes, std::size_t at,
                    std::span<const codec::NormalLine> lines, LineMark mark);
  char* StartLine(std::size_t room, Kind kind, Place& place);
  void EndLine(Place place, std::size_t bytes, Shape shape, Kind kind);
  bool NeedsRun(LineMark mark) const;
  void DropReleasedRuns();
  void DropReleasedWide();
  void MakeRoom(std::size_t room, std::size_t extra);
  std::size_t FreshBytes(std::size_t room) const;
  bool NeedsBlock(std::size_t records = 1) const;
  bool NeedsChunk(std::size_t room) const;
  void AddBlock();
  char* Reserve(std::size_t bytes, Place& place);
  void AddChunk(std::size_t room);
  Mapping FreshChunk(std::size_t room);
  std::vector<Mapping>::iterator SpareFor(std::size_t room);
  void SealChunk();
  bool ReleaseOldest();
  void KeepSpare(Mapping memory);
  void ReleaseBlocks();
  bool FreeSpare(std::size_t room);
  void FreeSpares(std::size_t limit);
  void WriteReleasedLine();

  // The text of the kept lines, oldest first.
  std::deque<Chunk> chunks_;
  // The number of chunks_.front(), counted modulo 2^32.
  std::uint32_t chunkBase_ = 0;
  // The line records, kBlockSize to a block, oldest first.
  std::deque<Mapping> blocks_;
  // The record held first in blocks_.front() (or the next one to be written).
  std::uint64_t blockBase_ = 0;
  // The marks of marked records (see the invariants).
  std::deque<MarkRun> marks_;
  // Layout figures too large for a record (see the invariants).
  std::deque<Wide> wide_;
  // The last lines rendered from their bytes, and the one to be replaced next.
  mutable Rendering renderings_[4];
  mutable unsigned nextRendering_ = 0;
  mutable std::string part_;
  // The record the next line gets.
  std::uint64_t endRecord_ = 0;
  // The row the next line starts at, counted as a record's firstRow.
  std::int64_t endRow_ = 0;
  // Released chunks and blocks of records, mapped and ready to be written.
  std::vector<Mapping> spareChunks_;
  std::vector<Mapping> spareBlocks_;
  // Bytes of all mappings held, spares included.
  std::size_t mapped_ = 0;
  std::size_t budget_;
  // The size of a chunk shared by several lines.
  std::size_t chunkSize_;
  // Bytes of lines released since the last Clear, a line end counted as one.
  std::uint64_t releasedBytes_ = 0;
  // The "Released: " line, written in place when memory may be short.
  char releasedLine_[64] = {};
  std::size_t releasedLength_ = 0;
  std::function<void(LogRelease)> onRelease_;
  int columns_ = 80;
  // Chunks of the shared size made ready ahead while the log grows.
  FreshMemory fresh_;
};

// The default budget: a quarter of physical memory, lowered to fit the
// process's address-space and data limits and its cgroup's memory limit, with
// room left for the rest of the program and for a copy of the whole log.
std::size_t DefaultLogBudget();
