#include "base/run/tee_logger.h"

#include <cstdint>

namespace censhuo::platform_windows {

namespace {

bool is_space_code_point(std::uint32_t cp)
{
    // The white space of Unicode as text libraries strip it: controls 9-13 and
    // 28-31, the space separators, the line and paragraph separators, NEL.
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the code point at i; returns its length in bytes (1 for a byte that
// does not start valid UTF-8, whose code point is then reported as non-space).
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return len;
}

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

bool is_blank(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        const auto len = decode_at(s, i, cp);
        if (!is_space_code_point(cp))
            return false;
        i += len;
    }
    return true;
}

std::string strip(std::string_view s)
{
    std::size_t first = s.size();
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        const auto len = decode_at(s, i, cp);
        if (!is_space_code_point(cp)) {
            if (first == s.size())
                first = i;
            end = i + len;
        }
        i += len;
    }
    if (first == s.size())
        return {};
    return std::string(s.substr(first, end - first));
}

std::streambuf* discarding_buffer()
{
    static NullBuffer sink;
    return &sink;
}

TeeLogger::TeeLogger(LogFunc log_func, std::streambuf* original)
    : log_func_(std::move(log_func)), original_stdout_(original)
{
}

void TeeLogger::write(std::string_view text)
{
    // Lines are handed on under the lock so that they keep the order in which
    // they were written, whichever thread wrote them; the log function only posts.
    std::lock_guard lock(mutex_);
    {
        if (original_stdout_) {
            // Writing through must never stop the line from reaching the pane.
            try {
                original_stdout_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
            } catch (...) {
            }
        }
        buffer_.append(text);
        const auto last_break = buffer_.rfind('\n');
        if (last_break == std::string::npos)
            return;
        std::size_t start = 0;
        while (start <= last_break) {
            const auto nl = buffer_.find('\n', start);
            std::string_view line(buffer_.data() + start, nl - start);
            if (!is_blank(line))
                log_func_(std::string(line));
            start = nl + 1;
        }
        buffer_.erase(0, last_break + 1);
    }
}

void TeeLogger::flush()
{
    std::lock_guard lock(mutex_);
    {
        if (!is_blank(buffer_)) {
            log_func_(strip(buffer_));
            buffer_.clear();
        }
        if (original_stdout_) {
            try {
                original_stdout_->pubsync();
            } catch (...) {
            }
        }
    }
}

std::string TeeLogger::buffer() const
{
    std::lock_guard lock(mutex_);
    return buffer_;
}

TeeLogger::int_type TeeLogger::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    write(std::string_view(&c, 1));
    return ch;
}

std::streamsize TeeLogger::xsputn(const char* s, std::streamsize n)
{
    write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
}

int TeeLogger::sync()
{
    std::lock_guard lock(mutex_);
    if (original_stdout_) {
        try {
            original_stdout_->pubsync();
        } catch (...) {
        }
    }
    return 0;
}

} // namespace censhuo::platform_windows
