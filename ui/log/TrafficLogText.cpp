// SPDX-License-Identifier: MIT
#include "TrafficLogText.h"

#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>

#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TrafficLogUtf8.h"

namespace {

// Lines share chunks of up to this size; a longer line gets a chunk of its own.
constexpr std::size_t kMaxChunkSize = std::size_t{4} << 20;
constexpr std::size_t kMinChunkSize = std::size_t{64} << 10;
// A budget is never set below this.
constexpr std::size_t kMinBudget = std::size_t{4} << 20;
// U+FFFD takes three bytes, more than any ill-formed byte it replaces.
constexpr std::size_t kWorstGrowth = 3;

struct LineScan {
  std::size_t end;  // index of the CR or LF that ends the line, or the size
  bool ascii;
};

// Finds the end of the line that starts at `at`, sixteen bytes at a time
// where the processor has SSE2.
LineScan ScanLine(std::string_view text, std::size_t at) {
  bool ascii = true;
#if defined(__SSE2__)
  __m128i seen = _mm_setzero_si128();
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const auto breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))));
    if (breaks != 0) {
      const auto first = static_cast<unsigned>(__builtin_ctz(breaks));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes)) & ((1u << first) - 1);
      return {at + first, _mm_movemask_epi8(seen) == 0 && high == 0};
    }
    seen = _mm_or_si128(seen, bytes);
  }
  ascii = _mm_movemask_epi8(seen) == 0;
#endif
  for (; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\r' || byte == '\n') break;
    ascii = ascii && byte < 0x80;
  }
  return {at, ascii};
}

struct Copied {
  std::size_t bytes;
  std::int64_t lastCell;
};

// Copies UTF-8 text to out (room for kWorstGrowth bytes per byte), writing
// U+FFFD for every ill-formed sequence.
Copied CopyUtf8(std::string_view text, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t read = 0;
  std::size_t written = 0;
  std::int64_t cells = 0;
  std::int64_t lastCell = 0;
  while (read < text.size()) {
    const logtext::Decoded c = logtext::DecodeUtf8(in + read, text.size() - read);
    if (c.valid) {
      std::memcpy(out + written, in + read, c.length);
      written += c.length;
    } else {
      std::memcpy(out + written, "\xEF\xBF\xBD", 3);
      written += 3;
    }
    read += c.length;
    lastCell = cells;
    cells += logtext::CellWidth(c.code);
  }
  return {written, lastCell};
}

}  // namespace

// One line: the size of its bytes, its form and flags (see Shape), and its
// layout figure, or, when that does not fit, that it is in wide_. Whether a
// peer sent it, whether it has a mark (in marks_), and whether its bytes
// start a chunk.
struct TrafficLogText::Record {
  std::uint32_t bytes;
  std::uint32_t figure : 24;
  std::uint32_t form : 2;
  std::uint32_t prefixed : 1;
  std::uint32_t ascii : 1;
  std::uint32_t marked : 1;
  std::uint32_t fromPeer : 1;
  std::uint32_t startsChunk : 1;
  std::uint32_t wide : 1;
};

// Records and where the first of them is: its chunk, the offset of its bytes
// there and its first row.
struct TrafficLogText::Group {
  std::int64_t firstRow;
  std::uint32_t chunk;
  std::uint32_t offset;
  Record records[kGroupSize];
};

namespace {

// How a line is kept: its UTF-8 text, or the bytes of a block that Bin or
// Normal mode renders.
enum Form : unsigned { kUtf8, kBin, kNormal };
constexpr std::uint64_t kFigureLimit = std::uint64_t{1} << 24;

}  // namespace

namespace {

std::size_t WholePages(std::size_t bytes) {
  const std::size_t page = FreshMemory::PageSize();
  return (bytes + page - 1) / page * page;
}

}  // namespace

TrafficLogText::Mapping::Mapping(std::size_t size)
    : data_(static_cast<char*>(FreshMemory::Map(WholePages(std::max<std::size_t>(size, 1))))),
      size_(WholePages(std::max<std::size_t>(size, 1))) {
  if (!data_) throw std::bad_alloc();
}

// Records are written one after another, a page fault every few hundred
// lines; one call writes the pages first, at a fraction of the cost.
TrafficLogText::Mapping TrafficLogText::Mapping::Written(std::size_t size) {
  size = WholePages(std::max<std::size_t>(size, 1));
  char* data = static_cast<char*>(FreshMemory::MapWritten(size));
  if (!data) throw std::bad_alloc();
  return Mapping(data, size);
}

TrafficLogText::Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TrafficLogText::Mapping& TrafficLogText::Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TrafficLogText::Mapping::~Mapping() {
  if (data_) munmap(data_, size_);
}

void TrafficLogText::Mapping::Shrink(std::size_t keep) {
  keep = WholePages(keep);
  if (keep == 0 || keep >= size_) return;
  munmap(data_ + keep, size_ - keep);
  size_ = keep;
}

TrafficLogText::TrafficLogText() {
  SetBudget(DefaultLogBudget());
}

TrafficLogText::~TrafficLogText() = default;

// A lower budget frees spare memory before it releases lines.
void TrafficLogText::SetBudget(std::size_t bytes) {
  budget_ = std::max(bytes, kMinBudget);
  fresh_.Drop();
  chunkSize_ = std::clamp(WholePages(budget_ / 16), kMinChunkSize, kMaxChunkSize);
  FreeSpares(budget_);
  while (MemoryUsed() > budget_ && ReleaseOldest()) FreeSpares(budget_);
}

std::uint64_t TrafficLogText::GroupOf(std::uint64_t record) const {
  return (record - blockBase_) >> kGroupBits;
}

std::uint64_t TrafficLogText::GroupStart(std::uint64_t group) const {
  return blockBase_ + (group << kGroupBits);
}

TrafficLogText::Group& TrafficLogText::GroupAt(std::uint64_t group) {
  static_assert(sizeof(Group) * (kBlockSize / kGroupSize) == kBlockBytes);
  constexpr std::uint64_t kGroupsPerBlock = kBlockSize / kGroupSize;
  return reinterpret_cast<Group*>(
      blocks_[group / kGroupsPerBlock].data())[group & (kGroupsPerBlock - 1)];
}

const TrafficLogText::Group& TrafficLogText::GroupAt(std::uint64_t group) const {
  return const_cast<TrafficLogText*>(this)->GroupAt(group);
}

TrafficLogText::Record& TrafficLogText::At(std::uint64_t record) {
  return GroupAt(GroupOf(record)).records[(record - blockBase_) & (kGroupSize - 1)];
}

const TrafficLogText::Record& TrafficLogText::At(std::uint64_t record) const {
  return GroupAt(GroupOf(record)).records[(record - blockBase_) & (kGroupSize - 1)];
}

// Adds up the sizes of the records before it in its group.
TrafficLogText::Place TrafficLogText::PlaceOf(std::uint64_t record) const {
  const Group& group = GroupAt(GroupOf(record));
  const std::uint64_t first = GroupStart(GroupOf(record));
  std::uint32_t chunk = group.chunk;
  std::size_t offset = group.offset;
  for (std::uint64_t r = first; r < record; ++r) {
    offset += group.records[r - first].bytes;
    if (group.records[r + 1 - first].startsChunk) {
      ++chunk;
      offset = 0;
    }
  }
  return {chunks_[chunk - chunkBase_].memory.data() + offset, chunk, offset};
}

std::int64_t TrafficLogText::RecordFirstRow(std::uint64_t record) const {
  std::uint64_t r = GroupStart(GroupOf(record));
  std::int64_t row = GroupAt(GroupOf(record)).firstRow;
  for (; r < record; ++r) row += RowsOfRecord(r);
  return row;
}

std::uint64_t TrafficLogText::Figure(std::uint64_t record) const {
  const Record& r = At(record);
  if (!r.wide) return r.figure;
  const auto found =
      std::lower_bound(wide_.begin(), wide_.end(), record,
                       [](const Wide& wide, std::uint64_t at) { return wide.record < at; });
  return found->figure;
}

namespace {

// The length of a line's text, from its stored bytes, form and figure.
std::uint64_t RenderedSizeOf(unsigned form, bool prefixed, std::uint64_t bytes,
                             std::uint64_t figure) {
  const std::uint64_t prefix = prefixed ? TrafficLogText::kBlockPrefix.size() : 0;
  switch (form) {
    case kBin:
      return prefix + 4 * bytes;
    case kNormal:
      return prefix + bytes + figure;
    default:
      return bytes;
  }
}

// The cell where a line's last character starts (0 for an empty line).
std::int64_t LastCellOf(bool ascii, std::uint64_t renderedSize, std::uint64_t figure) {
  if (!ascii) return static_cast<std::int64_t>(figure);
  return std::max<std::int64_t>(static_cast<std::int64_t>(renderedSize) - 1, 0);
}

}  // namespace

std::uint64_t TrafficLogText::RenderedSize(std::uint64_t record) const {
  const Record& r = At(record);
  return RenderedSizeOf(r.form, r.prefixed, r.bytes, r.form == kUtf8 ? 0 : Figure(record));
}

std::int64_t TrafficLogText::LastCell(std::uint64_t record) const {
  const Record& r = At(record);
  return LastCellOf(r.ascii, RenderedSize(record), r.ascii ? 0 : Figure(record));
}

// Most lines take one row: a division for each would cost more than the rest
// of storing a line.
std::int64_t TrafficLogText::RowsFor(std::int64_t lastCell) const {
  return lastCell < columns_ ? 1 : lastCell / columns_ + 1;
}

std::int64_t TrafficLogText::RowsOfRecord(std::uint64_t record) const {
  return RowsFor(LastCell(record));
}

std::uint64_t TrafficLogText::FirstRecord() const {
  return chunks_.empty() ? endRecord_ : chunks_.front().firstRecord;
}

std::int64_t TrafficLogText::FirstKeptRow() const {
  return chunks_.empty() ? endRow_ : RecordFirstRow(chunks_.front().firstRecord);
}

std::uint64_t TrafficLogText::RecordOf(std::int64_t line) const {
  return FirstRecord() + static_cast<std::uint64_t>(line - HeaderLines());
}

std::int64_t TrafficLogText::LineCount() const {
  return HeaderLines() + static_cast<std::int64_t>(endRecord_ - FirstRecord());
}

void TrafficLogText::Append(std::string_view utf8, LineOrigin origin, LineMark mark) {
  const bool fromPeer = origin == LineOrigin::Peer;
  std::size_t at = 0;
  for (;;) {
    const LineScan scan = ScanLine(utf8, at);
    const bool last = scan.end == utf8.size();
    const LineMark lineMark{mark.sender, last ? mark.cut : 0};
    AddLine(utf8.substr(at, scan.end - at), scan.ascii, {fromPeer, lineMark});
    if (last) return;
    const bool pair =
        utf8[scan.end] == '\r' && scan.end + 1 < utf8.size() && utf8[scan.end + 1] == '\n';
    at = scan.end + (pair ? 2 : 1);
  }
}

// Stores a line of `size` bytes with `store`. While memory is short, the
// spare memory and then the oldest lines are given back and it is tried
// again; false, with the line counted as lost, once nothing is left to give.
template <typename Store>
bool TrafficLogText::StoreReleasing(std::size_t size, Store store) {
  for (;;) {
    try {
      store();
      return true;
    } catch (const std::bad_alloc&) {
      if (FreeSpare(0) || ReleaseOldest()) continue;
    }
    NoteLost(size);
    return false;
  }
}

void TrafficLogText::AddLine(std::string_view bytes, bool ascii, Kind kind) {
  StoreReleasing(bytes.size(), [&] { StoreLine(bytes, ascii, kind); });
}

// Memory is short: the oldest lines go first, so that line 0 can say so
// without moving the lines that stay.
void TrafficLogText::NoteLost(std::size_t bytes) {
  if (!HasHeader()) ReleaseOldest();
  const std::int64_t lines = LineCount();
  releasedBytes_ += bytes + 1;
  WriteReleasedLine();
  if (onRelease_) onRelease_({std::max<std::int64_t>(lines - LineCount(), 0), 0});
}

void TrafficLogText::StoreLine(std::string_view bytes, bool ascii, Kind kind) {
  const std::size_t room = ascii ? bytes.size() : bytes.size() * kWorstGrowth;
  Place place{};
  char* out = StartLine(room, kind, place);
  if (ascii) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    EndLine(place, bytes.size(), {kUtf8, false, true, 0}, kind);
    return;
  }
  const Copied copied = CopyUtf8(bytes, out);
  EndLine(place, copied.bytes, {kUtf8, false, false, static_cast<std::uint64_t>(copied.lastCell)},
          kind);
}

// A Bin block is one line. A Normal block's lines end after each LF, found
// with what their escapes add in one pass, a batch of lines at a time.
bool TrafficLogText::AppendBlock(std::string_view bytes, codec::DisplayMode mode, LineMark mark) {
  if (mode != codec::DisplayMode::Normal) {
    const Shape shape{kBin, true, true, 0};
    return StoreReleasing(bytes.size(), [&] { StoreShaped(bytes, shape, {true, mark}); });
  }
  bool stored = false;
  codec::NormalLine lines[64];
  for (std::size_t at = 0;;) {
    const std::size_t count = codec::ScanNormalLines(bytes, at, lines, std::size(lines));
    if (StoreInPlace(bytes, at, std::span(lines, count), mark)) {
      if (lines[count - 1].last) return true;
      stored = true;
      at = lines[count - 1].end;
      continue;
    }
    for (const codec::NormalLine& found : std::span(lines, count)) {
      const std::string_view line = bytes.substr(at, found.end - at);
      const Shape shape{kNormal, at == 0, true, found.added};
      const Kind kind{true, {mark.sender, found.last ? mark.cut : 0}};
      stored |= StoreReleasing(line.size(), [&] { StoreShaped(line, shape, kind); });
      if (found.last) return stored;
      at = found.end;
    }
  }
}

// Lines of a Normal block from `at` on, stored with one copy where they all
// fit as they are: in the last chunk and block of records, with their mark's
// run there, and no figure too large for a record. False, with nothing
// stored, where they do not.
bool TrafficLogText::StoreInPlace(std::string_view bytes, std::size_t at,
                                  std::span<const codec::NormalLine> lines, LineMark mark) {
  const std::size_t size = lines.back().end - at;
  if (NeedsChunk(size) || NeedsBlock(lines.size()) || mark.cut != 0 || NeedsRun(mark)) {
    return false;
  }
  for (const codec::NormalLine& line : lines) {
    if (line.added >= kFigureLimit) return false;
  }
  Chunk& chunk = chunks_.back();
  std::memcpy(chunk.memory.data() + chunk.used, bytes.data() + at, size);
  const auto number = chunkBase_ + static_cast<std::uint32_t>(chunks_.size() - 1);
  for (const codec::NormalLine& line : lines) {
    const Place place{chunk.memory.data() + chunk.used, number, chunk.used};
    EndLine(place, line.end - at, {kNormal, at == 0, true, line.added}, {true, mark});
    at = line.end;
  }
  return true;
}

void TrafficLogText::StoreShaped(std::string_view bytes, Shape shape, Kind kind) {
  Place place{};
  char* out = StartLine(bytes.size(), kind, place);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  EndLine(place, bytes.size(), shape, kind);
}

// Makes room for a line of up to `room` bytes and finds its place; returns
// where its bytes go.
char* TrafficLogText::StartLine(std::size_t room, Kind kind, Place& place) {
  MakeRoom(room, NeedsRun(kind.mark) ? sizeof(MarkRun) : 0);
  if (NeedsBlock()) AddBlock();
  return Reserve(room, place);
}

// Whether a line with this mark starts a new run of marks.
bool TrafficLogText::NeedsRun(LineMark mark) const {
  return !mark.Empty() && (marks_.empty() || !(marks_.back().mark == mark));
}

// Stores the record of the line StartLine placed, once its bytes are written.
// The mark's run and a wide figure are added first: they are the steps that
// can fail, and the line is then not stored at all.
void TrafficLogText::EndLine(Place place, std::size_t bytes, Shape shape, Kind kind) {
  if (NeedsRun(kind.mark)) marks_.push_back({endRecord_, kind.mark});
  const bool wide = shape.figure >= kFigureLimit;
  if (wide) wide_.push_back({endRecord_, shape.figure});
  chunks_.back().used += bytes;
  const std::uint64_t at = endRecord_ - blockBase_;
  Group& group = GroupAt(at >> kGroupBits);
  if ((at & (kGroupSize - 1)) == 0) {
    // The groups after it are written next: their memory is asked for now
    // rather than waited for then (a prefetch past the block's end is harmless).
    const char* ahead = reinterpret_cast<const char*>(&group + 2);
    for (std::size_t line = 0; line < sizeof(Group); line += 64)
      __builtin_prefetch(ahead + line, 1);
    group.firstRow = endRow_;
    group.chunk = place.chunk;
    group.offset = static_cast<std::uint32_t>(place.offset);
  }
  // Written whole: the record's memory is not read first.
  Record record{};
  record.bytes = static_cast<std::uint32_t>(bytes);
  record.figure = wide ? 0 : static_cast<std::uint32_t>(shape.figure) & (kFigureLimit - 1);
  record.form = shape.form & 3u;
  record.prefixed = shape.prefixed ? 1 : 0;
  record.ascii = shape.ascii ? 1 : 0;
  record.marked = kind.mark.Empty() ? 0 : 1;
  record.fromPeer = kind.fromPeer ? 1 : 0;
  record.startsChunk = chunks_.back().firstRecord == endRecord_ ? 1 : 0;
  record.wide = wide ? 1 : 0;
  static_assert(sizeof(Record) == sizeof(std::uint64_t));
  const auto whole = std::bit_cast<std::uint64_t>(record);
  std::memcpy(&group.records[at & (kGroupSize - 1)], &whole, sizeof whole);
  const std::uint64_t size = RenderedSizeOf(shape.form, shape.prefixed, bytes, shape.figure);
  chunks_.back().rendered += size;
  endRow_ += RowsFor(LastCellOf(shape.ascii, size, shape.figure));
  ++endRecord_;
}

// Whether the next `records` lines' records need a new block of records.
bool TrafficLogText::NeedsBlock(std::size_t records) const {
  return endRecord_ - blockBase_ + records > kBlockSize * blocks_.size();
}

// Whether a line of `room` bytes needs a new chunk.
bool TrafficLogText::NeedsChunk(std::size_t room) const {
  return chunks_.empty() || chunks_.back().memory.size() - chunks_.back().used < room;
}

// Bytes of memory not mapped yet that the next line of `room` bytes needs:
// what the spares cannot give.
std::size_t TrafficLogText::FreshBytes(std::size_t room) const {
  std::size_t fresh = NeedsBlock() && spareBlocks_.empty() ? kBlockBytes : 0;
  if (NeedsChunk(room)) {
    const bool fits = std::any_of(spareChunks_.begin(), spareChunks_.end(),
                                  [room](const Mapping& spare) { return spare.size() >= room; });
    if (!fits) fresh += WholePages(std::max(chunkSize_, room));
  }
  return fresh;
}

// Releases the oldest lines, and frees the spares the line will not use,
// until the memory a line of `room` bytes needs, and `extra` bytes for its
// mark, fits in the budget. A released chunk becomes a spare, so that the
// line is written where the oldest lines were.
void TrafficLogText::MakeRoom(std::size_t room, std::size_t extra) {
  for (;;) {
    const std::size_t fresh = FreshBytes(room) + extra;
    if (fresh == 0 || MemoryUsed() + fresh <= budget_) return;
    if (!FreeSpare(room) && !ReleaseOldest()) return;
  }
}

// The smallest spare that holds a line of `room` bytes, if any.
std::vector<TrafficLogText::Mapping>::iterator TrafficLogText::SpareFor(std::size_t room) {
  auto best = spareChunks_.end();
  for (auto spare = spareChunks_.begin(); spare != spareChunks_.end(); ++spare) {
    if (spare->size() >= room && (best == spareChunks_.end() || spare->size() < best->size()))
      best = spare;
  }
  return best;
}

// Frees the smallest spare the next line of `room` bytes will not use (any,
// for a room of 0); false when there is none.
bool TrafficLogText::FreeSpare(std::size_t room) {
  if (spareBlocks_.size() > (room > 0 && NeedsBlock() ? 1u : 0u)) {
    mapped_ -= spareBlocks_.back().size();
    spareBlocks_.pop_back();
    return true;
  }
  const auto keep = room > 0 && NeedsChunk(room) ? SpareFor(room) : spareChunks_.end();
  auto smallest = spareChunks_.end();
  for (auto spare = spareChunks_.begin(); spare != spareChunks_.end(); ++spare) {
    if (spare != keep && (smallest == spareChunks_.end() || spare->size() < smallest->size()))
      smallest = spare;
  }
  if (smallest == spareChunks_.end()) return false;
  mapped_ -= smallest->size();
  spareChunks_.erase(smallest);
  return true;
}

// Frees spares until the memory used is within `limit`.
void TrafficLogText::FreeSpares(std::size_t limit) {
  while (MemoryUsed() > limit && FreeSpare(0)) {
  }
}

// A spare block of records if there is one; the spares' room is kept so
// that a release never allocates.
void TrafficLogText::AddBlock() {
  spareBlocks_.reserve(blocks_.size() + spareBlocks_.size() + 1);
  if (spareBlocks_.empty()) {
    Mapping memory = Mapping::Written(kBlockBytes);
    mapped_ += memory.size();
    spareBlocks_.push_back(std::move(memory));
  }
  blocks_.push_back(std::move(spareBlocks_.back()));
  spareBlocks_.pop_back();
}

// A chunk made ready ahead if there is one. While the log grows far below its
// budget, from its second chunk on, the next chunks are made ready; near the
// budget, released chunks are written again instead.
TrafficLogText::Mapping TrafficLogText::FreshChunk(std::size_t room) {
  constexpr std::size_t kChunksAhead = 2;
  const std::size_t shared = WholePages(chunkSize_);
  const std::size_t size = WholePages(std::max(chunkSize_, room));
  char* ready = size == shared ? static_cast<char*>(fresh_.Take(size)) : nullptr;
  Mapping memory = ready ? Mapping(ready, size) : Mapping(size);
  if (!chunks_.empty() && mapped_ + size + (1 + kChunksAhead) * shared <= budget_) {
    fresh_.Prepare(shared, kChunksAhead);
  } else {
    fresh_.Drop();
  }
  return memory;
}

// Starts a chunk for a line of `room` bytes, in a spare if there is one.
void TrafficLogText::AddChunk(std::size_t room) {
  spareChunks_.reserve(chunks_.size() + spareChunks_.size() + 2);
  auto spare = SpareFor(room);
  if (spare == spareChunks_.end()) {
    Mapping memory = FreshChunk(room);
    mapped_ += memory.size();
    spareChunks_.push_back(std::move(memory));
    spare = spareChunks_.end() - 1;
  }
  chunks_.push_back(Chunk{std::move(*spare), 0, endRecord_, 0});
  spareChunks_.erase(spare);
}

// Returns room for `bytes` bytes at the end of the last chunk, starting a new
// chunk when the last one is too full.
char* TrafficLogText::Reserve(std::size_t bytes, Place& place) {
  if (NeedsChunk(bytes)) {
    AddChunk(bytes);
    if (chunks_.size() > 1) SealChunk();
  }
  Chunk& last = chunks_.back();
  place.chunk = chunkBase_ + static_cast<std::uint32_t>(chunks_.size() - 1);
  place.offset = last.used;
  place.bytes = last.memory.data() + last.used;
  return last.memory.data() + last.used;
}

// Gives back the unused end of the chunk before the last: the memory a log
// holds is the memory of its lines.
void TrafficLogText::SealChunk() {
  Chunk& sealed = chunks_[chunks_.size() - 2];
  mapped_ -= sealed.memory.size();
  sealed.memory.Shrink(sealed.used);
  mapped_ += sealed.memory.size();
}

// Releases the oldest chunk with all its lines and keeps its memory as a
// spare; returns false when there is none. With f the first record, g the
// first of the next chunk (or the end), and c = chunkBase_:
//
//   Before:  chunks_  [c: text of f..g-1][c+1: text of g..]...
//            lines    0 = record f (or "Released: N"), ...
//   After:   chunks_  [c+1: text of g..]...        spare: c's memory
//            lines    0 = "Released: N + text of f..g-1 + g-f line ends",
//                     1 = record g
bool TrafficLogText::ReleaseOldest() {
  if (chunks_.empty()) return false;
  const std::int64_t lines = LineCount();
  const std::int64_t rows = RowCount();
  const std::uint64_t first = FirstRecord();
  const std::uint64_t end = chunks_.size() > 1 ? chunks_[1].firstRecord : endRecord_;
  releasedBytes_ += chunks_.front().rendered + (end - first);
  KeepSpare(std::move(chunks_.front().memory));
  chunks_.pop_front();
  ++chunkBase_;
  ReleaseBlocks();
  DropReleasedRuns();
  DropReleasedWide();
  WriteReleasedLine();
  if (onRelease_) onRelease_({lines - LineCount(), rows - RowCount()});
  return true;
}

// Keeps a chunk of the shared size as a spare; one cut short, or made for a
// long line, is given back. Long lines gain nothing from a spare (writing
// them over its cold memory was measured as slow as fresh memory), and
// spares of odd sizes would leave parts of the budget unused.
void TrafficLogText::KeepSpare(Mapping memory) {
  if (memory.size() == WholePages(chunkSize_)) {
    spareChunks_.push_back(std::move(memory));
  } else {
    mapped_ -= memory.size();
  }
}

// Drops the runs of marks that cover only released records.
void TrafficLogText::DropReleasedRuns() {
  const std::uint64_t first = FirstRecord();
  while (!marks_.empty() && (marks_.size() > 1 ? marks_[1].first : endRecord_) <= first) {
    marks_.pop_front();
  }
}

// Drops the wide figures of groups that hold only released records.
void TrafficLogText::DropReleasedWide() {
  const std::uint64_t first = FirstRecord();
  const std::uint64_t kept = first == endRecord_ ? endRecord_ : GroupStart(GroupOf(first));
  while (!wide_.empty() && wide_.front().record < kept) wide_.pop_front();
}

// Makes spares of the blocks that hold only released records.
void TrafficLogText::ReleaseBlocks() {
  const std::uint64_t first = FirstRecord();
  while (!blocks_.empty() && (first == endRecord_ || first - blockBase_ >= kBlockSize)) {
    spareBlocks_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    blockBase_ += kBlockSize;
  }
  if (first == endRecord_) blockBase_ = endRecord_;
}

// Builds line 0, "Released: <N> bytes of earlier log", in place: it must be
// written even when no memory can be had.
void TrafficLogText::WriteReleasedLine() {
  static constexpr std::string_view kBefore = "Released: ";
  static constexpr std::string_view kAfter = " bytes of earlier log";
  char* out = releasedLine_;
  out = std::copy(kBefore.begin(), kBefore.end(), out);
  out = std::to_chars(out, releasedLine_ + sizeof releasedLine_, releasedBytes_).ptr;
  out = std::copy(kAfter.begin(), kAfter.end(), out);
  releasedLength_ = static_cast<std::size_t>(out - releasedLine_);
}

// The chunks and blocks become spares for the next lines.
void TrafficLogText::Clear() {
  fresh_.Drop();
  for (Chunk& chunk : chunks_) KeepSpare(std::move(chunk.memory));
  for (Mapping& block : blocks_) spareBlocks_.push_back(std::move(block));
  chunks_.clear();
  chunks_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
  marks_.clear();
  marks_.shrink_to_fit();
  wide_.clear();
  wide_.shrink_to_fit();
  ForgetRenderings();
  chunkBase_ = 0;
  blockBase_ = endRecord_ = 0;
  endRow_ = 0;
  releasedBytes_ = 0;
  releasedLength_ = 0;
}

std::string_view TrafficLogText::Line(std::int64_t line) const {
  if (line < HeaderLines()) return {releasedLine_, releasedLength_};
  const std::uint64_t record = RecordOf(line);
  const std::string_view bytes(PlaceOf(record).bytes, At(record).bytes);
  return At(record).form == kUtf8 ? bytes : Render(record, bytes);
}

// A rendering longer than this is not kept for the next line rendered in its
// buffer.
constexpr std::size_t kKeptRendering = std::size_t{256} << 10;

namespace {

// Writes to out the block prefix (for a block's first line) and the text
// that `bytes` render to in the mode.
void RenderInto(std::string& out, std::size_t prefix, codec::DisplayMode mode,
                std::string_view bytes) {
  out.resize(prefix + 4 * bytes.size() + 1);
  TrafficLogText::kBlockPrefix.copy(out.data(), prefix);
  out.resize(prefix + codec::RenderReceivedBlockInto(bytes, mode, out.data() + prefix));
}

codec::DisplayMode ModeOf(unsigned form) {
  return form == kBin ? codec::DisplayMode::Bin : codec::DisplayMode::Normal;
}

}  // namespace

std::string_view TrafficLogText::Render(std::uint64_t record, std::string_view bytes) const {
  for (const Rendering& rendering : renderings_) {
    if (rendering.record == record) return rendering.text;
  }
  Rendering& rendering = renderings_[nextRendering_++ % std::size(renderings_)];
  if (rendering.text.capacity() > kKeptRendering) std::string().swap(rendering.text);
  rendering.record = record;
  const Record& r = At(record);
  std::string& text = rendering.text;
  RenderInto(text, r.prefixed ? kBlockPrefix.size() : 0, ModeOf(r.form), bytes);
  // A LF's line end is the end of the line.
  if (r.form == kNormal && !bytes.empty() && bytes.back() == '\n') text.resize(text.size() - 2);
  return text;
}

namespace {

// Skips whole bytes from `at` while their rendering, added to `reached`,
// stays within `limit` characters: 4096, 64, then 1 byte a step.
void SkipRendered(std::string_view bytes, codec::DisplayMode mode, std::size_t limit,
                  std::size_t& at, std::size_t& reached) {
  for (std::size_t step = 4096; step > 0; step /= 64) {
    while (at + step <= bytes.size()) {
      const std::size_t width = codec::RenderedLength(bytes.substr(at, step), mode);
      if (reached + width > limit) break;
      reached += width;
      at += step;
    }
  }
}

}  // namespace

// Bin text is four characters a byte; where Normal text starts is found by
// adding up the characters of the bytes before it, a stretch at a time.
std::string_view TrafficLogText::LinePart(std::int64_t line, std::size_t from,
                                          std::size_t to) const {
  to = std::min(to, LineSize(line));
  from = std::min(from, to);
  if (line < HeaderLines() || At(RecordOf(line)).form == kUtf8)
    return Line(line).substr(from, to - from);
  const std::uint64_t record = RecordOf(line);
  const Record& r = At(record);
  const std::string_view bytes(PlaceOf(record).bytes, r.bytes);
  const codec::DisplayMode mode = ModeOf(r.form);
  const std::size_t prefix = r.prefixed ? kBlockPrefix.size() : 0;
  // Bytes first..last render to the characters from `start` on, up to `to`
  // or past it by the last byte's rendering.
  std::size_t first = 0;
  std::size_t start = prefix;
  SkipRendered(bytes, mode, from, first, start);
  std::size_t last = first;
  std::size_t end = start;
  if (to > end) {
    SkipRendered(bytes, mode, to - 1, last, end);
    if (last < bytes.size()) ++last;
  }
  RenderInto(part_, prefix, mode, bytes.substr(first, last - first));
  const std::size_t at = from < prefix ? from : prefix + (from - start);
  return std::string_view(part_).substr(at, to - from);
}

void TrafficLogText::ForgetRenderings() const {
  for (Rendering& rendering : renderings_) {
    rendering.record = ~std::uint64_t{0};
    std::string().swap(rendering.text);
  }
}

std::size_t TrafficLogText::LineSize(std::int64_t line) const {
  if (line < HeaderLines()) return releasedLength_;
  return static_cast<std::size_t>(RenderedSize(RecordOf(line)));
}

bool TrafficLogText::IsAscii(std::int64_t line) const {
  return line < HeaderLines() || At(RecordOf(line)).ascii != 0;
}

bool TrafficLogText::FromPeer(std::int64_t line) const {
  return line >= HeaderLines() && At(RecordOf(line)).fromPeer != 0;
}

LineMark TrafficLogText::Mark(std::int64_t line) const {
  if (line < HeaderLines()) return {};
  const std::uint64_t record = RecordOf(line);
  if (!At(record).marked) return {};
  const auto after =
      std::upper_bound(marks_.begin(), marks_.end(), record,
                       [](std::uint64_t r, const MarkRun& run) { return r < run.first; });
  return after == marks_.begin() ? LineMark{} : std::prev(after)->mark;
}

LogPosition TrafficLogText::End() const {
  if (LineCount() == 0) return {};
  const std::int64_t last = LineCount() - 1;
  return {last, static_cast<std::int64_t>(LineSize(last))};
}

std::size_t TrafficLogText::TextSize(LogPosition from, LogPosition to) const {
  if (LineCount() == 0 || !(from < to)) return 0;
  std::size_t size = static_cast<std::size_t>(to.line - from.line);  // the line ends
  for (std::int64_t line = from.line; line < to.line; ++line) size += LineSize(line);
  return size + static_cast<std::size_t>(to.byte) - static_cast<std::size_t>(from.byte);
}

void TrafficLogText::CopyText(LogPosition from, LogPosition to, char* out) const {
  if (LineCount() == 0 || !(from < to)) return;
  for (std::int64_t line = from.line; line <= to.line; ++line) {
    const std::string_view bytes = Line(line);
    const auto first = line == from.line ? static_cast<std::size_t>(from.byte) : 0;
    const auto last = line == to.line ? static_cast<std::size_t>(to.byte) : bytes.size();
    out = std::copy(bytes.begin() + first, bytes.begin() + last, out);
    if (line != to.line) *out++ = '\n';
  }
}

std::string TrafficLogText::Text(LogPosition from, LogPosition to) const {
  std::string text(TextSize(from, to), '\0');
  CopyText(from, to, text.data());
  return text;
}

std::size_t TrafficLogText::MemoryUsed() const {
  return sizeof(*this) + mapped_ + marks_.size() * sizeof(MarkRun);
}

std::size_t TrafficLogText::SpareMemory() const {
  std::size_t bytes = 0;
  for (const Mapping& spare : spareChunks_) bytes += spare.size();
  for (const Mapping& spare : spareBlocks_) bytes += spare.size();
  return bytes;
}

void TrafficLogText::SetColumns(int columns) {
  // With two cells a row, every row holds the start of some character.
  columns = std::max(columns, 2);
  if (columns == columns_) return;
  columns_ = columns;
  endRow_ = 0;
  if (FirstRecord() == endRecord_) return;
  for (std::uint64_t record = GroupStart(GroupOf(FirstRecord())); record < endRecord_; ++record) {
    if (GroupStart(GroupOf(record)) == record) GroupAt(GroupOf(record)).firstRow = endRow_;
    endRow_ += RowsOfRecord(record);
  }
}

std::int64_t TrafficLogText::HeaderRows() const {
  if (!HasHeader()) return 0;
  return static_cast<std::int64_t>(releasedLength_ - 1) / columns_ + 1;
}

std::int64_t TrafficLogText::RowCount() const {
  return HeaderRows() + endRow_ - FirstKeptRow();
}

std::int64_t TrafficLogText::RowsOf(std::int64_t line) const {
  if (line < HeaderLines()) return HeaderRows();
  return RowsOfRecord(RecordOf(line));
}

std::int64_t TrafficLogText::FirstRow(std::int64_t line) const {
  if (line < HeaderLines()) return 0;
  return HeaderRows() + RecordFirstRow(RecordOf(line)) - FirstKeptRow();
}

// The group by its first row, then the record in it.
std::int64_t TrafficLogText::LineOfRow(std::int64_t row) const {
  if (row < HeaderRows()) return 0;
  const std::int64_t target = row - HeaderRows() + FirstKeptRow();
  const std::uint64_t first = FirstRecord();
  std::uint64_t low = GroupOf(first);
  std::uint64_t high = GroupOf(endRecord_ - 1) + 1;  // the group is in [low, high)
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (GroupAt(middle).firstRow <= target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  std::uint64_t record = GroupStart(low);
  std::int64_t next = GroupAt(low).firstRow + RowsOfRecord(record);
  const std::uint64_t end = std::min(GroupStart(low + 1), endRecord_);
  for (; record + 1 < end && (record < first || next <= target); ++record)
    next += RowsOfRecord(record + 1);
  return HeaderLines() + static_cast<std::int64_t>(record - first);
}

LogCell TrafficLogText::CellAt(std::int64_t line, std::int64_t cell, LogCell from) const {
  if (IsAscii(line)) {
    const std::int64_t at = std::clamp<std::int64_t>(cell, 0, std::int64_t(LineSize(line)));
    return {at, at};
  }
  const std::string_view bytes = Line(line);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  while (from.cell < cell && from.byte < static_cast<std::int64_t>(bytes.size())) {
    const auto at = static_cast<std::size_t>(from.byte);
    const logtext::Decoded c = logtext::DecodeUtf8(in + at, bytes.size() - at);
    from.byte += static_cast<std::int64_t>(c.length);
    from.cell += logtext::CellWidth(c.code);
  }
  return from;
}
