#include "TrafficLogText.h"

#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>

#include <cstring>
#include <new>
#include <utility>

#include "TrafficLogUtf8.h"

namespace {

// Lines share chunks of this size; a longer line gets a chunk of its own.
constexpr std::size_t kChunkSize = std::size_t{4} << 20;
// U+FFFD takes three bytes, more than any ill-formed byte it replaces.
constexpr std::size_t kWorstGrowth = 3;

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

bool HasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

struct LineScan {
  std::size_t end;  // index of the CR or LF that ends the line, or the size
  bool ascii;
};

// Finds the end of the line that starts at `at`, eight bytes at a time.
LineScan ScanLine(std::string_view text, std::size_t at) {
  std::uint64_t seen = 0;
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (HasByte(word, '\r') || HasByte(word, '\n')) break;
    seen |= word;
    at += 8;
  }
  bool ascii = (seen & kHighBits) == 0;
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

// One line: where its bytes are, the cell where its last character starts
// (which gives its rows for any width) and its first row.
struct TrafficLogText::Record {
  std::uint32_t chunk;
  std::uint32_t offset;
  std::uint32_t bytes;
  std::uint32_t lastCell;
  std::int64_t firstRow;
};

std::size_t PageSize() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t WholePages(std::size_t bytes) {
  return (bytes + PageSize() - 1) / PageSize() * PageSize();
}

// Huge pages are asked for: faulting in fresh memory a small page at a time
// is what costs most when a large log is appended to.
TrafficLogText::Mapping::Mapping(std::size_t size)
    : size_(WholePages(std::max<std::size_t>(size, 1))) {
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, size_, MADV_HUGEPAGE);
  data_ = static_cast<char*>(memory);
}

TrafficLogText::Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

TrafficLogText::Mapping::~Mapping() {
  if (data_) munmap(data_, size_);
}

void TrafficLogText::Mapping::Shrink(std::size_t keep) {
  keep = WholePages(keep);
  if (keep == 0 || keep >= size_) return;
  munmap(data_ + keep, size_ - keep);
  size_ = keep;
}

TrafficLogText::TrafficLogText() = default;
TrafficLogText::~TrafficLogText() = default;

TrafficLogText::Record& TrafficLogText::At(std::size_t line) {
  return reinterpret_cast<Record*>(blocks_[line >> kBlockBits].data())[line & (kBlockSize - 1)];
}

const TrafficLogText::Record& TrafficLogText::At(std::size_t line) const {
  const char* block = blocks_[line >> kBlockBits].data();
  return reinterpret_cast<const Record*>(block)[line & (kBlockSize - 1)];
}

void TrafficLogText::Append(std::string_view utf8) {
  std::size_t at = 0;
  for (;;) {
    const LineScan scan = ScanLine(utf8, at);
    AddLine(utf8.substr(at, scan.end - at), scan.ascii);
    if (scan.end == utf8.size()) return;
    const bool pair =
        utf8[scan.end] == '\r' && scan.end + 1 < utf8.size() && utf8[scan.end + 1] == '\n';
    at = scan.end + (pair ? 2 : 1);
  }
}

void TrafficLogText::AddLine(std::string_view bytes, bool ascii) {
  Record record{};
  const std::size_t room = ascii ? bytes.size() : bytes.size() * kWorstGrowth;
  char* out = Reserve(room, &record.chunk, &record.offset);
  Copied copied{bytes.size(), bytes.empty() ? 0 : static_cast<std::int64_t>(bytes.size()) - 1};
  if (ascii) {
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  } else {
    copied = CopyUtf8(bytes, out);
  }
  chunks_.back().used += copied.bytes;
  record.bytes = static_cast<std::uint32_t>(copied.bytes);
  record.lastCell = static_cast<std::uint32_t>(copied.lastCell);
  record.firstRow = rowCount_;
  rowCount_ += RowsOf(record);
  if ((lineCount_ >> kBlockBits) == blocks_.size()) {
    blocks_.emplace_back(kBlockSize * sizeof(Record));
  }
  At(lineCount_++) = record;
}

// Returns room for `bytes` bytes at the end of the last chunk, starting a new
// chunk when the last one is too full.
char* TrafficLogText::Reserve(std::size_t bytes, std::uint32_t* chunk, std::uint32_t* offset) {
  if (chunks_.empty() || chunks_.back().memory.size() - chunks_.back().used < bytes) {
    SealChunk();
    chunks_.push_back(Chunk{Mapping(std::max(kChunkSize, bytes))});
  }
  Chunk& last = chunks_.back();
  *chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
  *offset = static_cast<std::uint32_t>(last.used);
  return last.memory.data() + last.used;
}

// Gives back the unused end of the last chunk before a new one is started.
void TrafficLogText::SealChunk() {
  if (!chunks_.empty()) chunks_.back().memory.Shrink(chunks_.back().used);
}

void TrafficLogText::Clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  blocks_.clear();
  blocks_.shrink_to_fit();
  lineCount_ = 0;
  rowCount_ = 0;
}

std::string_view TrafficLogText::Line(std::int64_t line) const {
  const Record& record = At(static_cast<std::size_t>(line));
  return {chunks_[record.chunk].memory.data() + record.offset, record.bytes};
}

LogPosition TrafficLogText::End() const {
  if (lineCount_ == 0) return {};
  const std::int64_t last = LineCount() - 1;
  return {last, static_cast<std::int64_t>(Line(last).size())};
}

std::string TrafficLogText::Text(LogPosition from, LogPosition to) const {
  std::string text;
  if (lineCount_ == 0 || !(from < to)) return text;
  std::size_t size = 0;
  for (std::int64_t line = from.line; line <= to.line; ++line) size += Line(line).size() + 1;
  text.reserve(size);
  for (std::int64_t line = from.line; line <= to.line; ++line) {
    std::string_view bytes = Line(line);
    const auto first = line == from.line ? static_cast<std::size_t>(from.byte) : 0;
    const auto last = line == to.line ? static_cast<std::size_t>(to.byte) : bytes.size();
    text.append(bytes.substr(first, last - first));
    if (line != to.line) text.push_back('\n');
  }
  return text;
}

std::size_t TrafficLogText::MemoryUsed() const {
  std::size_t bytes =
      sizeof(*this) + chunks_.capacity() * sizeof(Chunk) + blocks_.capacity() * sizeof(Mapping);
  for (const Mapping& block : blocks_) bytes += block.size();
  for (const Chunk& chunk : chunks_) bytes += chunk.memory.size();
  return bytes;
}

void TrafficLogText::SetColumns(int columns) {
  // With two cells a row, every row holds the start of some character.
  columns = std::max(columns, 2);
  if (columns == columns_) return;
  columns_ = columns;
  rowCount_ = 0;
  for (std::size_t line = 0; line < lineCount_; ++line) {
    Record& record = At(line);
    record.firstRow = rowCount_;
    rowCount_ += RowsOf(record);
  }
}

std::int64_t TrafficLogText::RowsOf(const Record& record) const {
  return record.lastCell / static_cast<std::uint32_t>(columns_) + 1;
}

std::int64_t TrafficLogText::RowsOf(std::int64_t line) const {
  return RowsOf(At(static_cast<std::size_t>(line)));
}

std::int64_t TrafficLogText::FirstRow(std::int64_t line) const {
  return At(static_cast<std::size_t>(line)).firstRow;
}

std::int64_t TrafficLogText::LineOfRow(std::int64_t row) const {
  std::size_t low = 0;
  std::size_t high = lineCount_;  // the answer is in [low, high)
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (At(middle).firstRow <= row) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return static_cast<std::int64_t>(low);
}

LogCell TrafficLogText::CellAt(std::int64_t line, std::int64_t cell, LogCell from) const {
  const std::string_view bytes = Line(line);
  const Record& record = At(static_cast<std::size_t>(line));
  if (record.bytes == static_cast<std::uint64_t>(record.lastCell) + 1 || bytes.empty()) {
    // Only ASCII: one byte is one cell.
    const std::int64_t at = std::clamp<std::int64_t>(cell, 0, record.bytes);
    return {at, at};
  }
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  while (from.cell < cell && from.byte < static_cast<std::int64_t>(bytes.size())) {
    const auto at = static_cast<std::size_t>(from.byte);
    const logtext::Decoded c = logtext::DecodeUtf8(in + at, bytes.size() - at);
    from.byte += static_cast<std::int64_t>(c.length);
    from.cell += logtext::CellWidth(c.code);
  }
  return from;
}
