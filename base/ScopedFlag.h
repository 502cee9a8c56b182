// ScopedFlag: sets a flag for a scope and gives it its earlier value back
// when the scope ends, however it ends (a thrown time-out too).
#pragma once

class ScopedFlag {
public:
    ScopedFlag(bool& flag, bool value) : flag_(flag), earlier_(flag) { flag_ = value; }
    ~ScopedFlag() { flag_ = earlier_; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
    bool earlier_;
};
