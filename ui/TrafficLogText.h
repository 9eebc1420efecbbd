#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The text of the traffic log and its layout in rows of a fixed number of
// character cells. The text is kept as UTF-8 in large chunks that are never
// reallocated while they grow; each line has a small record. Only appending
// and clearing change it. A row of a line holds the characters that start in
// its cells, so a wide character may start in the last cell of a row.
class TrafficLogText {
 public:
  TrafficLogText();
  ~TrafficLogText();
  TrafficLogText(const TrafficLogText&) = delete;
  TrafficLogText& operator=(const TrafficLogText&) = delete;

  // Adds the text as new lines. A CR LF pair ends a line, and so does a lone
  // CR or a lone LF (received data may hold them). Bytes that are not UTF-8
  // are kept as U+FFFD. Earlier lines are not touched.
  void Append(std::string_view utf8);
  void Clear();

  std::int64_t LineCount() const { return static_cast<std::int64_t>(lineCount_); }
  std::string_view Line(std::int64_t line) const;
  // Lines from..to joined with '\n'.
  std::string Text(LogPosition from, LogPosition to) const;
  LogPosition End() const;
  std::size_t MemoryUsed() const;

  // Lays the lines out again for a new row width of at least two cells;
  // costs one step per line.
  void SetColumns(int columns);
  int Columns() const { return columns_; }
  std::int64_t RowCount() const { return rowCount_; }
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
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&&) = delete;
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
    std::size_t used = 0;
  };
  struct Record;
  static constexpr std::size_t kBlockBits = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  Record& At(std::size_t line);
  const Record& At(std::size_t line) const;
  std::int64_t RowsOf(const Record& record) const;
  void AddLine(std::string_view bytes, bool ascii);
  char* Reserve(std::size_t bytes, std::uint32_t* chunk, std::uint32_t* offset);
  void SealChunk();

  std::vector<Chunk> chunks_;
  std::vector<Mapping> blocks_;
  std::size_t lineCount_ = 0;
  std::int64_t rowCount_ = 0;
  int columns_ = 80;
};
