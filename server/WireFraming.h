#pragma once
// Chunk framing of the CGI wire protocol.
//
// The connection to the forwarding program is a byte stream cut into chunks:
// a 16-byte header holding the data length as decimal digits and a NUL, then
// 1 to 32767 data bytes. NetBase hides the chunks and offers a buffered byte
// stream in both directions (Read/Unread/Write/Flush). It knows nothing of
// sockets: ReceiveBytes and SendBytes move the bytes, the connection class
// binds them to its transport.
//
// The stream is half-duplex in turns: a whole message is written and flushed,
// then the answer is read.

#include <array>
#include <cstdint>
#include <cstring>

class NetBase {
public:
    static constexpr int kHeaderSize = 16;
    static constexpr int kMaxChunk = 32767;

    NetBase();
    virtual ~NetBase();

    NetBase(const NetBase&) = delete;
    NetBase& operator=(const NetBase&) = delete;

    // Copies the next n bytes of the incoming stream into buffer, receiving
    // further chunks as needed. n = 0 succeeds at once; a negative n fails.
    bool Read(void* buffer, int n)
    {
        // A message's fields are a few bytes each, mostly in the chunk at
        // hand: those are a plain copy, here.
        if (reading_ && n >= 0 && count_ - position_ >= n) {
            TakeBuffered(buffer, n);
            return true;
        }
        return ReadAcross(buffer, n);
    }
    // The next n bytes where they lie, taken as Read takes them, when the
    // current chunk holds them all already; null, nothing taken, otherwise.
    // The bytes stay where they are until the next chunk is received or the
    // stream turns to writing: a field that is parsed, or a text that is
    // copied elsewhere anyway, need not be copied out first.
    const char* TakeInPlace(int n)
    {
        if (!reading_ || n < 0 || count_ - position_ < n)
            return nullptr;
        const char* at = buffer_ + position_;
        position_ += n;
        totalRead_ += n;
        return at;
    }
    // Bytes of the current chunk not read yet (none while writing).
    int BufferedInChunk() const { return reading_ ? count_ - position_ : 0; }
    // Gives the last n bytes back to the stream; works only within the
    // current chunk.
    bool Unread(int n)
    {
        if (!reading_ && position_ < count_)
            return false;
        reading_ = true;
        if (n < 0 || position_ < n)
            return false;
        position_ -= n;
        totalRead_ -= n;
        return true;
    }
    // Appends n bytes to the outgoing stream.
    bool Write(const void* buffer, int n);
    // Writing: sends the buffered bytes as one chunk. Reading: discards the
    // rest of the current chunk.
    bool Flush();

    bool IsOk() const { return ok_; }
    int64_t TotalRead() const { return totalRead_; }
    int64_t TotalWritten() const { return totalWritten_; }

protected:
    // Receive exactly n bytes from the connection.
    virtual bool ReceiveBytes(void* buffer, int n) = 0;
    // Receive at least minimum and at most maximum bytes, whatever has
    // arrived once the minimum is there; the count, or -1 on failure. A
    // transport that can take what is waiting without blocking overrides it,
    // so a chunk's header and data come in one call; by default it receives
    // exactly the minimum.
    virtual int ReceiveSome(void* buffer, int minimum, int maximum);
    // Send exactly n bytes.
    virtual bool SendBytes(const void* buffer, int n) = 0;
    // Send a chunk's header (kHeaderSize bytes), then its n data bytes. A
    // transport that can send both in one call overrides it, so a large
    // output costs one call a chunk; by default two SendBytes.
    virtual bool SendHeaderAndData(const char* header, const char* data, int n);
    // Bytes the transport has already received and not yet handed over
    // (they will come without waiting).
    virtual int64_t ReceivedAhead() const { return 0; }
    // Incoming bytes that are here already: the rest of the current chunk,
    // what was read past it, and ReceivedAhead.
    int64_t BufferedInput() const;
    // Called before each chunk is received.
    virtual bool BeginReceive();
    // Called after each chunk was received, also after a failure.
    virtual void EndReceive();
    // Called before each chunk is sent.
    virtual bool BeginSend();
    // Called after each chunk was sent, also after a failure.
    virtual void EndSend();

    void SetNotOk() { ok_ = false; }
    // n data bytes of the incoming stream were read around the stream (a
    // message taken from where its chunks lie in memory), for TotalRead.
    void CountRead(int64_t n) { totalRead_ += n; }

private:
    // Read beyond the bytes of the current chunk (or before reading began).
    bool ReadAcross(void* buffer, int n);
    bool ReceiveChunk();
    // Fills the chunk block up to at least `needed` bytes, taking the bytes
    // read ahead first; false when the receive fails.
    bool FillChunk(int& have, int needed);
    bool SendChunk();
    void TakeBuffered(void* destination, int n)
    {
        std::memcpy(destination, buffer_ + position_, static_cast<size_t>(n));
        position_ += n;
        totalRead_ += n;
    }
    void PutBuffered(const void* source, int n);
    bool SendUnbuffered(const char* source, int n);
    static void FormatHeader(char* header, uint32_t count);

    bool ok_ = true;
    char* buffer_;  // data area: chunk_ + kHeaderSize
    // Header and data lie in one block so that a buffered chunk goes out in
    // a single send.
    char chunk_[kHeaderSize + kMaxChunk];
    // Bytes received past the end of the current chunk (the peer sent the
    // next one already); the next ReceiveChunk starts with them.
    std::array<char, kHeaderSize + kMaxChunk> ahead_;
    int aheadCount_ = 0;
    bool reading_ = false;
    int32_t position_ = 0;
    int32_t count_ = 0;
    // 64 bits so that a long-lived connection cannot overflow them.
    int64_t totalRead_ = 0;
    int64_t totalWritten_ = 0;
};
