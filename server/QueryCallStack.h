// TQueryCallStack: the call stack of one request. Its frames say which
// application or class file runs and which node of that file's action tree
// is current; NextAction walks the tree by asking each action for its next
// node, follows Branch actions into the same or another file (with or
// without return), and keeps the request's two limits: returnDepth frames
// and maxActions steps.
//
// Ownership: the stack belongs to its request (TQueryThread::callStack) and
// is used only by that request's worker under the process-wide lock. A
// frame's heldFile is one use of a file counted by the server object
// (TQueryApplication::GetApplicationFile); the stack gives it back when the
// frame ends or the stack is deleted. PopFrame does not give it back: the
// caller that pushed a frame owns what it holds. Nodes and actions belong to
// the files and are only read.
#pragma once

#include <cstdint>
#include <deque>

#include "appfiles/ActionNode.h"
#include "base/Text.h"
#include "threads/Threads.h"

class TQuerySpecification;
class TQueryThread;
class TZarvoFile;

struct CallFrame {
    // The file whose use this frame holds; null for frames that run in their
    // caller's file.
    TZarvoFile* heldFile = nullptr;
    // The file whose actions run in this frame.
    TZarvoFile* file = nullptr;
    // The file name as requested, starting with "/", and its directory up
    // to and including the last "/".
    CText fileName;
    CText filePath;
    bool methodFrame = false;
    TActionNode* current = &TActionNode::EndSentinel;
    TActionNode* previous = &TActionNode::EndSentinel;
};

// The request's own file name as frame 0 needs it, worked out from the name
// and the request's own fields alone: the name as NormalizeRequestPath
// leaves it (as given when refused), its directory up to and including the
// last "/", and the document cache's key
// (TQueryApplication::MakeApplicationFileKey). It touches no shared state,
// so Run makes it before the process-wide lock is taken.
struct RequestFileName {
    CText name;
    CText directory;
    CText cacheKey;
    bool refused = true;   // NormalizeRequestPath refused the name
    bool safeKey = false;  // the key stays within the document directory
    void Make(const CText& fileName, TQueryThread* thread);
};

class TQueryCallStack {
public:
    // Where a file name comes from: the request's own path is a literal
    // (never tag-expanded); names written in application files (Branch
    // targets) have their meta tags expanded first.
    enum class NameOrigin { Request, ApplicationFile };

    // Builds frame 0 for the request's own file name (see MakeFrame);
    // failures are the request's error records.
    TQueryCallStack(TQueryThread* thread, const CText& fileName, uint32_t returnDepth,
                    int32_t maxActions);
    // The same for the name made already.
    TQueryCallStack(TQueryThread* thread, const RequestFileName& request, uint32_t returnDepth,
                    int32_t maxActions);
    // No frame: for class-method calls made outside a request.
    TQueryCallStack(TQueryThread* thread, uint32_t returnDepth, int32_t maxActions);
    // Gives back every held file, innermost frame first.
    ~TQueryCallStack();
    TQueryCallStack(const TQueryCallStack&) = delete;
    TQueryCallStack& operator=(const TQueryCallStack&) = delete;

    // The action of the innermost frame's current node; null at the end.
    TQuerySpecification* GetCurrentAction() const;
    // The innermost frame's held file, else its file.
    TZarvoFile* GetCurrentFile() const;
    // The current action's name, "NULL" when there is none.
    void GetCurrentActionName(CText& name) const;
    const CText& GetCurrentFileName() const { return Innermost().fileName; }
    const CText& GetCurrentFilePath() const { return Innermost().filePath; }
    int32_t GetDepth() const { return depth_; }
    int32_t GetSteps() const { return steps_; }
    bool HasFrame() const { return hasFrame_; }
    // Frame index, 0 (outermost) to GetDepth() (innermost); valid until the
    // stack next changes.
    const CallFrame& FrameAt(int32_t index) const { return frames_[static_cast<uint32_t>(index)]; }

    // Adds frame as the innermost one; at the last frame -502 is reported
    // and nothing changes (false).
    bool PushFrame(const CallFrame& frame) REQUIRES(GetGlobalLock());
    // Drops the innermost frame (its held file stays held) and returns the
    // new innermost one; null at frame 0.
    CallFrame* PopFrame();
    // A frame for fileName positioned on the action named target (the root
    // when target is empty). Failures are reported (-3 missing file or
    // action, -507 class file, -503 no action tree) and give a frame whose
    // current node is the end node.
    CallFrame MakeFrame(const CText& fileName, const CText& target, NameOrigin origin) REQUIRES(GetGlobalLock());
    // Moves to the next action to run and returns it; null when errors were
    // reported or nothing more runs.
    TQuerySpecification* NextAction() REQUIRES(GetGlobalLock());

private:
    const CallFrame& Innermost() const { return frames_[static_cast<uint32_t>(depth_)]; }
    CallFrame& Innermost() { return frames_[static_cast<uint32_t>(depth_)]; }
    // One frame deeper (made when first reached); the frames held by
    // callers stay where they are.
    CallFrame& EnterFrame();
    bool AtLastFrame() const { return static_cast<uint32_t>(depth_) + 1 >= capacity_; }
    void GiveBack(TZarvoFile*& file) REQUIRES(GetGlobalLock());
    // MakeFrame for the request's own name, and for any file once it was
    // had (or not: null) under name.
    CallFrame MakeRequestFrame(const RequestFileName& request, const CText& target) REQUIRES(GetGlobalLock());
    CallFrame FrameFor(TZarvoFile* file, const CText& name, const CText& directory,
                       const CText& target) REQUIRES(GetGlobalLock());

    TQueryThread* thread_;
    // Frames 0 to the deepest reached so far; a deque, so that growing
    // never moves a frame someone holds across a push.
    std::deque<CallFrame> frames_;
    int32_t depth_ = 0;
    int32_t steps_ = 0;
    uint32_t capacity_;
    int32_t maxActions_;
    int32_t noReturnMark_ = -1;
    bool hasFrame_ = false;
};

// The request path rules: NUL bytes (also as "%00") and ".." components
// (also escaped as "%2e") are refused. name becomes absolute ("/" in front)
// with '\\' turned into '/'. False: the name is refused.
bool NormalizeRequestPath(CText& name);
// The refusal part of those rules alone.
bool IsRefusedRequestPath(const CText& name);
