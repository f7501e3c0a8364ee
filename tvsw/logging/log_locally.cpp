/*
 * Formats a log line in a fixed stack buffer and hands it to Qt. The Value factories tag and store
 * an argument, and log_locally drops invalid levels and calls build_line. That writes the prefix
 * and expands the placeholders through LineWriter, which uses Value::format and keeps track of the
 * remaining room.
 */
#include "tvsw/logging/log_locally.h"

#include "tvsw/logging/log_core.h"

#include <QMessageLogger>

#include <cstdio>
#include <cstring>

namespace tvsw {
namespace log {

// Indexed by the numeric level, 0 to 6, with all levels on at the start.
bool detail::LogCore::enabledLevels_[7] = {true, true, true, true, true, true, true};

Value Value::string(char const *text, std::size_t length)
{
    Value v;
    v.kind_ = Kind::String;
    // Stores the pointer and not the characters, so the text must stay alive until format has run.
    v.payload_.text = text;
    // Longer text is clamped to MAX_STRING_LENGTH before the cast to uint8_t, and null text gets
    // length 0.
    v.length_ = uint8_t(text ? (length > MAX_STRING_LENGTH ? MAX_STRING_LENGTH : length) : 0);
    return v;
}

Value Value::string(char const *text)
{
    return string(text, text ? std::strlen(text) : 0);
}

Value Value::integer(int32_t value)
{
    Value v;
    v.kind_ = Kind::Signed;
    v.payload_.i = value;
    return v;
}

Value Value::unsignedInteger(uint32_t value, bool hex)
{
    Value v;
    v.kind_ = Kind::Unsigned;
    v.payload_.u = value;
    // For an unsigned value the length field serves as the hex flag that format tests.
    v.length_ = hex ? 1 : 0;
    return v;
}

Value Value::boolean(bool value)
{
    Value v;
    v.kind_ = Kind::Boolean;
    v.payload_.b = value;
    return v;
}

Value Value::character(char value)
{
    Value v;
    v.kind_ = Kind::Character;
    v.payload_.c = value;
    return v;
}

Value Value::pointer(void const *value)
{
    Value v;
    v.kind_ = Kind::Pointer;
    v.payload_.p = value;
    return v;
}

Value Value::floating(float value)
{
    Value v;
    v.kind_ = Kind::Float;
    v.payload_.f = value;
    return v;
}

// Copies at most room bytes without a terminator and returns the full length wanted, so a result
// above room tells the caller that the value was cut.
std::size_t Value::format(char *out, std::size_t room) const
{
    char text[64];
    char const *source = text;
    int length = 0;
    switch (kind_) {
    case Kind::String:
        source = payload_.text;
        length = length_;
        break;
    case Kind::Signed:
        length = std::snprintf(text, sizeof text, "%i", payload_.i);
        break;
    case Kind::Unsigned:
        // The precision of 8 pads hex with zeros, so 255 prints as 0x000000FF.
        length = length_ ? std::snprintf(text, sizeof text, "0x%.*X", 8, payload_.u)
                         : std::snprintf(text, sizeof text, "%u", payload_.u);
        break;
    case Kind::Boolean:
        length = std::snprintf(text, sizeof text, "%s", payload_.b ? "true" : "false");
        break;
    case Kind::Character:
        text[0] = payload_.c;
        length = 1;
        break;
    case Kind::Pointer:
        length = std::snprintf(text, sizeof text, "%p", payload_.p);
        break;
    case Kind::Float:
        length = std::snprintf(text, sizeof text, "%f", double(payload_.f));
        break;
    case Kind::None:
        return 0;
    }
    if (length <= 0 || !source)
        return 0;
    // snprintf reports the length it wanted, which may exceed what it stored, so formatted kinds
    // are capped at the 63 characters in text. Strings are read from their own memory and need no
    // such cap.
    std::size_t const wanted = std::size_t(length) < sizeof text || kind_ == Kind::String ? std::size_t(length)
                                                                                          : sizeof text - 1;
    std::memcpy(out, source, wanted < room ? wanted : room);
    return wanted;
}

namespace impl {

namespace {

constexpr int LINE_BUFFER_SIZE = 200;
constexpr char LETTERS[7] = {'D', 'I', 'S', 'W', 'E', 'F', 'V'};
constexpr int LAST = LINE_BUFFER_SIZE - 1;  // room for the terminator

bool valid(Level level)
{
    return int(level) >= 0 && int(level) <= 6;
}

// Appends to the buffer while keeping length_ at or below LAST, so the room calculation cannot go
// negative. The start must therefore be at most LAST too.
class LineWriter
{
public:
    LineWriter(char *buffer, int start) : buffer_(buffer), length_(start) {}

    void put(char c) { put(&c, 1); }
    void put(char const *text, std::size_t n)
    {
        std::size_t const room = std::size_t(LAST - length_);
        std::size_t const taken = n < room ? n : room;
        std::memcpy(buffer_ + length_, text, taken);
        length_ += int(taken);
        // Once set, the flag stays set, even if a later empty piece fits.
        cut_ = cut_ || taken < n;
    }
    void put(Value const &value)
    {
        std::size_t const room = std::size_t(LAST - length_);
        std::size_t const wanted = value.format(buffer_ + length_, room);
        std::size_t const taken = wanted < room ? wanted : room;
        length_ += int(taken);
        cut_ = cut_ || taken < wanted;
    }
    void finish()
    {
        if (cut_) {
            // A cut means the buffer is full up to LAST, so the mark replaces the last character
            // and the line keeps 199 characters.
            buffer_[LAST - 1] = '~';
            buffer_[LAST] = '\0';
        } else {
            buffer_[length_] = '\0';
        }
    }

private:
    char *buffer_;
    int length_;
    bool cut_ = false;
};

void build_line(char *buffer, Level level, char const *file, int line, char const *format, Value const *values,
                int count)
{
    char const letter = valid(level) ? LETTERS[int(level)] : '?';
    char const *name = file ? file : "";
    if (char const *slash = std::strrchr(name, '/'))
        name = slash + 1;
    int const prefix = std::snprintf(buffer, LINE_BUFFER_SIZE, "%c|%s:%u|", letter, name, unsigned(line));
    if (prefix < 0) {
        buffer[0] = '\0';
        return;
    }
    // The prefix alone fills the buffer, so no LineWriter is started and the line is marked as cut
    // here.
    if (prefix >= LINE_BUFFER_SIZE) {
        buffer[LAST - 1] = '~';
        buffer[LAST] = '\0';
        return;
    }
    LineWriter writer(buffer, prefix);
    for (char const *c = format ? format : ""; *c; ++c) {
        if (*c != '%') {
            writer.put(*c);
            continue;
        }
        char const next = c[1];
        if (next == '%') {
            writer.put('%');
            ++c;
        } else if (next >= '1' && next <= '9') {
            // "%1" takes values[0]. A placeholder without a matching value is consumed and prints
            // nothing.
            int const index = next - '1';
            if (values && index < count)
                writer.put(values[index]);
            ++c;
        } else {
            // Any other percent sign is kept and the next character is handled normally, so "50%
            // done" and a trailing "%" come out unchanged.
            writer.put('%');
        }
    }
    writer.finish();
}

} // namespace

void log_locally(Level level, unsigned short module, char const *file, int line, char const *format,
                 Value const *values, int count)
{
    (void)module;
    if (!valid(level))
        return;
    char buffer[LINE_BUFFER_SIZE];
    build_line(buffer, level, file, line, format, values, count);
    QMessageLogger logger(file, line, "", "default");
    // Failure maps to critical because Qt's fatal call would end the program.
    switch (level) {
    case Level::Debug:
        // The line is passed as an argument to "%s" so that percent signs in it are not read as
        // format directives.
        logger.debug("%s", buffer);
        break;
    case Level::Info:
    case Level::Success:
    case Level::Verbose:
        logger.info("%s", buffer);
        break;
    case Level::Warning:
    case Level::Error:
        logger.warning("%s", buffer);
        break;
    case Level::Failure:
        logger.critical("%s", buffer);
        break;
    }
}

} // namespace impl
} // namespace log
} // namespace tvsw
