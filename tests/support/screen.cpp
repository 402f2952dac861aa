/*
 * Turns a stream of terminal output into a grid of cells. Bytes are sorted into control
 * characters, escape sequences and UTF-8 characters; these move the cursor, erase cells or write
 * at the cursor, and a line feed on the bottom row pushes the top row into the scrolled-off list.
 * Unfinished sequences are kept between calls, so output may be fed in pieces cut anywhere.
 */
#include "support/screen.hpp"

#include <algorithm>
#include <cstdlib>

namespace velkor::test {

namespace {

// Wide characters: the East Asian Wide and Fullwidth blocks and the emoji
// blocks. Combining diacritical marks and zero-width characters take none.
std::size_t width_of(char32_t cp) {
  if ((cp >= 0x300 && cp <= 0x36f) || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0xfe00 && cp <= 0xfe0f)) return 0;
  const bool wide = (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf && cp != 0x303f) ||
                    (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
                    (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
                    (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1f64f) ||
                    (cp >= 0x1f900 && cp <= 0x1f9ff) || (cp >= 0x20000 && cp <= 0x3fffd);
  return wide ? 2 : 1;
}

}  // namespace

// Both sizes must be at least 1, since the last row and column are computed as size minus 1 in
// unsigned arithmetic.
Screen::Screen(std::size_t rows, std::size_t cols)
    : rows_(rows), cols_(cols), cells_(rows, std::vector<std::string>(cols, " ")) {}

void Screen::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (!partial_.empty() && partial_[0] == '\x1b') {
      partial_.push_back(ch);
      if (partial_.size() == 2 && ch != '[') {
        // The size test below is needed because '[' itself lies in the range of final bytes.
        partial_.clear();  // ESC and one byte: nothing that moves or erases
      } else if (partial_.size() > 2 && c >= 0x40 && c <= 0x7e) {
        // Strips ESC, '[' and the final byte: "ESC[12;5H" passes "12;5" and 'H'.
        csi(std::string_view(partial_).substr(2, partial_.size() - 3), ch);
        partial_.clear();
      }
      continue;
    }
    if (!partial_.empty() || c >= 0x80) {
      partial_.push_back(ch);
      const auto lead = static_cast<unsigned char>(partial_[0]);
      const std::size_t need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
      if (partial_.size() < need) continue;
      // The mask keeps the payload bits of the lead byte. For "›" (e2 80 ba) need is 3 and the
      // mask 0x0f, giving 2, then 0x80, then 0x203a.
      char32_t cp = need == 1 ? lead : lead & (0x7f >> need);
      for (std::size_t i = 1; i < need; ++i) cp = (cp << 6) | (static_cast<unsigned char>(partial_[i]) & 0x3f);
      put(cp, partial_);
      partial_.clear();
      continue;
    }
    switch (c) {
    case 0x1b: partial_.push_back(ch); break;
    case '\r': col_ = 0; pending_wrap_ = false; break;
    case '\n': line_feed(); col_ = 0; pending_wrap_ = false; break;
    case '\b': if (col_ > 0) --col_; pending_wrap_ = false; break;
    default:
      if (c >= 0x20 && c != 0x7f) put(c, std::string(1, ch));
      break;
    }
  }
}

// On the bottom row the cursor stays and the contents move up. The column is left to the caller.
void Screen::line_feed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  scrolled_.push_back(text_of(cells_.front()));
  cells_.erase(cells_.begin());
  cells_.emplace_back(cols_, " ");
}

void Screen::put(char32_t cp, const std::string& bytes) {
  const std::size_t w = width_of(cp);
  // Zero-width characters are dropped, not joined to the cell before, so they are missing from the
  // row's text.
  if (w == 0) return;
  // In 20 columns, a character in column 19 only marks the wrap as pending, so a newline right
  // after it makes no blank row. A wide character at column 19 does not fit and wraps first.
  if (pending_wrap_ || col_ + w > cols_) {
    line_feed();
    col_ = 0;
    pending_wrap_ = false;
  }
  cells_[row_][col_] = bytes;
  if (w == 2) cells_[row_][col_ + 1] = "";
  col_ += w;
  if (col_ >= cols_) {
    col_ = cols_ - 1;
    pending_wrap_ = true;
  }
}

void Screen::csi(std::string_view params, char final_byte) {
  if (!params.empty() && (params[0] == '?' || params[0] == '>')) return;  // modes: the cursor's look
  std::vector<std::size_t> n;
  std::size_t start = 0;
  // Runs at least once, so n[0] exists even without parameters; an empty one reads as 0.
  while (start <= params.size()) {
    const std::size_t end = std::min(params.find(';', start), params.size());
    n.push_back(static_cast<std::size_t>(std::strtoul(std::string(params.substr(start, end - start)).c_str(), nullptr, 10)));
    start = end + 1;
  }
  // Moves treat a missing or zero count as 1, while J and K use n[0] itself, where 0 is a mode of
  // its own.
  const std::size_t count = std::max<std::size_t>(n[0], 1);
  const auto clear = [&](std::size_t r, std::size_t from, std::size_t to) {
    for (std::size_t c = from; c < to && c < cols_; ++c) cells_[r][c] = " ";
  };
  switch (final_byte) {
  case 'A': row_ = row_ >= count ? row_ - count : 0; break;
  case 'B': row_ = std::min(row_ + count, rows_ - 1); break;
  case 'C': col_ = std::min(col_ + count, cols_ - 1); break;
  case 'D': col_ = col_ >= count ? col_ - count : 0; break;
  case 'G': col_ = std::min(count - 1, cols_ - 1); break;
  case 'H':
    // Positions count from 1: "3;5" goes to row 2, column 4, and values too large stop at the
    // edge.
    row_ = std::min(count - 1, rows_ - 1);
    col_ = std::min(std::max<std::size_t>(n.size() > 1 ? n[1] : 1, 1) - 1, cols_ - 1);
    break;
  case 'J':
    if (n[0] == 0) {
      clear(row_, col_, cols_);
      for (std::size_t r = row_ + 1; r < rows_; ++r) clear(r, 0, cols_);
    } else if (n[0] == 2) {
      for (std::size_t r = 0; r < rows_; ++r) clear(r, 0, cols_);
    }
    break;
  case 'K':
    if (n[0] == 0) clear(row_, col_, cols_);
    else if (n[0] == 1) clear(row_, 0, col_ + 1);
    else if (n[0] == 2) clear(row_, 0, cols_);
    break;
  // Returns before the reset below, so a colour change at the last column leaves the wrap pending.
  default: return;  // colours and the like
  }
  pending_wrap_ = false;
}

std::string Screen::text_of(const std::vector<std::string>& cells) const {
  std::string s;
  for (const auto& c : cells) s += c;
  // For a blank row the search gives npos, and adding 1 wraps to 0, so the text is empty.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string Screen::row(std::size_t r) const { return text_of(cells_.at(r)); }

std::vector<std::string> Screen::rows() const {
  std::vector<std::string> out;
  for (const auto& r : cells_) out.push_back(text_of(r));
  return out;
}

std::string Screen::dump() const {
  std::string s;
  for (const auto& r : scrolled_) s += "(scrolled) " + r + "\n";
  // The row holding the cursor is marked with ">".
  for (std::size_t r = 0; r < rows_; ++r) s += (r == row_ ? "> " : "| ") + row(r) + "\n";
  return s;
}

}  // namespace velkor::test
