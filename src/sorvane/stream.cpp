/*
 * Sorts generated text into visible content and reasoning and streams the content that is already
 * final. Each push appends to pending_, from which sort_pending moves text to content_ or
 * reasoning_; apply_stops then cuts a stop string off the end of content_, and emit sends what is
 * out of reach of a later cut. emitted_ is a byte offset into content_ that marks how much the
 * reader already has. finish comes last, because it moves the collected text out of the filter.
 * Utf8Decoder keeps its own tail so that a character split between pieces comes out whole.
 */
#include "sorvane/stream.hpp"

#include <algorithm>

#include "types/utf8.hpp"

namespace velkor::sorvane {
ReasoningMarkers detect_reasoning_markers(std::string_view prompt) {
    ReasoningMarkers m;
    // One turn token anywhere in the prompt switches both markers; without it the struct keeps its
    // default pair.
    if (prompt.find("<|turn>") != std::string_view::npos) {
        m.open = "<|channel>thought";
        m.close = "<channel|>";
    }
    const std::string_view stripped = types::trim_end(prompt);
    m.starts_inside = !stripped.empty() && stripped.ends_with(m.open);
    return m;
}

// Tries the longest overlap first, so a partial marker is held whole. For text "abc<th" and marker
// "<think>", k falls from 6 to 3, where "<th" matches, and 3 is returned. A complete marker is not
// reported, so callers search for one with find beforehand.
std::size_t held_back(std::string_view text, std::string_view marker) {
    if (marker.empty()) return 0;
    const std::size_t max_k = std::min(marker.size() - 1, text.size());
    for (std::size_t k = max_k; k >= 1; --k) {
        if (text.substr(text.size() - k) == marker.substr(0, k) &&
            types::is_char_boundary(text, text.size() - k)) {
            return k;
        }
    }
    return 0;
}

std::string Utf8Decoder::push(std::string_view bytes) {
    tail_.append(bytes);
    // Hold back an incomplete sequence at the end (at most 3 bytes).
    std::size_t keep = 0;
    // Walks back over continuation bytes to the last lead byte. If the tail ends in E2 82, back
    // reaches 2 at E2, which needs 3 bytes, so both bytes wait for the next piece.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, tail_.size()); ++back) {
        const auto b = static_cast<unsigned char>(tail_[tail_.size() - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // Bytes C0, C1 and F5 upwards cannot start a valid sequence, so waiting for more input
        // would not complete them.
        if (need > back && b >= 0xC2 && b <= 0xF4) keep = back;
        break;
    }
    std::string complete = types::utf8_lossy(std::string_view(tail_).substr(0, tail_.size() - keep));
    tail_.erase(0, tail_.size() - keep);
    return complete;
}

StreamFilter::StreamFilter(std::vector<std::string> stops) : stops_(std::move(stops)) {
    for (const auto& s : stops_) max_stop_len_ = std::max(max_stop_len_, s.size());
}

void StreamFilter::set_markers(ReasoningMarkers markers) {
    inside_reasoning_ = markers.starts_inside;
    markers_ = std::move(markers);
}

// Each pass that finds a marker erases it and loops again, as one piece may hold several. The loop
// ends when only a possible marker beginning is left in pending_.
void StreamFilter::sort_pending() {
    const std::string& open = markers_.open;
    const std::string& close = markers_.close;
    for (;;) {
        if (inside_reasoning_) {
            const std::size_t i = close.empty() ? std::string::npos : pending_.find(close);
            if (i != std::string::npos) {
                reasoning_.append(pending_, 0, i);
                pending_.erase(0, i + close.size());
                inside_reasoning_ = false;
                continue;
            }
            const std::size_t k = held_back(pending_, close);
            reasoning_.append(pending_, 0, pending_.size() - k);
            pending_.erase(0, pending_.size() - k);
            return;
        }
        std::size_t i = open.empty() ? std::string::npos : pending_.find(open);
        if (i != std::string::npos) {
            content_.append(pending_, 0, i);
            pending_.erase(0, i + open.size());
            inside_reasoning_ = true;
            continue;
        }
        i = close.empty() ? std::string::npos : pending_.find(close);
        if (i != std::string::npos) {
            content_.append(pending_, 0, i);
            pending_.erase(0, i + close.size());
            if (emitted_ == 0) {
                // A closing marker with nothing streamed yet: everything so far
                // was reasoning whose opening lay in the prompt.
                reasoning_ += content_;
                content_.clear();
            }
            continue;
        }
        const std::size_t k = std::max(held_back(pending_, open), held_back(pending_, close));
        content_.append(pending_, 0, pending_.size() - k);
        pending_.erase(0, pending_.size() - k);
        return;
    }
}

void StreamFilter::apply_stops() {
    // The longest stop string the content ends with; an empty one never counts.
    std::size_t longest = 0;
    // With stops "a" and "ba", content ending in "ba" loses both bytes, whatever the order of the
    // list.
    for (const auto& s : stops_) {
        if (s.size() > longest && content_.ends_with(s)) longest = s.size();
    }
    if (longest == 0) return;
    content_.resize(content_.size() - longest);
    // Keeps emitted_ within the shortened content, so the offset stays valid for emit.
    emitted_ = std::min(emitted_, content_.size());
    stopped_ = true;
}

bool StreamFilter::push(std::string_view piece, const StreamSender* stream) {
    pending_.append(piece);
    sort_pending();
    apply_stops();
    return emit(stream);
}

bool StreamFilter::emit(const StreamSender* stream) {
    if (stream == nullptr || !*stream) return true;
    // A later stop match can remove at most max_stop_len_ bytes, so that many stay back. With 10
    // bytes of content and a longest stop of 4, the first 6 may go out. After a stop the content
    // is final.
    std::size_t safe = stopped_ ? content_.size()
                                : (content_.size() > max_stop_len_ ? content_.size() - max_stop_len_ : 0);
    while (safe > 0 && !types::is_char_boundary(content_, safe)) --safe;
    if (safe <= emitted_) return true;
    std::string chunk = content_.substr(emitted_, safe - emitted_);
    emitted_ = safe;
    return (*stream)(std::move(chunk));
}

StreamFilter::Finished StreamFilter::finish(const StreamSender* stream) && {
    std::string rest = std::move(pending_);
    pending_.clear();
    if (inside_reasoning_) {
        reasoning_ += rest;
    } else {
        // Leftover text that is only the beginning of a marker is dropped instead of being shown
        // as content.
        const auto is_prefix = [&](const std::string& marker) {
            return !rest.empty() && rest.size() <= marker.size() &&
                   std::string_view(marker).substr(0, rest.size()) == rest;
        };
        if (!is_prefix(markers_.open) && !is_prefix(markers_.close)) content_ += rest;
    }
    // Setting this lifts the hold-back in emit, so the remaining content goes out.
    stopped_ = true;
    (void)emit(stream);
    Finished out;
    out.content = std::move(content_);
    const std::string_view r = types::trim(reasoning_);
    if (!r.empty()) out.reasoning = std::string(r);
    return out;
}

}  // namespace velkor::sorvane
