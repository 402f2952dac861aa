// A small model of a terminal screen, to check what a program's output looks
// like once drawn: the visible rows and the rows that scrolled off the top.
//
//   Screen screen(10, 20);
//   screen.feed(session.output());
//   EXPECT_EQ(screen.row(0), "? Name › abc");
//
// It knows what prompts and tables write: printable UTF-8 (wide East Asian
// characters take two cells, combining marks none), automatic wrapping with
// the pending wrap at the last column, CR, LF (which also returns, as the
// terminal's output processing does), BS, and the CSI sequences that move
// the cursor (A B C D G H) and erase (J K). Colours and other sequences are
// read and ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test {

class Screen {
 public:
  Screen(std::size_t rows, std::size_t cols);

  void feed(std::string_view bytes);

  // The text of visible row `r`, without trailing blanks.
  std::string row(std::size_t r) const;
  // Every visible row.
  std::vector<std::string> rows() const;
  // Rows that scrolled off the top, oldest first.
  const std::vector<std::string>& scrolled_off() const { return scrolled_; }
  std::size_t cursor_row() const { return row_; }
  // The cursor's column (the last one while a wrap is pending).
  std::size_t cursor_col() const { return col_; }
  // Everything, scrolled-off rows first, one row a line (for messages).
  std::string dump() const;

 private:
  void put(char32_t cp, const std::string& bytes);
  void line_feed();
  void csi(std::string_view params, char final_byte);
  std::string text_of(const std::vector<std::string>& cells) const;

  std::size_t rows_, cols_;
  std::vector<std::vector<std::string>> cells_;  // one UTF-8 character a cell; "" after a wide one
  std::vector<std::string> scrolled_;
  std::size_t row_ = 0, col_ = 0;
  bool pending_wrap_ = false;
  std::string partial_;  // an unfinished escape sequence or UTF-8 character
};

}  // namespace velkor::test
