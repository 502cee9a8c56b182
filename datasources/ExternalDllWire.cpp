// Frames between the External DLL data source and its host process.

#include "datasources/ExternalDllWire.h"

#include <cstring>

namespace extdllwire {

namespace {

// Copies the value's bytes in the machine's own order. T has to be a plain fixed-size type,
// because the reader takes back exactly sizeof(T) bytes.
template <class T>
void Put(std::string& out, T value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

void PutText(std::string& out, std::string_view text)
{
    Put(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Writes the body length in front of the body appended since start.
void CloseFrame(std::string& out, size_t start)
{
    // The length counts the kind byte and the fields but not itself. A load with a 5-byte path has
    // a body of 1 + 4 + 5 = 10 bytes, and the whole frame takes 14.
    const auto length = static_cast<uint32_t>(out.size() - start - sizeof(uint32_t));
    std::memcpy(out.data() + start, &length, sizeof length);
}

// Reserves the length field with a zero that CloseFrame overwrites. The start is handed back as an
// offset, since a pointer would dangle once the string grows and moves.
size_t OpenFrame(std::string& out, Kind kind)
{
    const size_t start = out.size();
    Put(out, uint32_t{0});
    Put(out, static_cast<uint8_t>(kind));
    return start;
}

// Reads the fields of one body; every read checks what is left.
class BodyReader {
public:
    // Holds a view and copies nothing, so the buffer behind the body must stay unchanged while the
    // reader is in use.
    explicit BodyReader(std::string_view body) : rest_(body) {}

    template <class T>
    bool Get(T& value)
    {
        if (rest_.size() < sizeof value)
            return false;
        std::memcpy(&value, rest_.data(), sizeof value);
        rest_.remove_prefix(sizeof value);
        return true;
    }
    bool GetText(std::string& text)
    {
        uint32_t size = 0;
        // The announced size is checked against the bytes that are really there before anything is
        // copied, so a wrong size cannot read past the body or cause a large allocation.
        if (!Get(size) || size > rest_.size())
            return false;
        text.assign(rest_.data(), size);
        rest_.remove_prefix(size);
        return true;
    }
    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The body of the first frame and its kind, when the buffer holds it whole.
Parse FrontBody(const std::string& buffer, std::string_view& body, uint8_t& kind)
{
    uint32_t length = 0;
    if (buffer.size() < sizeof length)
        return Parse::kIncomplete;
    std::memcpy(&length, buffer.data(), sizeof length);
    // A body has at least its kind byte, which is read below. A length above the limit is rejected
    // at once, because waiting for the rest would let the buffer grow without end.
    if (length == 0 || length > kMaxFrame)
        return Parse::kMalformed;
    // The subtraction cannot wrap, as the buffer is known to hold the four length bytes.
    if (buffer.size() - sizeof length < length)
        return Parse::kIncomplete;
    body = std::string_view(buffer.data() + sizeof length, length);
    kind = static_cast<uint8_t>(body[0]);
    return Parse::kComplete;
}

void DropFront(std::string& buffer, std::string_view body)
{
    // The body is a view into this buffer. Its size is taken before the erase, and the view must
    // not be used afterwards.
    buffer.erase(0, sizeof(uint32_t) + body.size());
}

}  // namespace

void AppendLoad(std::string& out, std::string_view path)
{
    const size_t start = OpenFrame(out, kLoad);
    PutText(out, path);
    CloseFrame(out, start);
}

void AppendCall(std::string& out, int32_t operation, int32_t row, int32_t column,
                uint32_t columnSize, const std::vector<std::string>& values,
                const std::vector<bool>& present)
{
    const size_t start = OpenFrame(out, kCall);
    Put(out, operation);
    Put(out, row);
    Put(out, column);
    Put(out, columnSize);
    Put(out, static_cast<uint32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // A present list shorter than values counts as false for the values it does not cover.
        const bool given = i < present.size() && present[i];
        Put(out, static_cast<uint8_t>(given ? 1 : 0));
        // An absent value still writes an empty text, so the reader finds the same two fields for
        // each value.
        PutText(out, given ? std::string_view(values[i]) : std::string_view());
    }
    CloseFrame(out, start);
}

void AppendQuit(std::string& out)
{
    // A quit has no fields: its length is 1 and its body is the kind byte alone.
    CloseFrame(out, OpenFrame(out, kQuit));
}

void AppendReply(std::string& out, const Reply& reply)
{
    const size_t start = OpenFrame(out, kReply);
    Put(out, reply.result);
    Put(out, reply.length);
    PutText(out, reply.bytes);
    CloseFrame(out, start);
}

Parse TakeReply(std::string& buffer, uint32_t columnSize, Reply& reply)
{
    std::string_view body;
    uint8_t kind = 0;
    const Parse front = FrontBody(buffer, body, kind);
    if (front != Parse::kComplete)
        return front;
    BodyReader reader(body.substr(1));
    Reply read;
    // Bytes left over after the last field make the frame malformed, just as missing ones do. The
    // size check keeps the reply within the column buffer that the call named.
    if (kind != kReply || !reader.Get(read.result) ||
        !reader.Get(read.length) || !reader.GetText(read.bytes) || !reader.AtEnd() ||
        read.bytes.size() > columnSize)
        return Parse::kMalformed;
    // The caller's reply is changed only after the whole frame has passed. Its bytes are a copy,
    // so dropping the frame does not touch them.
    reply = std::move(read);
    DropFront(buffer, body);
    return Parse::kComplete;
}

Parse TakeRequest(std::string& buffer, Request& request)
{
    std::string_view body;
    uint8_t kind = 0;
    const Parse front = FrontBody(buffer, body, kind);
    if (front != Parse::kComplete)
        return front;
    BodyReader reader(body.substr(1));
    Request read;
    read.kind = static_cast<Kind>(kind);
    bool ok = false;
    switch (kind) {
    case kLoad: ok = reader.GetText(read.path); break;
    case kQuit: ok = true; break;
    case kCall: {
        uint32_t count = 0;
        ok = reader.Get(read.operation) && reader.Get(read.row) && reader.Get(read.column) &&
             reader.Get(read.columnSize) && reader.Get(count);
        // The count is not used to reserve memory. The loop ends at the first value the body
        // cannot supply, so a huge count costs no more than the bytes received.
        for (uint32_t i = 0; ok && i < count; ++i) {
            uint8_t given = 0;
            std::string value;
            ok = reader.Get(given) && reader.GetText(value);
            read.values.push_back(std::move(value));
            read.present.push_back(given != 0);
        }
        break;
    }
    // An unknown kind, or a reply sent to the host's side, leaves ok false and is malformed.
    default: break;
    }
    if (!ok || !reader.AtEnd())
        return Parse::kMalformed;
    request = std::move(read);
    DropFront(buffer, body);
    return Parse::kComplete;
}

}  // namespace extdllwire
