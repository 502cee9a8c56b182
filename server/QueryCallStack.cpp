// The call stack of one request: frames, limits and the walk of the action
// tree.
#include "server/QueryCallStack.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "appfiles/QueryAction.h"
#include "appfiles/ZarvoFile.h"
#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

TActionNode* const kEnd = &TActionNode::EndSentinel;

bool HasNul(const CText& text)
{
    return std::memchr(text.GetString(), '\0', text.GetCharCount()) != nullptr;
}

// True when one '/'-separated component of text is "..".
bool HasParentComponent(const CText& text)
{
    const char* s = text.GetString();
    const uint32_t n = text.GetCharCount();
    // A name without two dots in a row, as nearly every one is, has no such
    // component: it is not walked component by component.
    if (std::string_view(s, n).find("..") == std::string_view::npos)
        return false;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        if (i == n || s[i] == '/' || s[i] == '\\') {
            if (i - start == 2 && s[start] == '.' && s[start + 1] == '.')
                return true;
            start = i + 1;
        }
    }
    return false;
}

// directory becomes the directory of an absolute name, up to and including
// its last '/'. Written in place: the request's own directory keeps its
// block from one request to the next.
void AssignDirectoryOf(const CText& name, CText& directory)
{
    // The last '/', found by one search of the bytes from the end instead of
    // a compare at every place.
    const size_t slash = std::string_view(name.GetString(), name.GetCharCount()).rfind('/');
    if (slash == std::string_view::npos)
        directory = "/";
    else
        directory.AssignBytes(name.GetString(), static_cast<uint32_t>(slash) + 1);
}

CText DirectoryOf(const CText& name)
{
    CText directory;
    AssignDirectoryOf(name, directory);
    return directory;
}

// The file the request's own name stands for, from the document cache;
// null when the name was refused.
TZarvoFile* RequestedFile(TQueryThread* thread, const RequestFileName& request)
    REQUIRES(GetGlobalLock())
{
    if (request.refused)
        return nullptr;
    TQueryApplication* app = thread->Server();
    return app != nullptr ? app->GetApplicationFileByKey(request.cacheKey, request.safeKey, thread)
                          : nullptr;
}

// Fills a frame as it stands (a new one) for file: its names, and its first
// node, the root or target's node, with the errors of a frame that cannot
// run.
void FillFrame(TQueryThread* thread, CallFrame& frame, TZarvoFile* file, const CText& name,
               const CText& directory, const CText& target) REQUIRES(GetGlobalLock())
{
    frame.heldFile = file;
    frame.file = file;
    if (file == nullptr) {
        thread->ReportError(errnum::kAppFileInvalid, &name);
        return;
    }
    frame.fileName = name;
    frame.filePath = directory;
    if (file->GetKind() == kFileKindClass) {
        thread->ReportError(errnum::kClassFileCalledDirectly);
        return;
    }
    TActionNode* root = file->GetActionTree();
    if (root == nullptr) {
        thread->ReportError(errnum::kFileCorruptNotLoaded, &name);
        return;
    }
    frame.previous = root;
    if (target.IsEmpty()) {
        frame.current = root;
        return;
    }
    TActionNode* node = file->FindActionNode(target, nullptr);
    if (node == nullptr || node == kEnd)
        thread->ReportError(errnum::kAppFileInvalid, &target);
    else
        frame.current = node;
}

}  // namespace

bool IsRefusedRequestPath(const CText& name)
{
    if (HasNul(name) || HasParentComponent(name))
        return true;
    // Decoding changes only a name with a '%' in it: any other reads as it
    // stands, and was checked above.
    if (std::memchr(name.GetString(), '%', name.GetCharCount()) == nullptr)
        return false;
    CText decoded(name);
    TEncodeDecode(&decoded).Decode(TEncodeDecode::kUrl);
    return HasNul(decoded) || HasParentComponent(decoded);
}

bool NormalizeRequestPath(CText& name)
{
    if (IsRefusedRequestPath(name))
        return false;
    // Most names have no '\\' at all: the replacing walk is left out for them.
    if (std::memchr(name.GetString(), '\\', name.GetCharCount()) != nullptr)
        name.ReplaceAllExact("\\", "/");
    if (name.IsEmpty() || name.GetString()[0] != '/') {
        CText absolute("/");
        absolute.AppendText(name);
        name = absolute;
    }
    return true;
}

TQueryCallStack::TQueryCallStack(TQueryThread* thread, uint32_t returnDepth, int32_t maxActions)
    : thread_(thread),
      frames_(1),
      capacity_(std::max<uint32_t>(returnDepth, 1)),
      maxActions_(maxActions)
{
}

void RequestFileName::Make(const CText& fileName, TQueryThread* thread)
{
    name = fileName;
    directory.Empty();
    cacheKey.Empty();
    safeKey = false;
    refused = !NormalizeRequestPath(name);
    if (refused)
        return;
    AssignDirectoryOf(name, directory);
    safeKey = TQueryApplication::MakeApplicationFileKey(name, thread, cacheKey);
}

TQueryCallStack::TQueryCallStack(TQueryThread* thread, const CText& fileName,
                                 uint32_t returnDepth, int32_t maxActions)
    : TQueryCallStack(thread, returnDepth, maxActions)
{
    frames_[0] = MakeFrame(fileName, CText(), NameOrigin::Request);
    hasFrame_ = true;
}

TQueryCallStack::TQueryCallStack(TQueryThread* thread, const RequestFileName& request,
                                 uint32_t returnDepth, int32_t maxActions)
    : TQueryCallStack(thread, returnDepth, maxActions)
{
    // Frame 0 is filled where it stands, not made and copied in.
    FillFrame(thread_, frames_[0], RequestedFile(thread_, request), request.name,
              request.directory, CText());
    hasFrame_ = true;
}

TQueryCallStack::~TQueryCallStack()
{
    for (int32_t i = depth_; i >= 0; --i)
        GiveBack(frames_[static_cast<uint32_t>(i)].heldFile);
}

void TQueryCallStack::GiveBack(TZarvoFile*& file)
{
    if (file == nullptr)
        return;
    if (TQueryApplication* app = thread_ != nullptr ? thread_->Server() : nullptr)
        app->ReleaseApplicationFile(file);
    file = nullptr;
}

TQuerySpecification* TQueryCallStack::GetCurrentAction() const
{
    const TActionNode* node = Innermost().current;
    return node != nullptr ? node->Action : nullptr;
}

TZarvoFile* TQueryCallStack::GetCurrentFile() const
{
    const CallFrame& frame = Innermost();
    return frame.heldFile != nullptr ? frame.heldFile : frame.file;
}

void TQueryCallStack::GetCurrentActionName(CText& name) const
{
    if (const TQuerySpecification* action = GetCurrentAction())
        action->GetName(name);
    else
        name.AssignString("NULL");
}

bool TQueryCallStack::PushFrame(const CallFrame& frame)
{
    if (AtLastFrame()) {
        thread_->ReportError(errnum::kReturnDepth);
        return false;
    }
    EnterFrame() = frame;
    hasFrame_ = true;
    return true;
}

CallFrame& TQueryCallStack::EnterFrame()
{
    // Frames are made as the stack first grows to them: most requests never
    // branch with return.
    if (static_cast<size_t>(depth_) + 1 == frames_.size())
        frames_.emplace_back();
    ++depth_;
    return Innermost();
}

CallFrame* TQueryCallStack::PopFrame()
{
    if (depth_ < 1)
        return nullptr;
    Innermost() = CallFrame();
    --depth_;
    return &Innermost();
}

// The request's own path: a literal, never expanded; refused names are not
// looked for at all.
CallFrame TQueryCallStack::MakeRequestFrame(const RequestFileName& request, const CText& target)
{
    return FrameFor(RequestedFile(thread_, request), request.name, request.directory, target);
}

CallFrame TQueryCallStack::MakeFrame(const CText& fileName, const CText& target,
                                     NameOrigin origin)
{
    if (origin == NameOrigin::Request) {
        RequestFileName request;
        request.Make(fileName, thread_);
        return MakeRequestFrame(request, target);
    }
    CText name(fileName);
    CText directory;
    TZarvoFile* file = thread_->LoadApplicationFileRelative(name, directory);
    return FrameFor(file, name, file != nullptr ? DirectoryOf(name) : CText(), target);
}

CallFrame TQueryCallStack::FrameFor(TZarvoFile* file, const CText& name, const CText& directory,
                                    const CText& target)
{
    CallFrame frame;
    FillFrame(thread_, frame, file, name, directory, target);
    return frame;
}

TQuerySpecification* TQueryCallStack::NextAction()
{
    if (!hasFrame_)
        return nullptr;
    if (maxActions_ > 0 && ++steps_ > maxActions_) {
        thread_->ReportError(errnum::kMaxActions);
        return nullptr;
    }
    for (;;) {
        CallFrame& frame = Innermost();
        TQuerySpecification* running = frame.current != nullptr ? frame.current->Action : nullptr;
        if (running == nullptr)
            return nullptr;

        bool returning = false;
        CText fileText;
        CText targetText;
        TActionNode* next =
            running->NextNode(frame.previous, thread_, returning, fileText, targetText);
        bool newFile = false;
        CallFrame branchFrame;
        if (!fileText.IsEmpty()) {
            const TZarvoFile* current = GetCurrentFile();
            if (current != nullptr && current->GetKind() == kFileKindClass) {
                thread_->ReportError(errnum::kBranchNotTopLevel, &targetText);
            } else {
                newFile = true;
                branchFrame = MakeFrame(fileText, targetText, NameOrigin::ApplicationFile);
                const TActionNode* parent = branchFrame.current->Parent;
                if (!targetText.IsEmpty() && parent->Parent != parent)
                    thread_->ReportError(errnum::kBranchNotTopLevel, &targetText);
            }
        }
        if (returning && AtLastFrame())
            thread_->ReportError(errnum::kReturnDepth);
        if (thread_->GetErrorCount() > 0) {
            // A refused step leaves the frames as they were; the file it
            // loaded is given back at once.
            GiveBack(branchFrame.heldFile);
            return nullptr;
        }
        if (next == nullptr)
            next = newFile ? branchFrame.current : kEnd;

        const bool movedUp = next == frame.current->Parent;
        frame.previous = frame.current;
        if (!returning) {
            if ((!fileText.IsEmpty() || !targetText.IsEmpty()) && noReturnMark_ < depth_)
                noReturnMark_ = depth_;
            frame.current = next;
        } else {
            frame.current = frame.current->Parent;
        }

        if (next == kEnd) {
            if (frame.methodFrame) {
                // The method's own call pops the frame; its end step is not
                // one of the request's.
                --steps_;
            } else if (depth_ > 0) {
                GiveBack(frame.heldFile);
                frame = CallFrame();
                --depth_;
            }
            if (noReturnMark_ > depth_)
                Innermost().current = kEnd;
            else
                next = Innermost().current;
        }

        if (returning) {
            const CallFrame& caller = Innermost();
            CallFrame called;
            if (newFile) {
                called = branchFrame;
            } else {
                called.file = caller.file;
                called.fileName = caller.fileName;
                called.filePath = caller.filePath;
                called.previous = caller.current;
                called.current = next;
            }
            EnterFrame() = called;
            next = Innermost().current;
        } else if (newFile) {
            GiveBack(Innermost().heldFile);
            Innermost() = branchFrame;
            next = Innermost().current;
        }

        TQuerySpecification* action = next != nullptr ? next->Action : nullptr;
        if (action == nullptr)
            return nullptr;
        if (action->IsContainer() || action->IsGroup())
            continue;
        if (action->IsLoop())
            return action;
        if (!movedUp)
            return action;
    }
}

// The request's view of its call stack.

TQuerySpecification* TQueryThread::GetCurrentAction()
{
    return callStack != nullptr && callStack->HasFrame() ? callStack->GetCurrentAction()
                                                         : nullptr;
}

TZarvoFile* TQueryThread::GetCurrentAppFile()
{
    return callStack != nullptr && callStack->HasFrame() ? callStack->GetCurrentFile() : nullptr;
}

void TQueryThread::GetCurrentAppFileName(CText& name)
{
    name.Empty();
    if (callStack != nullptr && callStack->HasFrame())
        name = callStack->GetCurrentFileName();
}

void TQueryThread::GetCurrentAppFilePath(CText& path)
{
    path.Empty();
    if (callStack != nullptr && callStack->HasFrame())
        path = callStack->GetCurrentFilePath();
}

void TQueryThread::GetCurrentActionName(CText& name)
{
    name.Empty();
    if (callStack != nullptr && callStack->HasFrame())
        callStack->GetCurrentActionName(name);
}
