#include "metatags/RowLoopTags.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ByteCopy.h"
#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "base/Keywords.h"
#include "base/ScopedFlag.h"
#include "base/Text.h"
#include "metatags/BesideLockTags.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/ResultRowTags.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTrie.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// Expands a copy of body for one pass and appends it to out. pass keeps its
// buffer from one pass to the next.
void ExpandPass(TQueryThread* thread, const CText& body, CText& pass, CText* out,
                bool htmlEncode, bool referencesAsText) REQUIRES(GetGlobalLock())
{
    pass.AssignText(body);
    thread->ExpandMetaTags(&pass, kExpandToEnd, kExpandNormal, htmlEncode, referencesAsText,
                           false);
    out->AppendText(pass);
}

// What @EXIT, @BREAK and @CONTINUE asked during a pass; true when the loop
// is to end. @EXIT also drops the text after the loop's own tag and stays
// set for the enclosing texts.
bool EndsLoop(TQueryThread* thread, CTagIterator* tag)
{
    if (thread->exitRequested) {
        tag->CutTextAfterTag();
        return true;
    }
    if (thread->breakRequested) {
        thread->breakRequested = false;
        return true;
    }
    thread->continueRequested = false;
    return false;
}

// Whether the tag the iterator stands on, found to be handled by handler,
// only reads the loop's own row: @COL, @CURROW or @CURCOL, without an
// ENCODING or a date FORMAT (their rules read the request's settings) or a
// tag inside it; with another FORMAT only when formatsAllowed (its rules
// are its own, and it reads a setting only to write a warning).
bool TagReadsOnlyItsRow(const CTagIterator& tag, MetaTagHandler handler, bool formatsAllowed)
{
    if (handler != ColTag && handler != CurRowTag && handler != CurColTag)
        return false;
    // The tag's own '@' is its second byte; any other opens a tag inside.
    if (tag.tagLength < 2 || std::memchr(tag.tagStart + 2, '@', tag.tagLength - 2) != nullptr)
        return false;
    const CText& format = AttributeKeyword(kAttrFORMAT);
    const CText& encoding = AttributeKeyword(kAttrENCODING);
    const char* value = nullptr;
    uint32_t length = 0;
    if (tag.FindAttributeValue(encoding.GetString(), encoding.GetCharCount(), &value, &length))
        return false;
    return !tag.FindAttributeValue(format.GetString(), format.GetCharCount(), &value, &length) ||
           (formatsAllowed && !IsDateTimeFormat(value, length));
}

// Whether every tag of a pass only reads the loop's own row (as
// TagReadsOnlyItsRow tells). The loop walks the request's own copy of the
// array, so such passes reach nothing that another request can change, and
// they report no errors and set no loop flags.
bool PassReadsOnlyItsRow(const CText& body, bool formatsAllowed)
{
    if (std::memchr(body.GetString(), '@', body.GetCharCount()) == nullptr)
        return true;
    CText scanned(body);
    CTagIterator tag(&scanned);
    tag.StartOutput(kExpandToEnd);
    while (tag.NextTag()) {
        if (!TagReadsOnlyItsRow(tag, LookupTagHandler(tag.name), formatsAllowed))
            return false;
        tag.KeepTag();
    }
    return true;
}

// A pass body whose tags are all plain row reads, read once before the
// passes: each pass then appends the text between the tags and the tags'
// values, byte for byte what expanding a copy of the body gives, without
// scanning the body, looking tags up and parsing their attributes once per
// row. The plain reads are @COL with a column number (and FORMAT) and
// @CURROW and @CURCOL, each one that only reads its row (formatsAllowed as
// PassReadsOnlyItsRow takes it): a body that can be read so passes
// PassReadsOnlyItsRow, which then need not scan it again.
class PassPlan {
public:
    // False when a tag of body is not a plain read (the plan is then
    // unusable).
    bool Read(const CText& body, bool formatsAllowed)
    {
        steps_.clear();
        head_.clear();
        body_.assign(body.GetString(), body.GetCharCount());
        formatsAllowed_ = formatsAllowed;
        CText scanned(body);
        CTagIterator tag(&scanned);
        tag.StartOutput(kExpandToEnd);
        const char* const start = scanned.GetString();
        uint32_t literalFrom = 0;
        const CText noOutput;
        while (tag.NextTag()) {
            Step step;
            const MetaTagHandler handler = LookupTagHandler(tag.name);
            if (!TagReadsOnlyItsRow(tag, handler, formatsAllowed))
                return false;
            if (handler == ColTag) {
                // As @COL reads its number; the default (the current column)
                // is left to the tag itself.
                CText number;
                if (!tag.GetAttribute(&AttributeKeyword(kAttrNUM), 1, &number, true))
                    return false;
                step.gives = Gives::Cell;
                step.column = number.ToULong();
                CText format;
                if (tag.GetAttribute(&AttributeKeyword(kAttrFORMAT), 0, &format, true))
                    step.format = std::make_unique<RepeatedFormat>(format);
            } else if (handler == CurRowTag) {
                step.gives = Gives::Row;
            } else if (handler == CurColTag) {
                step.gives = Gives::Column;
            } else {
                return false;
            }
            const auto at = static_cast<uint32_t>(tag.tagStart - start);
            std::string& before = steps_.empty() ? head_ : step.literal;
            before.assign(start + literalFrom, at - literalFrom);
            literalFrom = at + tag.tagLength;
            steps_.push_back(std::move(step));
            // Resumes after the tag, as the expansion does once the tag is
            // replaced.
            tag.ReplaceTag(noOutput);
        }
        tail_.assign(start + literalFrom, scanned.GetCharCount() - literalFrom);
        joint_ = tail_ + head_;
        return true;
    }

    // Whether Read made this plan of the same body, read the same way: a
    // plan depends on nothing else (the tags and their attribute names are
    // fixed at start-up).
    bool IsFor(const CText& body, bool formatsAllowed) const
    {
        return formatsAllowed == formatsAllowed_ &&
               std::string_view(body.GetString(), body.GetCharCount()) == body_;
    }
    size_t BodyLength() const { return body_.size(); }

    // Appends pass number pass (0 for the first) over the row the innermost
    // loop frame has reached, read through row (made once for the loop's
    // passes: they push no frame and leave the array as it is, so the frame
    // it found stays the innermost row frame); htmlEncode as the expansion
    // applies it to each tag's value. cell is scratch kept across passes.
    //
    // The text after one pass's last tag and the text before the next
    // pass's first tag go out together: the first pass is appended whole
    // (the loop sizes its output by it), the second starts with the head
    // alone, each later one with the tail of the pass before and its own
    // head, and AppendLastTail ends the loop.
    //
    // The passes' texts and cells are gathered in staged_ and go to out
    // when it is full, after the first pass and at the loop's end: out is a
    // text of any kind, whose every append checks its room and length and
    // writes a NUL, while a pass has a dozen small pieces. Nothing reads
    // out between two planned passes (they do not stream), and a time-out
    // thrown between them drops out with what is still gathered.
    void AppendPass(TQueryThread* thread, ArrayRowPeek& row, bool htmlEncode, uint64_t pass,
                    CText& cell, CText* out) REQUIRES(GetGlobalLock())
    {
        row.MoveToRow(thread->tagLoopFrames.back().row);
        Staging& staged = staged_;
        staged.To(out);
        staged.Put(pass < 2 ? head_ : joint_);
        for (const Step& step : steps_) {
            // The first step's text is the head; between two tags there is
            // none.
            staged.Put(step.literal);
            switch (step.gives) {
            case Gives::Cell: {
                // An array cell, formatted when asked, is copied from where
                // it is stored (or formatted) unless encoding changes it.
                // FORMAT leaves an empty cell, and one that does not fit the
                // format, as it is.
                const char* bytes = nullptr;
                uint32_t length = 0;
                if (!row.Cell(step.column, bytes, length)) {
                    ReadRowCell(thread, step.column, step.format ? &step.format->Text() : nullptr,
                                "COL", &cell);
                    break;
                }
                // A format writes its cell straight into the room where the
                // room it needs is there; the cell is then taken from there
                // (or left there for the next piece to cover).
                const char* formatted = nullptr;
                uint32_t written = 0;
                char* room = nullptr;
                if (step.format != nullptr && length > 0) {
                    if (step.format->WritesInPlace())
                        room = staged.Room(RepeatedFormat::RoomFor(length));
                    if (room != nullptr) {
                        if (step.format->FormatTo(thread, bytes, length, "COL", room, &written))
                            formatted = room;
                    } else if (step.format->Format(thread, bytes, length, "COL")) {
                        formatted = step.format->Data();
                        written = step.format->Length();
                    }
                }
                if (formatted != nullptr) {
                    bytes = formatted;
                    length = written;
                    // A number format whose own texts the encoding leaves
                    // as they are gives a cell it leaves as it is.
                    if (!htmlEncode || step.format->GivesPlainHtml() ||
                        !NeedsHtmlEntities(bytes, length)) {
                        if (room != nullptr)
                            staged.Advance(length);
                        else
                            staged.Put(bytes, length);
                        continue;
                    }
                } else if (!htmlEncode || !NeedsHtmlEntities(bytes, length)) {
                    staged.Put(bytes, length);
                    continue;
                }
                cell.AssignBytes(bytes, length);
                break;
            }
            case Gives::Row:
                // A number needs no encoding.
                staged.PutNumber(thread->tagLoopFrames.back().row);
                continue;
            case Gives::Column:
                staged.PutNumber(thread->tagLoopFrames.back().column);
                continue;
            }
            if (cell.IsEmpty())
                continue;
            if (htmlEncode)
                TEncodeDecode(&cell).Encode(TEncodeDecode::kHtmlEntities);
            staged.Put(cell.GetString(), cell.GetCharCount());
        }
        // The loop sizes its output by the first pass.
        if (pass == 0) {
            staged.Put(tail_);
            staged.Flush();
        }
    }

    // After passes appended by AppendPass: what is still gathered and the
    // tail the last one left.
    void AppendLastTail(uint64_t passes, CText* out)
    {
        staged_.To(out);
        if (passes > 1)
            staged_.Put(tail_);
        staged_.Flush();
    }

private:
    enum class Gives { Cell, Row, Column };
    struct Step {
        std::string literal;  // the text before the tag (the first step's is head_)
        Gives gives = Gives::Cell;
        uint32_t column = 0;
        std::unique_ptr<RepeatedFormat> format;  // null without FORMAT
    };
    // Bytes gathered in a room of kStagedRoom bytes, which go to out in one
    // append when Flush is called or the room is full. What does not fit
    // goes to out after the bytes gathered before it.
    static constexpr uint32_t kStagedRoom = 512;
    class Staging {
    public:
        Staging() = default;
        Staging(const Staging&) = delete;
        Staging& operator=(const Staging&) = delete;

        // Where the gathered bytes go from now on.
        void To(CText* out) { out_ = out; }

        // length bytes; bytes may be null when length is 0.
        void Put(const char* bytes, uint32_t length)
        {
            if (length > static_cast<uint32_t>(room_ + kStagedRoom - at_)) {
                Flush();
                if (length > kStagedRoom) {
                    out_->AppendBytes(bytes, length);
                    return;
                }
            }
            // Most pieces of a row (a cell, the markup between two cells)
            // are a few bytes.
            CopyBytes(at_, bytes, length);
            at_ += length;
        }
        void Put(const std::string& text) { Put(text.data(), static_cast<uint32_t>(text.size())); }
        // Where the next bytes go, with length bytes of room after it
        // (gathered bytes go to out first when they are not left); null
        // when the room is smaller.
        char* Room(size_t length)
        {
            if (length > kStagedRoom)
                return nullptr;
            if (length > static_cast<size_t>(room_ + kStagedRoom - at_))
                Flush();
            return at_;
        }
        // The length bytes written where Room pointed are put.
        void Advance(uint32_t length) { at_ += length; }
        // As CText::AppendLong writes it, in place: the longest number
        // (a sign and ten digits) fits the room left.
        void PutNumber(int32_t value)
        {
            constexpr uint32_t kLongest = 11;
            if (static_cast<uint32_t>(room_ + kStagedRoom - at_) < kLongest)
                Flush();
            at_ = std::to_chars(at_, room_ + kStagedRoom, value).ptr;
        }
        void Flush()
        {
            if (at_ != room_)
                out_->AppendBytes(room_, static_cast<uint32_t>(at_ - room_));
            at_ = room_;
        }

    private:
        // A table row's worth fits many times over.
        char room_[kStagedRoom];
        char* at_ = room_;
        CText* out_ = nullptr;
    };

    // What Read read.
    std::string body_;
    bool formatsAllowed_ = false;
    std::vector<Step> steps_;
    // The passes being gathered.
    Staging staged_;
    // The texts are kept as plain strings: a pass reads them without the
    // calls a CText's buffer costs.
    std::string head_;   // the text before the first tag (all of it without tags)
    std::string tail_;   // the text after the last tag
    std::string joint_;  // tail_ and head_
};

// The plans a worker's loops read last, kept for its next loops with the
// same bodies: a page's loops have the same bodies on every request, and
// reading one costs as much as several of its passes. A loop takes its plan
// out while it runs (so that no two loops share one) and puts it back at
// its end; one that throws drops it.
class KeptPlans {
public:
    // A plan of body, kept or read now; null when body cannot be read so.
    static std::unique_ptr<PassPlan> Take(const CText& body, bool formatsAllowed)
    {
        for (std::unique_ptr<PassPlan>& slot : State().slots) {
            if (slot != nullptr && slot->IsFor(body, formatsAllowed))
                return std::move(slot);
        }
        auto plan = std::make_unique<PassPlan>();
        if (!plan->Read(body, formatsAllowed))
            return nullptr;
        return plan;
    }
    // Keeps plan in a free slot, else in place of the one kept longest; a
    // plan of a long body is dropped, so that what a worker keeps stays
    // small whatever its pages hold.
    static void Keep(std::unique_ptr<PassPlan> plan)
    {
        if (plan->BodyLength() > kMostKeptBodyBytes)
            return;
        Kept& kept = State();
        for (std::unique_ptr<PassPlan>& slot : kept.slots) {
            if (slot == nullptr) {
                slot = std::move(plan);
                return;
            }
        }
        kept.slots[kept.next] = std::move(plan);
        kept.next = (kept.next + 1) % kSlots;
    }

private:
    // A page has a loop or two, mostly.
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kMostKeptBodyBytes = 16 * 1024;
    struct Kept {
        std::unique_ptr<PassPlan> slots[kSlots];
        std::size_t next = 0;
    };
    static Kept& State()
    {
        thread_local Kept kept;
        return kept;
    }
};

}  // namespace

TagLoop::TagLoop(TQueryThread* request, std::unique_ptr<Array> walked)
    : thread(request), frameIndex(request->tagLoopFrames.size()),
      wasInLoop(request->IsInTagLoop())
{
    thread->tagLoopFrames.emplace_back(std::move(walked));
}

TagLoop::~TagLoop()
{
    // Frames above ours belong to inner loops that have ended already; a
    // time-out thrown inside one of them unwinds it first.
    if (thread->tagLoopFrames.size() > frameIndex)
        thread->tagLoopFrames.resize(frameIndex);
    if (begun && !wasInLoop)
        thread->SetInTagLoop(false);
}

const Array* TagLoop::Walked() const
{
    return thread->tagLoopFrames[frameIndex].array.get();
}

void TagLoop::Begin(const Walk& walk)
{
    begun = true;
    thread->SetInTagLoop(true);
    counter = walk.start;
    stop = walk.stop;
    step = walk.step;
    if (walk.start < walk.stop && walk.step > 0) {
        walks = true;
    } else if (walk.start > walk.stop && walk.step < 0) {
        walks = true;
        ascending = false;
    } else if (walk.start == walk.stop) {
        walks = true;
        step = 1;
    }
    push = untilPush = walk.push;
}

bool TagLoop::InRange() const
{
    if (!walks || (ascending ? counter > stop : counter < stop))
        return false;
    if (const Array* walked = Walked(); walked != nullptr &&
                                        (counter < 0 || counter > walked->GetLastRow()))
        return false;
    thread->tagLoopFrames[frameIndex].row = static_cast<int32_t>(counter);
    return true;
}

void TagLoop::StreamIfDue(CTagIterator* tag, CText* out)
{
    // An inner loop's chunk would overtake the rows its outer loop holds
    // back, so only the outermost loop streams.
    if (!thread->canPushOutput || push == 0 || frameIndex != 0 || --untilPush != 0)
        return;
    thread->SendHttpHeader();
    CText chunk(thread->output);
    tag->AppendTextBeforeTag(&chunk);
    chunk.AppendText(*out);
    thread->FlushOutput(chunk.GetString(), chunk.GetCharCount());
    out->Empty();
    thread->output.Empty();
    tag->CutTextBeforeTag();
    untilPush = push;
}

void TagLoop::ReserveForPasses(CText* out) const
{
    constexpr uint64_t kMostReserved = 4u << 20;
    const uint64_t pass = out->GetCharCount();
    if (push != 0 || pass == 0 || step == 0)
        return;
    int64_t left = (stop - counter) / step;
    if (const Array* walked = Walked(); walked != nullptr && ascending)
        left = std::min<int64_t>(left, (walked->GetLastRow() - counter) / step);
    if (left <= 0)
        return;
    const uint64_t wanted = std::min(pass * (static_cast<uint64_t>(left) + 1) + 1, kMostReserved);
    if (wanted > out->GetCapacity())
        out->SetCapacity(static_cast<uint32_t>(wanted));
}

void TagLoop::Advance(bool outsideLock)
{
    // Without the lock there is no yield to pass: only the time-out is
    // looked at.
    if (outsideLock)
        thread->StopWhenTimedOutInLoop();
    else
        thread->CheckPoint();
    counter += step;
}

TagLoop::Walk TagLoop::ReadWalk(CTagIterator* tag, TQueryThread* thread, int32_t stopWhenAbsent) REQUIRES(GetGlobalLock())
{
    CText text;
    Walk walk;
    if (ReadExpandedAttribute(tag, thread, kAttrSTART, 0, &text))
        walk.start = ReadDecimalOr(text, 0);
    ReadExpandedAttribute(tag, thread, kAttrSTOP, 0, &text);
    walk.stop = text.IsEmpty() ? stopWhenAbsent : ReadDecimalOr(text, 0);
    if (ReadExpandedAttribute(tag, thread, kAttrSTEP, 0, &text))
        walk.step = ReadDecimalOr(text, 0);
    ReadExpandedAttribute(tag, thread, kAttrPUSH, 0, &text);
    walk.push = text.ToULong();
    return walk;
}

void TagLoop::Run(CTagIterator* tag, CText& body, const Walk& walk, bool encodeRows,
                  bool referencesAsText, bool endOnError, CText* out)
{
    thread->ExpandMetaTags(&body, kExpandToEnd, kExpandRestricted, false, false, false);
    out->Empty();
    Begin(walk);
    // Errors the request had before the loop are not the loop's: on an error
    // page they would end every loop after its first pass.
    const uint32_t errorsBefore = thread->GetErrorCount();
    // Passes that only read their row run while the other requests hold the
    // lock (when a processor is spare for them).
    std::optional<SpareProcessorGap> gap;
    // Without logging a format has nothing to warn about: its rules need no
    // setting then.
    const bool quiet = thread->GetLoggingLevel() <= 0;
    // The plan gives what the expansion gives while the loop's own frame is
    // the innermost row frame, the nesting limit leaves the passes expanded,
    // and no header is being made (its rules keep line breaks out of tag
    // values). A body it reads only reads its row.
    std::unique_ptr<PassPlan> plan;
    if (push == 0 && Walked() != nullptr && !thread->expandingHeader && !ExpansionDepthReached())
        plan = KeptPlans::Take(body, quiet);
    const bool planned = plan != nullptr;
    // The expanded passes' room; a planned loop expands none.
    CText pass = planned ? CText() : CText::WithCapacity(body.GetCharCount());
    if (planned || (push == 0 && PassReadsOnlyItsRow(body, quiet))) {
        // Inside the page's run the lock is given up already.
        if (!RunsBesideLock(*thread))
            gap.emplace();
    } else {
        // A loop the page's run vouched for may have more in its body.
        TakeLockBackFromRun(*thread);
    }
    const bool outsideLock = (gap.has_value() && gap->IsOpen()) || RunsBesideLock(*thread);
    // A warning would read the logging level, a setting, beside the lock.
    const ScopedFlag quietFormats(thread->formatWarningsOff, outsideLock);
    CText cell;
    // What a planned pass reads its cells through.
    ArrayRowPeek row(thread);
    uint64_t passes = 0;
    while (InRange()) {
        if (planned)
            plan->AppendPass(thread, row, encodeRows, passes, cell, out);
        else
            ExpandPass(thread, body, pass, out, encodeRows, referencesAsText);
        if (passes++ == 0)
            ReserveForPasses(out);
        // Most loops never stream: they skip the call.
        if (push != 0)
            StreamIfDue(tag, out);
        if (endOnError && thread->GetErrorCount() > errorsBefore) {
            tag->CutTextAfterTag();
            break;
        }
        if (EndsLoop(thread, tag))
            break;
        Advance(outsideLock);
    }
    if (planned) {
        plan->AppendLastTail(passes, out);
        KeptPlans::Keep(std::move(plan));
    }
}

bool RowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;

    CText arrayName;
    if (!ReadExpandedAttribute(tag, thread, kAttrARRAY, 0, &arrayName))
        arrayName.AssignText(ResultSetName());
    CText scope;
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    if (arrayName.IsEmpty())
        return true;
    std::unique_ptr<Variable> found = thread->LookupVariable(arrayName, scope);
    if (!IsArray(found.get()))
        return true;

    TagLoop loop(thread, std::unique_ptr<Array>(static_cast<Array*>(found.release())));
    const TagLoop::Walk walk = TagLoop::ReadWalk(tag, thread, loop.Walked()->GetLastRow());
    loop.Run(tag, body, walk, true, *referencesAsText, false, out);
    // The rows were encoded as each pass was expanded.
    *htmlEncode = false;
    return true;
}

bool ColsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    std::vector<TagLoopFrame>& frames = thread->tagLoopFrames;
    if (frames.empty() || frames.back().array == nullptr) {
        thread->ReportError(errnum::kBadRowsLoop);
        return false;
    }
    out->Empty();
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;

    const std::size_t index = frames.size() - 1;
    const uint32_t lastColumn = static_cast<uint32_t>(frames[index].array->GetLastCol());
    const bool wasInLoop = thread->IsInTagLoop();
    thread->SetInTagLoop(true);
    CText pass = CText::WithCapacity(body.GetCharCount());
    for (frames[index].column = 1; static_cast<uint32_t>(frames[index].column) <= lastColumn;
         ++frames[index].column) {
        ExpandPass(thread, body, pass, out, false, *referencesAsText);
        if (EndsLoop(thread, tag))
            break;
    }
    *htmlEncode = false;
    if (!wasInLoop)
        thread->SetInTagLoop(false);
    return true;
}
