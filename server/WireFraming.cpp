/*
 * Cuts outgoing bytes into length-prefixed chunks and puts incoming ones back together. One block
 * serves both directions: reading_ tells which, count_ is the end of its data and position_ the
 * next byte to read. Buffered output must be flushed before a read, and a received chunk must be
 * read to its end, or dropped by Flush, before a write; otherwise the call fails. Begin and End
 * hooks bracket the transfer of each chunk.
 */
#include "server/WireFraming.h"

#include <algorithm>
#include <charconv>
#include <cstring>

NetBase::NetBase() : buffer_(chunk_ + kHeaderSize) {
    std::memset(chunk_, 0, kHeaderSize);
}

NetBase::~NetBase() = default;

int NetBase::ReceiveSome(void* buffer, int minimum, int /*maximum*/) {
    return ReceiveBytes(buffer, minimum) ? minimum : -1;
}

// While writing, the gap between position_ and count_ is unsent output, so it is left out.
int64_t NetBase::BufferedInput() const {
    return (reading_ ? count_ - position_ : 0) + aheadCount_ + ReceivedAhead();
}

bool NetBase::BeginReceive() { return true; }
void NetBase::EndReceive() {}
bool NetBase::BeginSend() { return true; }
void NetBase::EndSend() {}

void NetBase::FormatHeader(char* header, uint32_t count) {
    // The reader looks only at the leading digits; the rest stays zero.
    std::memset(header, 0, kHeaderSize);
    // The range stops one byte short, so a NUL always follows the digits: 300 gives "300" and 13
    // zero bytes.
    std::to_chars(header, header + kHeaderSize - 1, count);
}

void NetBase::PutBuffered(const void* source, int n) {
    std::memcpy(buffer_ + count_, source, static_cast<size_t>(n));
    count_ += n;
    totalWritten_ += n;
}

bool NetBase::ReadAcross(void* buffer, int n) {
    if (!reading_ && position_ < count_) return false;  // unsent output
    reading_ = true;
    if (n < 0) return false;
    char* out = static_cast<char*>(buffer);
    if (count_ - position_ >= n) {
        TakeBuffered(out, n);
        return true;
    }
    int wanted = n;
    // With 4 bytes left and 10 wanted, 4 are taken, a chunk is received and 6 follow. If that
    // receive fails, the 4 stay consumed.
    for (;;) {
        int take = std::min(count_ - position_, wanted);
        if (take > 0) {
            TakeBuffered(out, take);
            out += take;
            wanted -= take;
        }
        if (wanted == 0) return true;
        if (!ReceiveChunk()) return false;
    }
}

bool NetBase::ReceiveChunk() {
    if (!reading_) Flush();
    reading_ = true;
    position_ = 0;
    count_ = 0;
    if (!BeginReceive()) return false;
    // The header lies directly in front of the data area, so one receive
    // takes the header and whatever data has already arrived.
    int have = aheadCount_;
    // The bytes read ahead may already hold the header or even the whole chunk; FillChunk then
    // receives nothing.
    std::memcpy(chunk_, ahead_.data(), static_cast<size_t>(have));
    aheadCount_ = 0;
    if (!FillChunk(have, kHeaderSize)) {
        EndReceive();
        return false;
    }
    // Leading decimal digits within the 16 bytes; anything after them (the
    // NUL and unspecified filler) is ignored.
    uint32_t length = 0;
    int digits = 0;
    // The break keeps length from overflowing: it is at most 32767 before a step, so at most
    // 327679 after it.
    while (digits < kHeaderSize && chunk_[digits] >= '0' && chunk_[digits] <= '9') {
        length = length * 10 + static_cast<uint32_t>(chunk_[digits] - '0');
        ++digits;
        if (length > static_cast<uint32_t>(kMaxChunk)) break;
    }
    if (length == 0 || length > static_cast<uint32_t>(kMaxChunk)) {
        EndReceive();
        return false;
    }
    const int end = kHeaderSize + static_cast<int>(length);
    const bool received = FillChunk(have, end);
    EndReceive();
    // With length 300 the chunk ends at 316; if 500 bytes are in, 184 are kept for the next call.
    if (!received) return false;
    // What came after this chunk is the start of the next one.
    aheadCount_ = have - end;
    std::memcpy(ahead_.data(), chunk_ + end, static_cast<size_t>(aheadCount_));
    count_ = static_cast<int32_t>(length);
    return true;
}

bool NetBase::FillChunk(int& have, int needed) {
    if (have >= needed) return true;
    const int got = ReceiveSome(chunk_ + have, needed - have, static_cast<int>(sizeof chunk_) - have);
    // This also catches the -1 of a failed receive, since the difference is above 0 here.
    if (got < needed - have) return false;
    have += got;
    return true;
}

bool NetBase::Write(const void* buffer, int n) {
    if (reading_) {
        if (position_ != count_) return false;  // part of a chunk unread
        position_ = 0;
        count_ = 0;
    }
    reading_ = false;
    if (n < 0) return false;
    const char* in = static_cast<const char*>(buffer);
    // With 32000 bytes buffered, 767 more still fit; 768 send the buffer first.
    if (n <= kMaxChunk - count_) {
        PutBuffered(in, n);
        return true;
    }
    if (!SendChunk()) return false;
    if (n < kMaxChunk) {
        // Goes whole into the emptied buffer, so a small write never
        // straddles two chunks.
        PutBuffered(in, n);
        return true;
    }
    return SendUnbuffered(in, n);
}

bool NetBase::SendHeaderAndData(const char* header, const char* data, int n) {
    return SendBytes(header, kHeaderSize) && SendBytes(data, n);
}

bool NetBase::SendUnbuffered(const char* source, int n) {
    char header[kHeaderSize];
    // 70000 bytes go out as pieces of 32767, 32767 and 4466.
    while (n > 0) {
        int piece = std::min(n, kMaxChunk);
        if (!BeginSend()) return false;
        FormatHeader(header, static_cast<uint32_t>(piece));
        if (!SendHeaderAndData(header, source, piece)) {
            EndSend();
            return false;
        }
        totalWritten_ += piece;
        EndSend();
        source += piece;
        n -= piece;
    }
    return true;
}

bool NetBase::SendChunk() {
    // An empty buffer sends nothing, because the receiving side refuses a chunk of length 0.
    if (position_ >= count_) return true;
    if (reading_) return false;
    if (!BeginSend()) return false;
    FormatHeader(chunk_, static_cast<uint32_t>(count_));
    if (!SendBytes(chunk_, kHeaderSize + count_)) {
        ok_ = false;
        EndSend();
        return false;
    }
    EndSend();
    position_ = 0;
    count_ = 0;
    return true;
}

bool NetBase::Flush() {
    if (!reading_ && !SendChunk()) return false;
    // While reading, this drops only the current chunk; the bytes in ahead_ remain, so the next
    // chunk starts intact.
    position_ = 0;
    count_ = 0;
    return true;
}
