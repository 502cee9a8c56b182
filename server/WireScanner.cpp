#include "server/WireScanner.h"

#include <algorithm>
#include <cstring>

#include "server/WireFraming.h"

namespace {

constexpr int kNumberField = 16;
constexpr int kMarker = 4;
constexpr int kMaxIntegerText = 31;

}  // namespace

WireMessageScanner::WireMessageScanner(Shape shape, const WireLimits& limits) : shape_(shape), limits_(limits)
{
    // Texts that lie in one piece are the rule; the first that does not
    // turns this off.
    layout_.usable = shape == Shape::kRequest;
}

const WireRequestLayout& WireMessageScanner::TakeLayout()
{
    if (state_ != State::kComplete)
        layout_.usable = false;
    return layout_;
}

size_t WireMessageScanner::Feed(const char* data, size_t n)
{
    feedStart_ = data;
    size_t used = Scan(data, n);
    fed_ += used;
    if (state_ == State::kComplete) {
        layout_.end = fed_;
        layout_.chunks = chunkSerial_;
    }
    return used;
}

size_t WireMessageScanner::Scan(const char* data, size_t n)
{
    size_t used = 0;
    while (used < n && state_ == State::kMore) {
        if (chunkLeft_ == 0) {
            // A chunk header: its leading digits give 1 to 32767 data bytes.
            const size_t take = std::min<size_t>(n - used, static_cast<size_t>(kNumberField - headerHave_));
            std::memcpy(header_ + headerHave_, data + used, take);
            headerHave_ += static_cast<int>(take);
            used += take;
            if (headerHave_ < kNumberField)
                break;
            headerHave_ = 0;
            uint32_t length = 0;
            for (int i = 0; i < kNumberField && header_[i] >= '0' && header_[i] <= '9'; ++i) {
                length = length * 10 + static_cast<uint32_t>(header_[i] - '0');
                if (length > static_cast<uint32_t>(NetBase::kMaxChunk))
                    break;
            }
            if (length == 0 || length > static_cast<uint32_t>(NetBase::kMaxChunk)) {
                Fail();
                break;
            }
            chunkLeft_ = static_cast<int32_t>(length);
            ++chunkSerial_;
            continue;
        }
        const size_t available = std::min<size_t>(n - used, static_cast<size_t>(chunkLeft_));
        const size_t taken = ConsumeData(data + used, available);
        used += taken;
        chunkLeft_ -= static_cast<int32_t>(taken);
        // The reader takes whole chunks, so the chunk holding the end marker
        // must have arrived in full.
        if (state_ == State::kMore && step_ == Step::kChunkRest && chunkLeft_ == 0)
            state_ = State::kComplete;
    }
    return used;
}

size_t WireMessageScanner::ConsumeData(const char* data, size_t n)
{
    size_t used = 0;
    while (used < n && state_ == State::kMore) {
        if (step_ == Step::kChunkRest) {
            // Bytes after the end marker in its chunk stay in the reader's
            // stream: only the stream reader knows what they do there.
            layout_.usable = false;
            return n;
        }
        if (step_ == Step::kPayload) {
            const size_t skip = static_cast<size_t>(std::min<int64_t>(payloadLeft_, static_cast<int64_t>(n - used)));
            if (!payloadPlaced_ && layout_.usable) {
                payloadPlaced_ = true;
                layout_.items[layout_.count - 1].offset = fed_ + static_cast<uint64_t>(data + used - feedStart_);
            }
            // A payload that goes on in the next piece or chunk is not in
            // one place.
            if (skip < static_cast<size_t>(payloadLeft_))
                layout_.usable = false;
            payloadLeft_ -= static_cast<int64_t>(skip);
            used += skip;
            if (payloadLeft_ == 0)
                AfterItem();
            continue;
        }
        // A body, name or value whose two lengths lie whole in the data is
        // taken in one step; its payload then goes by the payload step.
        if (step_ == Step::kLengthField && tokenHave_ == 0 && item_ != Item::kShort &&
            n - used >= static_cast<size_t>(kNumberField + kMaxIntegerText)) {
            used += ScanItemInPlace(data + used, n - used);
            continue;
        }
        if (step_ == Step::kPeekEnd && tokenHave_ == 0) {
            peekSerial_ = chunkSerial_;
            // A peek that lies whole in the data looks at the four bytes
            // where they are and, at a pair, leaves them there: they open
            // the name's length field, which is then read in place too.
            if (n - used >= static_cast<size_t>(kMarker)) {
                if (std::memcmp(data + used, "END!", kMarker) == 0) {
                    used += kMarker;
                    step_ = Step::kChunkRest;
                } else if (!StartPair()) {
                    return used;
                }
                continue;
            }
        }
        // A field that lies whole in the data is read where it is.
        if (tokenHave_ == 0 && n - used >= static_cast<size_t>(tokenNeed_)) {
            tokenHave_ = tokenNeed_;
            used += static_cast<size_t>(tokenNeed_);
            FieldDone(data + used - tokenNeed_);
            continue;
        }
        const size_t take = std::min<size_t>(n - used, static_cast<size_t>(tokenNeed_ - tokenHave_));
        std::memcpy(token_ + tokenHave_, data + used, take);
        tokenHave_ += static_cast<int>(take);
        used += take;
        if (tokenHave_ == tokenNeed_)
            FieldDone(token_);
    }
    return used;
}

size_t WireMessageScanner::ScanItemInPlace(const char* data, size_t n)
{
    uint32_t digits = 0;
    if (!LengthOfText(data, kNumberField, digits)) {
        Fail();
        return kNumberField;
    }
    const size_t lengths = kNumberField + digits;
    int64_t value = 0;
    if (!wire::ParseSigned(data + kNumberField, digits, INT32_MIN, INT32_MAX, value)) {
        Fail();
        return lengths;
    }
    if (!StartPayload(value) || step_ != Step::kPayload)
        return lengths;
    // A payload that lies whole in the data, as most do, is passed over
    // here; the rest of one by the loop's payload step.
    if (n - lengths < static_cast<size_t>(payloadLeft_))
        return lengths;
    if (layout_.usable)
        layout_.items[layout_.count - 1].offset = fed_ + static_cast<uint64_t>(data + lengths - feedStart_);
    const size_t used = lengths + static_cast<size_t>(payloadLeft_);
    payloadLeft_ = 0;
    AfterItem();
    return used;
}

bool WireMessageScanner::LengthOfText(const char* field, size_t length, uint32_t& digits)
{
    // A text of no characters does not parse either.
    return wire::ParseUnsigned(field, length, digits) && digits != 0 && digits <= kMaxIntegerText;
}

bool WireMessageScanner::StartPayload(int64_t value)
{
    if (layout_.usable) {
        if (layout_.count < WireRequestLayout::kMostItems)
            layout_.items[layout_.count++] = {0, static_cast<int32_t>(value)};
        else
            layout_.usable = false;
    }
    if (value <= 0) {
        AfterItem();
        return true;
    }
    const int64_t most = item_ == Item::kBody ? limits_.maxBodyBytes : limits_.maxValueBytes;
    if (value > most || value > limits_.maxRequestBytes - payload_) {
        Fail();
        return false;
    }
    payload_ += value;
    payloadLeft_ = value;
    payloadPlaced_ = false;
    step_ = Step::kPayload;
    return true;
}

void WireMessageScanner::StartInteger(Item item)
{
    item_ = item;
    step_ = Step::kLengthField;
    tokenHave_ = 0;
    tokenNeed_ = kNumberField;
}

void WireMessageScanner::AfterItem()
{
    tokenHave_ = 0;
    if (item_ == Item::kName) {
        StartInteger(Item::kValue);
        return;
    }
    step_ = Step::kPeekEnd;
    tokenNeed_ = kMarker;
}

bool WireMessageScanner::StartPair()
{
    if (pairs_ >= limits_.maxPairs) {
        Fail();
        return false;
    }
    ++pairs_;
    item_ = Item::kName;
    step_ = Step::kLengthField;
    tokenNeed_ = kNumberField;
    return true;
}

void WireMessageScanner::FieldDone(const char* field)
{
    const size_t length = static_cast<size_t>(tokenHave_);
    uint32_t number = 0;
    switch (step_) {
    case Step::kStartMarker:
        if (std::memcmp(field, "DRIP", kMarker) != 0)
            return Fail();
        step_ = Step::kCode;
        tokenHave_ = 0;
        tokenNeed_ = kNumberField;
        return;
    case Step::kCode:
        if (!wire::ParseUnsigned(field, length, number))
            return Fail();
        if (shape_ == Shape::kReply)
            return StartInteger(Item::kShort);
        if (number != Drip::kRequest)
            return Fail();
        step_ = Step::kNumber;
        tokenHave_ = 0;
        return;
    case Step::kNumber:
        if (!wire::ParseUnsigned(field, length, number))
            return Fail();
        layout_.number = number;
        return StartInteger(Item::kBody);
    case Step::kLengthField:
        if (!LengthOfText(field, length, number))
            return Fail();
        step_ = Step::kLengthText;
        tokenHave_ = 0;
        tokenNeed_ = static_cast<int>(number);
        return;
    case Step::kLengthText: {
        int64_t value = 0;
        if (item_ == Item::kShort) {
            if (!wire::ParseSigned(field, length, INT16_MIN, INT16_MAX, value))
                return Fail();
            step_ = Step::kEndMarker;
            tokenHave_ = 0;
            tokenNeed_ = kMarker;
            return;
        }
        if (!wire::ParseSigned(field, length, INT32_MIN, INT32_MAX, value))
            return Fail();
        StartPayload(value);
        return;
    }
    case Step::kPeekEnd:
        // The reader hands the four bytes back, which works only within one
        // chunk.
        if (peekSerial_ != chunkSerial_)
            return Fail();
        if (std::memcmp(field, "END!", kMarker) == 0) {
            step_ = Step::kChunkRest;
            return;
        }
        // The four bytes, gathered in token_ (a peek lying whole in the
        // data is looked at where it is, before FieldDone), open the name's
        // length field.
        StartPair();
        return;
    case Step::kEndMarker:
        if (std::memcmp(field, "END!", kMarker) != 0)
            return Fail();
        step_ = Step::kChunkRest;
        return;
    case Step::kPayload:
    case Step::kChunkRest:
        return;
    }
}
